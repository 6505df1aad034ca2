#include "simulated_tv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <zip.h>

#include "archive.h"

namespace tovana::local {
namespace {

using Args = std::vector<std::string>;

const std::string kDev = "192.168.1.40:5555";
const std::string kApk = "/tmp/tovana-screens-x/tovana-screens.apk";

// The command lines of one installation, as the program runs them.
const Args kPair{"pair", "192.168.1.40:37000", "123456"};
const Args kConnect{"connect", kDev};
const Args kState{"-s", kDev, "get-state"};
const Args kModel{"-s", kDev, "shell", "getprop", "ro.product.model"};
const Args kRelease{"-s", kDev, "shell", "getprop", "ro.build.version.release"};
const Args kInstall{"-s", kDev, "install", "-r", "-i", "co.tovana.screens", kApk};
const Args kGrant1{"-s", kDev, "shell", "appops", "set", "co.tovana.screens", "SYSTEM_ALERT_WINDOW", "allow"};
const Args kGrant2{"-s", kDev, "shell", "appops", "set", "co.tovana.screens", "REQUEST_INSTALL_PACKAGES", "allow"};
Args start(const std::string& quotedClaim) {
  return {"-s", kDev, "shell", "am", "start", "-n", "co.tovana.screens/.MainActivity", "--es", "claim",
          quotedClaim};
}

TEST(SimulatedTv, AnswersAWholeInstallationAsTheJobExpects) {
  SimulatedTvs tvs;
  tvs.prepare("192.168.1.40", FailStep::none);
  const AdbAnswer pair = tvs.run(kPair);
  EXPECT_EQ(pair.exit, 0);
  EXPECT_NE(pair.output.find("Successfully paired to 192.168.1.40:37000"), std::string::npos);
  EXPECT_EQ(tvs.run(kConnect).output, "connected to " + kDev);
  EXPECT_EQ(tvs.run(kConnect).output, "already connected to " + kDev);
  EXPECT_EQ(tvs.run(kState).output, "device");
  EXPECT_EQ(tvs.run(kModel).output, "Tovana Simulated TV");
  EXPECT_EQ(tvs.run(kRelease).output, "12");
  for (int run = 0; run < 2; ++run) {
    const AdbAnswer install = tvs.run(kInstall);
    EXPECT_EQ(install.exit, 0);
    EXPECT_NE(install.output.find("Success"), std::string::npos);
  }
  EXPECT_EQ(tvs.run(kGrant1).exit, 0);
  EXPECT_EQ(tvs.run(kGrant2).exit, 0);
  // The claim as the program quotes it for the TV's shell.
  const AdbAnswer started = tvs.run(start(R"('it'\''s; a "claim"')"));
  EXPECT_EQ(started.exit, 0) << started.output;
  const SimulatedTvs::Tv& tv = tvs.tvs().at("192.168.1.40");
  EXPECT_EQ(tv.claim, R"(it's; a "claim")");
  EXPECT_EQ(tv.installs, 2);
  EXPECT_EQ(tv.grants, (std::vector<std::string>{"SYSTEM_ALERT_WINDOW", "REQUEST_INSTALL_PACKAGES"}));
  EXPECT_EQ(tv.log.size(), 11u);
  EXPECT_EQ(tv.log.front(), "adb pair 192.168.1.40:37000 123456 → Successfully paired to "
                            "192.168.1.40:37000 [guid=adb-tovana-simulated]");
}

TEST(SimulatedTv, FailsAtTheStepChosen) {
  struct Case {
    FailStep step;
    Args failing;
    std::string output;
  };
  const std::vector<Case> cases = {
      {FailStep::pair, kPair, "Failed: Unable to start pairing client."},
      {FailStep::connect, kConnect, "failed to connect to '" + kDev + "': Connection refused"},
      {FailStep::state, kState, "unauthorized"},
      {FailStep::install, kInstall,
       "Performing Streamed Install\nadb: failed to install " + kApk +
           ": Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE: Not enough space]"},
      {FailStep::start, start("'abc'"), "Error: Activity not started, unable to resolve Intent"},
  };
  for (const Case& c : cases) {
    SimulatedTvs tvs;
    tvs.prepare("192.168.1.40", c.step);
    // Every step before the failing one passes.
    for (const Args& step : {kPair, kConnect, kState, kInstall, start("'abc'")}) {
      const AdbAnswer a = tvs.run(step);
      if (step == c.failing) {
        EXPECT_NE(a.exit, 0);
        EXPECT_EQ(a.output, c.output);
        break;
      }
      EXPECT_EQ(a.exit, 0) << step[0] << " " << a.output;
    }
  }
}

TEST(SimulatedTv, RefusesWhatNoTvWouldRun) {
  SimulatedTvs tvs;
  tvs.prepare("192.168.1.40", FailStep::none);
  // Not connected yet; and a TV nobody added.
  EXPECT_EQ(tvs.run(kState).output, "adb: device '" + kDev + "' not found");
  EXPECT_NE(tvs.run({"connect", "10.9.9.9:5555"}).exit, 0);
  ASSERT_EQ(tvs.run(kConnect).exit, 0);
  // Starting before installing, an unquoted claim that the shell would split
  // or act on, and commands the job never runs.
  EXPECT_NE(tvs.run(start("'abc'")).exit, 0);
  tvs.run(kInstall);
  EXPECT_NE(tvs.run(start("abc;reboot")).exit, 0);
  EXPECT_NE(tvs.run(start("two words")).exit, 0);
  EXPECT_NE(tvs.run(start("'unfinished")).exit, 0);
  EXPECT_NE(tvs.run({"devices"}).exit, 0);
  EXPECT_NE(tvs.run({}).exit, 0);
  EXPECT_EQ(tvs.run(start("''")).exit, 0);
  EXPECT_EQ(tvs.tvs().at("192.168.1.40").claim, "");
}

TEST(SimulatedTv, AnswersVersionAsAnAdbDoes) {
  SimulatedTvs tvs;
  const AdbAnswer version = tvs.run({"version"});
  EXPECT_EQ(version.exit, 0);
  EXPECT_TRUE(version.output.starts_with("Android Debug Bridge version 1.0.41")) << version.output;
}

TEST(SimulatedTv, LogsTvsAndLinesAreBounded) {
  SimulatedTvs tvs;
  tvs.prepare("192.168.1.40", FailStep::none);
  // Long arguments, control characters and bytes that are not UTF-8, many times.
  const std::string word = "\x1b[2J\xff" + std::string(64 * 1024, 'x');
  for (std::size_t i = 0; i < 3 * SimulatedTvs::kMaxLogLines; ++i) {
    tvs.run({"-s", kDev, "shell", "echo", std::to_string(i), word});
  }
  const auto& log = tvs.tvs().at("192.168.1.40").log;
  ASSERT_EQ(log.size(), SimulatedTvs::kMaxLogLines);
  EXPECT_TRUE(log.back().starts_with("adb -s " + kDev + " shell echo " +
                                     std::to_string(3 * SimulatedTvs::kMaxLogLines - 1) + " \xEF\xBF\xBD[2J\xEF\xBF\xBD"))
      << log.back().substr(0, 80);
  for (const std::string& line : log) {
    EXPECT_LE(line.size(), SimulatedTvs::kMaxLogLine);
    EXPECT_TRUE(line.ends_with("…"));
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
  }

  // The TVs most recently prepared are kept; preparing one again counts as recent.
  for (int i = 0; i < 25; ++i) {
    tvs.prepare("10.0.0." + std::to_string(i), FailStep::none);
    if (i == 10) tvs.prepare("192.168.1.40", FailStep::none);
  }
  ASSERT_EQ(SimulatedTvs::kMaxTvs, 20u);
  EXPECT_EQ(tvs.tvs().size(), 20u);
  EXPECT_TRUE(tvs.tvs().contains("192.168.1.40"));
  EXPECT_FALSE(tvs.tvs().contains("10.0.0.5"));
  EXPECT_TRUE(tvs.tvs().contains("10.0.0.6"));
  EXPECT_TRUE(tvs.tvs().contains("10.0.0.24"));
}

TEST(SimulatedTv, FailStepsByName) {
  FailStep step;
  for (const char* name : {"", "pair", "connect", "state", "download", "install", "start"}) {
    EXPECT_TRUE(failStepNamed(name, step)) << name;
  }
  EXPECT_FALSE(failStepNamed("Pair", step));
  EXPECT_FALSE(failStepNamed("grant", step));
}

const std::string kKey = "abcdefghijklmnopqrstuvwxyz";

// The script as the program would find it: checks that hold for the archive
// and for the folder alike.
void expectScript(const std::string& script) {
  EXPECT_EQ(script, adbScript("http://127.0.0.1:8787", kKey));
  EXPECT_TRUE(script.starts_with("#!/bin/sh\n"));
  // No globbing of the address; the key on standard input, not in argv.
  EXPECT_NE(script.find("curl -g "), std::string::npos);
  EXPECT_NE(script.find("'http://127.0.0.1:8787/adb'"), std::string::npos);
  EXPECT_NE(script.find("printf 'X-Tovana-Key: %s\\n' '" + kKey + "' |"), std::string::npos);
  EXPECT_NE(script.find("-H @-"), std::string::npos);
}

TEST(PlatformToolsArchive, HoldsAnAdbForItsOwnerThatCallsTheServiceWithTheKey) {
  auto bytes = platformToolsArchive("http://127.0.0.1:8787", kKey);
  ASSERT_TRUE(bytes) << bytes.error();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error);
  ASSERT_NE(source, nullptr);
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
  ASSERT_NE(za, nullptr);
  const zip_int64_t index = zip_name_locate(za, "platform-tools/adb", 0);
  ASSERT_GE(index, 0);
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  ASSERT_EQ(zip_file_get_external_attributes(za, index, 0, &system, &attributes), 0);
  EXPECT_EQ(system, ZIP_OPSYS_UNIX);
  // It holds the key: not for other users.
  EXPECT_EQ((attributes >> 16) & 0777, 0700u);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(za, index, 0, &st), 0);
  std::string script(st.size, '\0');
  zip_file_t* f = zip_fopen_index(za, index, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zip_fread(f, script.data(), st.size), static_cast<zip_int64_t>(st.size));
  zip_fclose(f);
  zip_close(za);
  expectScript(script);
}

TEST(PlatformToolsArchive, WrittenIntoASettingsFolderForItsOwnerOnly) {
  char pattern[] = "/tmp/tovana-tools-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string settings = dir + "/home/.config/TovanaControl";
  // One written by an earlier run is replaced.
  ASSERT_TRUE(writePlatformTools(settings, "http://127.0.0.1:1", "old"));
  ASSERT_TRUE(writePlatformTools(settings, "http://127.0.0.1:8787", kKey));
  std::ifstream in(settings + "/platform-tools/adb");
  std::ostringstream script;
  script << in.rdbuf();
  expectScript(script.str());
  struct stat st;
  ASSERT_EQ(::stat((settings + "/platform-tools/adb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const std::string& folder : {dir + "/home", settings, settings + "/platform-tools"}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_NE(::stat((settings + "/platform-tools/adb.partial").c_str(), &st), 0);
  // Where no folder can be made, the failure says so.
  const auto failed = writePlatformTools(settings + "/platform-tools/adb/x", "http://a", kKey);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("platform-tools/adb"), std::string::npos) << failed.error();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovana::local
