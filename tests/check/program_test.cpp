// tovana-check as a person runs it: the report's lines, their remedies and
// the exit status, against loopback peers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "check/check_fixture.h"
#include "helper/provision.h"
#include "support/connect_proxy.h"
#include "support/http_server.h"
#include "support/ports.h"
#include "support/test_ca.h"
#include "support/ws_server.h"

namespace tovana::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The line that starts with prefix and the line after it (a failure's remedy).
std::string lineWith(const std::string& out, const std::string& prefix) {
  const size_t at = out.find("\n" + prefix);
  if (at == std::string::npos) return "";
  const size_t end = out.find('\n', out.find('\n', at + 1) + 1);
  return out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

WsServer::Options tlsOptions() {
  WsServer::Options options;
  options.tls = true;
  return options;
}

TEST(CheckProgram, HealthySetupPassesEveryCheck) {
  WsServer service({WsScript()}, tlsOptions());
  CheckSetup setup;
  setup.env["SSL_CERT_FILE"] = TestCa::instance().caFile();
  setup.env["TOVANA_SCREENS_URL"] = service.base();

  const ProgramResult r = setup.run();
  // On macOS, remote control's checks answer for this computer (its
  // Accessibility permission, secure keyboard entry): they are asked here
  // as the check asks them, and only that group may fail.
  const int status = CheckSetup::statusWhenTheRestPasses();
  EXPECT_EQ(r.exitCode, status) << r.out << r.err;
  const size_t remote = r.out.find("Remote control\n"), helper = r.out.find("Site helper\n");
  ASSERT_LT(remote, helper) << r.out;
  EXPECT_THAT(r.out.substr(0, remote) + r.out.substr(helper), Not(HasSubstr("✗")));
  if (status == 0) {
    EXPECT_THAT(r.out, Not(HasSubstr("✗")));
  }
  // Every group, in order.
  const std::vector<std::string> headings = {"Settings\n", "Tovana Screens at " + service.base(),
                                             "Remote control\n", "Site helper\n",
                                             "Quick share\n"};
  size_t from = 0;
  for (const std::string& heading : headings) {
    const size_t at = r.out.find(heading, from);
    ASSERT_NE(at, std::string::npos) << heading << "\n" << r.out;
    from = at;
  }
  EXPECT_THAT(r.out, HasSubstr("✓ Settings file " + setup.settingsDir() + "/config.json\n"));
  EXPECT_THAT(r.out, HasSubstr("✓ There is none yet"));
  EXPECT_THAT(r.out, HasSubstr("✓ The folder takes a new file (made and removed)\n"));
  EXPECT_THAT(r.out, HasSubstr("✓ Proxy: none, a direct connection (no proxy variable set)\n"));
  EXPECT_THAT(r.out, HasSubstr("✓ Addresses of 127.0.0.1: 127.0.0.1\n"));
  EXPECT_THAT(r.out, HasSubstr("✓ Connected to 127.0.0.1 in "));
  EXPECT_THAT(r.out, HasSubstr("✓ TLS: TLSv1.3, certificate "));
  EXPECT_THAT(r.out, HasSubstr("✓ The certificate is trusted\n"));
  EXPECT_THAT(r.out, HasSubstr("✓ The WebSocket endpoint answers (HTTP 101)\n"));
  EXPECT_THAT(r.out, HasSubstr("✓ adb: " + setup.bin() +
                               "/adb (Android Debug Bridge version 1.0.41, Version 35)\n"));
  EXPECT_THAT(r.out, HasSubstr("✓ Browser opener: " + setup.bin() + "/"));
  // The check leaves no settings folder behind.
  struct stat st;
  EXPECT_NE(::stat(setup.settingsDir().c_str(), &st), 0);
}

TEST(CheckProgram, UsageErrorsExitWithTwo) {
  CheckSetup setup;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"extra"}, {"-bogus"}, {"-server"}}) {
    const ProgramResult r = setup.run(args);
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_THAT(r.err, HasSubstr("Usage: tovana-check"));
    EXPECT_EQ(r.out, "");
  }
  const ProgramResult help = setup.run({"-h"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: tovana-check [-server address]"));
}

// The settings folder, as the program finds it, alone on its line; nothing is
// checked or made. ./dev try asks it where to put the simulated adb.
TEST(CheckProgram, SettingsFolderIsTheProgramsOwn) {
  CheckSetup setup;
  const ProgramResult r = setup.run({"settings-folder"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, setup.settingsDir() + "\n");
  EXPECT_EQ(r.err, "");
  struct stat st{};
  EXPECT_NE(::stat(setup.settingsDir().c_str(), &st), 0) << "nothing made";
  EXPECT_EQ(setup.run({"settings-folder", "extra"}).exitCode, 2);
}

TEST(CheckProgram, PrivateRootIsNamedUntilSslCertFileHoldsIt) {
  WsServer service({WsScript()}, tlsOptions());
  CheckSetup setup;
  const ProgramResult r = setup.run({"-server", service.base()});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("✓ TLS: "));
  const std::string line = lineWith(r.out, "✗ The certificate is not trusted");
  EXPECT_THAT(line, HasSubstr("unable to get local issuer certificate"));
  EXPECT_THAT(line, HasSubstr("\n    → Likely a TLS-inspecting proxy or a private CA"));
  EXPECT_THAT(line, HasSubstr("SSL_CERT_FILE"));
  EXPECT_THAT(r.out, Not(HasSubstr("WebSocket endpoint")));

  setup.env["SSL_CERT_FILE"] = TestCa::instance().caFile();
  const ProgramResult trusted = setup.run({"-server", service.base()});
  EXPECT_EQ(trusted.exitCode, CheckSetup::statusWhenTheRestPasses()) << trusted.out;
}

TEST(CheckProgram, CertificateForAnotherNameIsNotBlamedOnARoot) {
  WsServer::Options options = tlsOptions();
  options.certFile = TestCa::instance().otherName().certFile;
  options.keyFile = TestCa::instance().otherName().keyFile;
  WsServer service({WsScript()}, options);
  CheckSetup setup;
  setup.env["SSL_CERT_FILE"] = TestCa::instance().caFile();
  const ProgramResult r = setup.run({"-server", service.base()});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  const std::string line = lineWith(r.out, "✗ The certificate is not trusted: ");
  EXPECT_THAT(line, HasSubstr("\n    → Check the address (the certificate must name 127.0.0.1)"));
  EXPECT_THAT(line, Not(HasSubstr("SSL_CERT_FILE")));
}

TEST(CheckProgram, ProxyAtAClosedPortIsNamedWithoutItsPassword) {
  WsServer service({WsScript()}, tlsOptions());
  CheckSetup setup;
  const std::string port = std::to_string(closedPort());
  setup.env["SSL_CERT_FILE"] = TestCa::instance().caFile();
  setup.env["https_proxy"] = "http://agent:pa55word@127.0.0.1:" + port;
  const ProgramResult r = setup.run({"-server", service.base()});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("✓ Proxy: http://127.0.0.1:" + port + " (from https_proxy)\n"));
  EXPECT_THAT(r.out, HasSubstr("✓ Addresses of the proxy 127.0.0.1: 127.0.0.1\n"));
  const std::string line = lineWith(r.out, "✗ cannot connect to the proxy 127.0.0.1:" + port);
  EXPECT_THAT(line, HasSubstr("\n    → The proxy in https_proxy doesn’t answer"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("pa55word")));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("agent")));
}

