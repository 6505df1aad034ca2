// tovana-check's remote-control lines on Linux, against private Xvfb servers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check/check_fixture.h"
#include "input/xserver_x11.h"
#include "support/ws_server.h"

namespace tovana::test {
namespace {

using ::testing::HasSubstr;

class CheckDisplay : public ::testing::Test {
 protected:
  CheckDisplay() { setup.env.erase("TOVANA_SIM_DISPLAY"); }

  ProgramResult run() { return setup.run({"-server", service.base()}); }

  WsServer service{{WsScript()}};
  CheckSetup setup;
};

TEST_F(CheckDisplay, XServerWithXtestPasses) {
  Xvfb server;
  ASSERT_TRUE(server.running());
  setup.env["DISPLAY"] = server.display();
  const ProgramResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Remote control\n✓ DISPLAY=" + server.display() + "\n✓ XTEST 2."));
  EXPECT_THAT(r.out, HasSubstr(std::to_string(Xvfb::kWidth) + "×" + std::to_string(Xvfb::kHeight) +
                               " at +0,+0\n"));
}

TEST_F(CheckDisplay, NoDisplayOrNoXtestFails) {
  Xvfb noXtest({"-extension", "XTEST"});
  ASSERT_TRUE(noXtest.running());
  struct Case {
    std::string display;
    std::string line;
    std::string remedy;
  };
  const std::vector<Case> cases = {
      {"", "✗ No X display can be controlled (DISPLAY is not set): input events would only be "
           "simulated\n",
       "    → Start it from a terminal of the desktop session, or set DISPLAY"},
      {noXtest.display(),
       "✗ No X display can be controlled (display " + noXtest.display() +
           " has no XTEST extension)",
       "    → Turn on the X server's XTEST extension"},
      {":999", "✗ No X display can be controlled (cannot open display :999)",
       "    → Check that an X server runs at DISPLAY=:999"},
  };
  for (const Case& c : cases) {
    if (c.display.empty()) {
      setup.env.erase("DISPLAY");
    } else {
      setup.env["DISPLAY"] = c.display;
    }
    const ProgramResult r = run();
    EXPECT_EQ(r.exitCode, 1) << c.display << r.out;
    EXPECT_THAT(r.out, HasSubstr("Remote control\n" + c.line)) << c.display;
    EXPECT_THAT(r.out, HasSubstr(c.remedy)) << c.display;
  }
}

}  // namespace
}  // namespace tovana::test
