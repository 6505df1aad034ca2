// The Debian package that cpack makes from this build: its files, its fields
// and what lintian says of it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "packaging/tools.h"
#include "settings/servers.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"

namespace tovana::test {
namespace {

using ::testing::IsSupersetOf;
using Names = std::set<std::string>;

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \n") - first + 1);
}

// The package names of a Depends-style field ("a (>= 1), b | c" gives a, b, c).
Names packageNames(const std::string& field) {
  Names names;
  const std::regex name(R"((?:^|[,|])\s*([a-z0-9][a-z0-9+.-]+))");
  for (std::sregex_iterator it(field.begin(), field.end(), name), end; it != end; ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// The packages that hold a file named soname, in any folder.
Names owners(const std::string& dpkgQuery, const std::string& soname) {
  auto r = runProgram(dpkgQuery, {"-S", "*/" + soname}, {}, "");
  Names names;
  for (const std::string& line : lines(r.out)) {
    // "libfmt9:amd64: /usr/lib/x86_64-linux-gnu/libfmt.so.9"
    names.insert(line.substr(0, line.find_first_of(":,")));
  }
  return names;
}

class DebianPackage : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef __linux__
    GTEST_SKIP() << "the Debian package holds a Linux build: it is made and checked on Linux only";
#endif
    dpkgDeb = findTool("dpkg-deb");
    if (dpkgDeb.empty()) GTEST_SKIP() << "dpkg-deb is not installed: no Debian packages here";
    auto r = runProgram(TOVANA_CPACK, {"-G", "DEB", "--config", TOVANA_BINARY_DIR "/CPackConfig.cmake", "-B", out.path()},
                        {}, "", kSlow);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
      if (entry.path().extension() == ".deb") deb = entry.path().string();
    }
    ASSERT_FALSE(deb.empty()) << r.out;
  }

