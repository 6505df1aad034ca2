// Where the program finds its network module, and what it says without it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/program.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"

namespace tovana::ws {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

struct Layout {
  const char* name;
  const char* moduleDir;  // relative to the program's folder; nullptr: no module
};

// The program copied into a bin folder of its own, its module next to it, in
// the installed place or nowhere: a session gets as far as the service (which
// refuses the code) or ends at once with the reason.
TEST(NetworkModule, FoundNextToTheProgramOrWhereItIsInstalled) {
  const fs::path built = TOVANA_BINARY;
  const fs::path module = built.parent_path() / "tovana-network.so";
  for (const Layout& c : {Layout{"next to it", "."}, Layout{"installed", "../" TOVANA_MODULE_DIR},
                          Layout{"missing", nullptr}}) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    fs::copy_file(built, bin / "tovana-control");
    if (c.moduleDir) {
      fs::create_directories(bin / c.moduleDir);
      fs::copy_file(module, bin / c.moduleDir / "tovana-network.so");
    }
    test::WsServer service({test::WsScript().close(4003)});
    auto r = test::runProgram(bin / "tovana-control", {"-server", service.base(), "AB12CD"},
                              {{"HOME", root.path()}, {"TOVANA_CONTROL_DRYRUN", "1"}, {"TOVANA_SIM_TRUSTED", "1"}},
                              "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (c.moduleDir) {
      EXPECT_THAT(r.out, HasSubstr("That code isn't active.")) << r.out;
      EXPECT_EQ(service.connections(), 1u);
    } else {
      EXPECT_THAT(r.out, HasSubstr("Disconnected: can't find the network module tovana-network.so next to " +
                                   fs::canonical(bin / "tovana-control").string()))
          << r.out;
      EXPECT_EQ(service.connections(), 0u);
    }
  }
}

}  // namespace
}  // namespace tovana::ws