TEST(CheckProgram, WorkingProxyShowsTheTunnel) {
  WsServer service({WsScript()}, tlsOptions());
  ConnectProxy::Options login;
  login.user = "agent";
  login.password = "pa55word";
  ConnectProxy proxy(login);
  CheckSetup setup;
  setup.env["SSL_CERT_FILE"] = TestCa::instance().caFile();
  setup.env["HTTPS_PROXY"] = proxy.url("agent", "pa55word");
  const ProgramResult r = setup.run({"-server", service.base()});
  EXPECT_EQ(r.exitCode, CheckSetup::statusWhenTheRestPasses()) << r.out;
  EXPECT_THAT(r.out, HasSubstr("✓ Proxy: http://127.0.0.1:" + std::to_string(proxy.port()) +
                               " (from HTTPS_PROXY)\n"));
  EXPECT_THAT(r.out, HasSubstr("✓ Connected to the proxy at 127.0.0.1 in "));
  EXPECT_THAT(r.out, HasSubstr("✓ The proxy opened a tunnel to 127.0.0.1:" +
                               std::to_string(service.port()) + "\n"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("pa55word")));
}

TEST(CheckProgram, NoProxyEntryThatMatchesIsShown) {
  WsServer service({WsScript()});
  CheckSetup setup;
  setup.env["http_proxy"] = "http://127.0.0.1:" + std::to_string(closedPort());
  setup.env["no_proxy"] = "example.test, 127.0.0.0/8";
  const ProgramResult r = setup.run({"-server", service.base()});
  EXPECT_EQ(r.exitCode, CheckSetup::statusWhenTheRestPasses()) << r.out;
  EXPECT_THAT(r.out, HasSubstr("✓ Proxy: none, a direct connection: no_proxy entry “127.0.0.0/8” "
                               "matches 127.0.0.1\n"));
  EXPECT_THAT(r.out, HasSubstr("✓ The WebSocket endpoint answers (HTTP 101)\n"));
}

