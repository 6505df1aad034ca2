#include "simulated_tv.h"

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

TEST(SimulatedTv, FailStepsByName) {
  FailStep step;
  for (const char* name : {"", "pair", "connect", "state", "download", "install", "start"}) {
    EXPECT_TRUE(failStepNamed(name, step)) << name;
  }
  EXPECT_FALSE(failStepNamed("Pair", step));
  EXPECT_FALSE(failStepNamed("grant", step));
}

TEST(PlatformToolsArchive, HoldsAnExecutableAdbThatCallsTheService) {
  auto bytes = platformToolsArchive("http://127.0.0.1:8787");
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
  EXPECT_EQ((attributes >> 16) & 0777, 0755u);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(za, index, 0, &st), 0);
  std::string script(st.size, '\0');
  zip_file_t* f = zip_fopen_index(za, index, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zip_fread(f, script.data(), st.size), static_cast<zip_int64_t>(st.size));
  zip_fclose(f);
  zip_close(za);
  EXPECT_EQ(script, adbScript("http://127.0.0.1:8787"));
  EXPECT_TRUE(script.starts_with("#!/bin/sh\n"));
  EXPECT_NE(script.find("'http://127.0.0.1:8787/adb'"), std::string::npos);
}

TEST(PlatformToolsArchive, OnlyPlainHostsGoIntoTheScript) {
  EXPECT_TRUE(isPlainHost("127.0.0.1:8787"));
  EXPECT_TRUE(isPlainHost("[::1]:8787"));
  EXPECT_TRUE(isPlainHost("localhost"));
  for (const char* bad : {"", "a'b", "a b", "a;b", "a$(x)", "a/b"}) EXPECT_FALSE(isPlainHost(bad)) << bad;
}

}  // namespace
}  // namespace tovana::local