  std::string field(const std::string& name) {
    auto r = runProgram(dpkgDeb, {"-f", deb, name}, {}, "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return trim(r.out);
  }

  TempDir out;
  std::string dpkgDeb;
  std::string deb;
};

TEST_F(DebianPackage, HoldsTheStrippedProgramAndDependsOnWhatItLoads) {
  auto r = runProgram(dpkgDeb, {"-c", deb}, {}, "");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Names files;
  for (const std::string& line : lines(r.out)) {
    if (line.ends_with("/")) continue;
    files.insert(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(files, (Names{
                       "./usr/bin/tovana-check",
                       "./usr/bin/tovana-control",
                       "./usr/" TOVANA_MODULE_DIR "/tovana-network.so",
                       "./usr/lib/systemd/user/tovana-control-helper.service",
                       "./usr/share/bash-completion/completions/tovana-check",
                       "./usr/share/bash-completion/completions/tovana-control",
                       "./usr/share/doc/tovana-control/changelog.gz",
                       "./usr/share/doc/tovana-control/copyright",
                       "./usr/share/man/man1/tovana-check.1.gz",
                       "./usr/share/man/man1/tovana-control.1.gz",
                       "./usr/share/zsh/vendor-completions/_tovana-check",
                       "./usr/share/zsh/vendor-completions/_tovana-control",
                   }));

  EXPECT_EQ(field("Package"), "tovana-control");
  EXPECT_EQ(field("Version"), kVersion);
  const std::string description = field("Description");
  EXPECT_THAT(description, ::testing::StartsWith("remote control, site helper and quick share"));
  EXPECT_GT(lines(description).size(), 2u) << "a long description follows the summary";

  // The program and its network module are stripped. Depends names a package
  // for every library they link and for libcurl and libzip, which the helper
  // opens by name; the X11 libraries are recommended.
  TOVANA_REQUIRE_TOOL(readelf, "readelf");
  TOVANA_REQUIRE_TOOL(dpkgQuery, "dpkg-query");
  auto x = runProgram(dpkgDeb, {"-x", deb, out / "root"}, {}, "");
  ASSERT_EQ(x.exitCode, 0) << x.err;
  // The site helper's user unit starts the packaged program.
  EXPECT_THAT(readFile(out / "root/usr/lib/systemd/user/tovana-control-helper.service"),
              ::testing::HasSubstr("\nExecStart=/usr/bin/tovana-control helper\n"));
  std::map<std::string, std::vector<std::string>> neededBy;
  std::vector<std::string> needed;
  for (const std::string file : {"usr/bin/tovana-control", "usr/bin/tovana-check",
                                 "usr/" TOVANA_MODULE_DIR "/tovana-network.so"}) {
    const std::string path = out / ("root/" + file);
    auto sections = runProgram(readelf, {"-S", "-W", path}, {}, "");
    ASSERT_EQ(sections.exitCode, 0) << sections.err;
    EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << file << " is not stripped";
    EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << file << " carries debug information";

    auto dynamic = runProgram(readelf, {"-d", "-W", path}, {}, "");
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err;
    const std::regex library(R"(\(NEEDED\).*\[([^\]]+)\])");
    for (std::sregex_iterator it(dynamic.out.begin(), dynamic.out.end(), library), end; it != end; ++it) {
      neededBy[file].push_back((*it)[1]);
      needed.push_back((*it)[1]);
    }
    ASSERT_FALSE(neededBy[file].empty()) << dynamic.out;
  }
  // The program starts without OpenSSL: only the module links it.
  EXPECT_THAT(neededBy["usr/bin/tovana-control"], ::testing::Not(::testing::Contains(::testing::StartsWith("libssl"))));
  EXPECT_THAT(neededBy["usr/bin/tovana-control"], ::testing::Not(::testing::Contains(::testing::StartsWith("libcrypto"))));
  EXPECT_THAT(neededBy["usr/" TOVANA_MODULE_DIR "/tovana-network.so"], ::testing::Contains(::testing::StartsWith("libssl")));
  needed.push_back("libcurl.so.4");        // opened with dlopen by the downloads
  needed.push_back(TOVANA_LIBZIP_NAME);    // and by the unzipping

  const std::string depends = field("Depends");
  const Names depended = packageNames(depends);
  for (const std::string& soname : needed) {
    const Names holders = owners(dpkgQuery, soname);
    ASSERT_FALSE(holders.empty()) << "no package holds " << soname;
    bool named = false;
    for (const std::string& p : holders) named = named || depended.contains(p);
    EXPECT_TRUE(named) << soname << " (in " << *holders.begin() << ") is missing from Depends: " << depends;
  }
  EXPECT_THAT(packageNames(field("Recommends")), IsSupersetOf({"libx11-6", "libxtst6", "libxrandr2",
                                                                 "libwayland-client0", "libxkbcommon0"}));
}

// The installed program finds its network module where the package put it:
// a session against a loopback service that refuses the code gets that far.
TEST_F(DebianPackage, TheInstalledProgramLoadsItsNetworkModule) {
  auto x = runProgram(dpkgDeb, {"-x", deb, out / "root"}, {}, "");
  ASSERT_EQ(x.exitCode, 0) << x.err;
  WsServer service({WsScript().close(4003)});
  auto r = runProgram(out / "root/usr/bin/tovana-control", {"-server", service.base(), "AB12CD"},
                      {{"HOME", out.path()}, {"TOVANA_CONTROL_DRYRUN", "1"}, {"TOVANA_SIM_TRUSTED", "1"}},
                      "");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::HasSubstr("That code isn't active.")) << r.out;
  EXPECT_EQ(service.connections(), 1u);
}

TEST_F(DebianPackage, LintianFindsNoErrorsOrWarnings) {
  TOVANA_REQUIRE_TOOL(lintian, "lintian");
  auto r = runProgram(lintian, {"--fail-on", "error,warning", deb}, {}, "", kSlow);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace tovana::test