TEST(CheckProgram, RefusedUpgradeCountsAsReachedButNotFound) {
  CheckSetup setup;
  {
    WsServer service({WsScript().refuse(403)});
    const ProgramResult r = setup.run({"-server", service.base()});
    EXPECT_EQ(r.exitCode, CheckSetup::statusWhenTheRestPasses()) << r.out;
    EXPECT_THAT(r.out, HasSubstr("✓ The WebSocket endpoint answers: it refuses a connection "
                                 "without a code (HTTP 403)\n"));
  }
  {
    WsServer service({WsScript().refuse(404)});
    const ProgramResult r = setup.run({"-server", service.base() + "/elsewhere"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    const std::string line = lineWith(r.out, "✗ the service refused the WebSocket upgrade: HTTP 404");
    EXPECT_THAT(line, HasSubstr("\n    → " + service.base() + "/elsewhere doesn’t serve Tovana "
                                "Screens: check -server or TOVANA_SCREENS_URL"));
  }
}

TEST(CheckProgram, NothingListeningIsTheConnectionThatFails) {
  CheckSetup setup;
  const std::string base = "http://127.0.0.1:" + std::to_string(closedPort());
  const ProgramResult r = setup.run({"-server", base});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  const std::string line = lineWith(r.out, "✗ cannot connect to 127.0.0.1:");
  EXPECT_THAT(line, HasSubstr("Connection refused\n    → Nothing answers at 127.0.0.1:"));
}

TEST(CheckProgram, SettingsAreReadWithoutShowingTheToken) {
  WsServer service({WsScript()});
  CheckSetup setup;
  setup.makeSettingsDir();
  writeFile(setup.settingsDir() + "/config.json",
            R"({"helperToken": "tok-Very-Secret-42", "quickRoom": "LOBBY,HALL"})");
  ProgramResult r = setup.run({"-server", service.base()});
  EXPECT_EQ(r.exitCode, CheckSetup::statusWhenTheRestPasses()) << r.out;
  EXPECT_THAT(r.out, HasSubstr("✓ It reads as settings\n"));
  EXPECT_THAT(r.out, HasSubstr("✓ Helper token saved: yes\n"));
  EXPECT_THAT(r.out, HasSubstr("✓ Usual room: LOBBY,HALL\n"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("tok-Very-Secret-42")));

  writeFile(setup.settingsDir() + "/config.json", "[1, 2]");
  r = setup.run({"-server", service.base()});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_THAT(lineWith(r.out, "✗ It doesn’t read as settings (not a JSON object)"),
              HasSubstr("\n    → Move " + setup.settingsDir() + "/config.json away"));
  EXPECT_THAT(r.out, HasSubstr("✓ Helper token saved: no\n"));
}

TEST(CheckProgram, SettingsFolderThatTakesNoFile) {
#ifndef __linux__
  GTEST_SKIP() << "it mounts the folder read-only in a mount namespace, which Linux alone has";
#endif
  // A read-only mount of the folder in a mount namespace of the run's own.
  WsServer service({WsScript()});
  CheckSetup setup;
  setup.makeSettingsDir();
  const std::string dir = setup.settingsDir();
  const ProgramResult r = runProgram(
      "/usr/bin/unshare",
      {"--mount", "--propagation", "private", "/bin/sh", "-c",
       "export PATH=/usr/bin:/bin; mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" "
       "&& PATH=\"$1\" && shift && exec \"$@\"",
       dir, setup.bin(),
       TOVANA_CHECK_BINARY, "-server", service.base()},
      setup.env, "", std::chrono::seconds(40));
  ASSERT_THAT(r.err, Not(HasSubstr("mount"))) << "this test needs root to mount";
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::string line = lineWith(r.out, "✗ The folder takes no new file (Read-only file system)");
  EXPECT_THAT(line, HasSubstr("\n    → Let this user write to " + dir));
}

TEST(CheckProgram, NoAdbAndTheRepositoryDown) {
  CheckSetup setup;
  WsServer service({WsScript()});
  ::unlink((setup.bin() + "/adb").c_str());
  const std::string repository = "http://127.0.0.1:" + std::to_string(closedPort());
  setup.env["TOVANA_ANDROID_REPOSITORY"] = repository;
  const ProgramResult r = setup.run({"-server", service.base()});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("✓ No adb here: platform-tools would be downloaded from " +
                               repository + "/android/repository/platform-tools-latest-"));
  const std::string line = lineWith(r.out, "✗ That address doesn’t answer: ");
  EXPECT_THAT(line, HasSubstr("\n    → Install adb (Android platform-tools) on PATH, or let this "
                              "computer reach 127.0.0.1"));
}

TEST(CheckProgram, NoAdbAndTheRepositoryAnswersThroughTheProxyRules) {
  const std::string archive(1 << 20, 'z');
  HttpServer repository(routes({{helper::platformToolsPath(), HttpResponse{.body = archive}}}));
  WsServer service({WsScript()});
  CheckSetup setup;
  ::unlink((setup.bin() + "/adb").c_str());
  setup.env["TOVANA_ANDROID_REPOSITORY"] = repository.url();
  setup.env["http_proxy"] = "http://127.0.0.1:" + std::to_string(closedPort());
  setup.env["NO_PROXY"] = "127.0.0.1";
  const ProgramResult r = setup.run({"-server", service.base()});
  EXPECT_EQ(r.exitCode, CheckSetup::statusWhenTheRestPasses()) << r.out;
  EXPECT_THAT(lineWith(r.out, "✓ No adb here"),
              HasSubstr("\n✓ Proxy: none, a direct connection: NO_PROXY entry “127.0.0.1” "
                        "matches 127.0.0.1"));
  EXPECT_THAT(r.out, HasSubstr("✓ That address answers\n"));
  EXPECT_EQ(repository.count(helper::platformToolsPath()), 1u);
}

TEST(CheckProgram, AddressesAreShownWithoutTheirUserInformation) {
  WsServer service({WsScript().refuse(404)});
  CheckSetup setup;
  ::unlink((setup.bin() + "/adb").c_str());
  const std::string hostPort = "127.0.0.1:" + std::to_string(service.port());
  const std::string repository = "http://127.0.0.1:" + std::to_string(closedPort());
  setup.env["TOVANA_ANDROID_REPOSITORY"] = "http://mirror:pa55word@" + repository.substr(7);
  const ProgramResult r = setup.run({"-server", "http://agent:pa55word@" + hostPort + "/screens"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\nTovana Screens at http://" + hostPort + "/screens\n"));
  EXPECT_THAT(lineWith(r.out, "✗ the service refused the WebSocket upgrade: HTTP 404"),
              HasSubstr("\n    → http://" + hostPort + "/screens doesn’t serve Tovana Screens"));
  EXPECT_THAT(r.out, HasSubstr("✓ No adb here: platform-tools would be downloaded from " +
                               repository + "/android/repository/platform-tools-latest-"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("pa55word")));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("agent")));

  // An address that cannot be read at all.
  const ProgramResult bad = setup.run({"-server", "http://agent:pa55word@[::1"});
  EXPECT_EQ(bad.exitCode, 1) << bad.out;
  EXPECT_THAT(bad.out, HasSubstr("✗ “http://[::1” is not a service address\n"));
  EXPECT_THAT(bad.out + bad.err, Not(HasSubstr("pa55word")));
}

// An adb on PATH too old for wireless debugging: its version, that the
// helper will download its own, and whether it can.
TEST(CheckProgram, AdbTooOldForWirelessDebugging) {
  const std::string target = helper::platformToolsPath();
  HttpServer repository(routes({{target, HttpResponse{.body = "zip"}}}));
  WsServer service({WsScript()});
  CheckSetup setup;
  writeScript(setup.bin() + "/adb",
              "echo 'Android Debug Bridge version 1.0.41'\necho 'Version 29.0.6-debian'\n"
              "echo 'Installed as /usr/lib/android-sdk/platform-tools/adb'\n");
  setup.env["TOVANA_ANDROID_REPOSITORY"] = repository.url();
  ProgramResult r = setup.run({"-server", service.base()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\n✓ adb: " + setup.bin() +
                               "/adb (Android Debug Bridge version 1.0.41, Version 29.0.6-debian)\n"
                               "✓ That adb is too old for wireless debugging (platform-tools 30 or "
                               "later): the helper will download its own from " +
                               repository.url() + "/android/repository/platform-tools-latest-"));
  EXPECT_THAT(r.out, HasSubstr("✓ That address answers\n"));

  // The program's own copy is used as it is, whatever its version.
  const std::string own = setup.settingsDir() + "/platform-tools";
  std::filesystem::create_directories(own);
  writeScript(own + "/adb", "echo 'Android Debug Bridge version 1.0.41'\necho 'Version 29.0.6'\n");
  r = setup.run({"-server", service.base()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("✓ adb: " + own + "/adb (Android Debug Bridge version 1.0.41, "
                               "Version 29.0.6)\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("too old")));
}

TEST(CheckProgram, ADryRunNeedsNoDisplayNorPermission) {
  WsServer service({WsScript()});
  CheckSetup setup;
  setup.env["TOVANA_CONTROL_DRYRUN"] = "1";
  // What would fail remote control's checks were they asked.
  setup.env.erase("DISPLAY");
  setup.env["TOVANA_SIM_TRUSTED"] = "0";
  const ProgramResult r = setup.run({"-server", service.base()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Remote control\n✓ TOVANA_CONTROL_DRYRUN is set: remote control "
                               "prints each input event instead of injecting it, and needs no "
                               "display or permission\n\nSite helper\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("✗")));
}

TEST(CheckProgram, MacOsAnswersThroughTheStandIn) {
#ifdef __APPLE__
  GTEST_SKIP() << "the stand-in and its TOVANA_SIM_* variables are not built on Apple, where macOS "
                  "itself answers";
#endif
  WsServer service({WsScript()});
  CheckSetup setup;
  setup.env["TOVANA_SIM_TRUSTED"] = "0";
  setup.env["TOVANA_SIM_SECURE_INPUT"] = "Terminal";
  setup.env["TOVANA_SIM_DISPLAY"] = "1920x1080-1920+0";
  const ProgramResult r = setup.run({"-server", service.base()});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("is set: remote control uses the stand-in"));
  EXPECT_THAT(lineWith(r.out, "✗ Accessibility: this app may not control the computer"),
              HasSubstr("\n    → System Settings → Privacy & Security → Accessibility → turn on "
                        "the terminal app"));
  EXPECT_THAT(lineWith(r.out, "✗ Accessibility"), HasSubstr("removed with − and added again"));
  EXPECT_THAT(lineWith(r.out, "✗ Secure keyboard entry is on, last turned on by “Terminal”: keys "
                              "and text from the TV are dropped"),
              HasSubstr("\n    → Leave the password field in “Terminal”"));
  EXPECT_THAT(r.out, HasSubstr("✓ Main display: 1920×1080 points\n"));
}

}  // namespace
}  // namespace tovana::test
