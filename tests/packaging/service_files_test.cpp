// The files that run the site helper under the system's service manager: the
// systemd user unit as `cmake --install` writes it, the launchd agent and the
// Homebrew formula's service block, each checked by the tool that reads it and
// its command run here with the built program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "packaging/tools.h"
#include "settings/config.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"

namespace tovana::test {
namespace {

using ::testing::HasSubstr;

const std::string kUnit = "tovana-control-helper.service";
const std::string kLog = "Library/Logs/TovanaControl/helper.log";

// The lines of text that start with key=.
std::vector<std::string> values(const std::string& text, const std::string& key) {
  std::vector<std::string> out;
  for (const std::string& line : lines(text)) {
    if (line.starts_with(key + "=")) out.push_back(line.substr(key.size() + 1));
  }
  return out;
}

// `cmake --install` writes the service file with the installed program's path.
TEST(InstalledServiceFile, NamesTheInstalledProgram) {
  TempDir prefix;
  auto install = runProgram(TOVANA_CMAKE, {"--install", TOVANA_BINARY_DIR, "--prefix", prefix.path()}, {}, "", kSlow);
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
#ifdef __APPLE__
  const std::string agent = prefix / "share/tovana-control/co.tovana.control.helper.plist";
  const std::string text = readFile(agent);
  ASSERT_FALSE(text.empty()) << agent << " was not installed\n" << install.out;
  EXPECT_THAT(text, HasSubstr("<string>" + prefix / "bin/tovana-control" + "</string>"));
  TOVANA_REQUIRE_TOOL(plutil, "plutil");
  auto lint = runProgram(plutil, {"-lint", agent}, {}, "");
  EXPECT_EQ(lint.exitCode, 0) << lint.out << lint.err;
#else
  const std::string unit = prefix / ("lib/systemd/user/" + kUnit);
  const std::string text = readFile(unit);
  ASSERT_FALSE(text.empty()) << unit << " was not installed\n" << install.out;

  EXPECT_THAT(values(text, "ExecStart"), ::testing::ElementsAre(prefix / "bin/tovana-control helper"));
  EXPECT_THAT(values(text, "Restart"), ::testing::ElementsAre("on-failure"));
  EXPECT_THAT(values(text, "StandardOutput"), ::testing::ElementsAre("journal"));
  EXPECT_THAT(values(text, "StandardError"), ::testing::ElementsAre("journal"));
  EXPECT_THAT(values(text, "WantedBy"), ::testing::ElementsAre("default.target"));

  // systemd-analyze reports unknown keys and bad values on standard error but
  // still exits with 0; a program that is not there makes it fail.
  TOVANA_REQUIRE_TOOL(analyze, "systemd-analyze");
  auto verify = runProgram(analyze, {"verify", "--man=no", unit}, {}, "", kSlow);
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(verify.err, "");
#endif
}

// The launchd agent with the built program in place of the installed one.
class LaunchdAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string plist = readFile(sourcePath("packaging/launchd/co.tovana.control.helper.plist.in"));
    ASSERT_NE(plist.find("@TOVANA_PROGRAM@"), std::string::npos);
    plist.replace(plist.find("@TOVANA_PROGRAM@"), 16, TOVANA_BINARY);
    writeFile(dir_ / "agent.plist", plist);
  }

  // What plistlib reads from the agent: KEY=VALUE lines, ARG=… for each
  // program argument.
  std::string readWithPlistlib() {
    const std::string python = findTool("python3");
    if (python.empty()) return "";
    auto r = runProgram(python, {"-c", R"py(
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    agent = plistlib.load(f)
for key in ("Label", "RunAtLoad", "KeepAlive", "StandardOutPath", "StandardErrorPath"):
    print(f"{key}={agent.get(key)!r}")
print(f"PATH={agent.get('EnvironmentVariables', {}).get('PATH')}")
for arg in agent["ProgramArguments"]:
    print(f"ARG={arg}")
)py", dir_ / "agent.plist"},
                        {}, "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  // Runs the agent's program arguments, with program in place of the last
  // one, as launchd would: HOME set, standard input on /dev/null.
  ProgramResult runAgent(const std::vector<std::string>& args, const std::string& program,
                         const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> rest(args.begin() + 1, args.end() - 1);
    rest.push_back(program);
    std::map<std::string, std::string> all = env;
    all["HOME"] = home_.path();
    return runProgram(args[0], rest, all, "");
  }

  TempDir dir_;
  TempDir home_;
};

TEST_F(LaunchdAgent, StartsAtLoginAndAgainAfterAFailure) {
  TOVANA_REQUIRE_TOOL(python, "python3");
  const std::string agent = readWithPlistlib();
  EXPECT_THAT(values(agent, "Label"), ::testing::ElementsAre("'co.tovana.control.helper'"));
  EXPECT_THAT(values(agent, "RunAtLoad"), ::testing::ElementsAre("True"));
  // Started again only after a failure: a status other than 0 or a crash.
  EXPECT_THAT(values(agent, "KeepAlive"), ::testing::ElementsAre("{'SuccessfulExit': False}"));
  // launchd's own PATH lacks Homebrew's folders, where adb usually is.
  const std::vector<std::string> path = values(agent, "PATH");
  ASSERT_EQ(path.size(), 1u) << agent;
  EXPECT_THAT(path[0], ::testing::StartsWith("/opt/homebrew/bin:/usr/local/bin:"));
  EXPECT_THAT(path[0], HasSubstr(":/usr/bin:/bin"));
  const std::vector<std::string> args = values(agent, "ARG");
  ASSERT_EQ(args.size(), 4u) << agent;
  EXPECT_EQ(args.back(), TOVANA_BINARY);
}

// The shell in front of the program makes the log folder, appends both
// output streams to the log and hands on the program's exit status, which
// launchd's restart rule looks at.
TEST_F(LaunchdAgent, AppendsBothStreamsToTheLogAndKeepsTheStatus) {
  TOVANA_REQUIRE_TOOL(python, "python3");
  const std::vector<std::string> args = values(readWithPlistlib(), "ARG");
  ASSERT_EQ(args.size(), 4u);
  writeScript(dir_ / "fake", "echo \"out $1\"\necho \"err $1\" >&2\nexit 3\n");

  for (int run = 0; run < 2; ++run) {
    auto r = runAgent(args, dir_ / "fake");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out + r.err, "") << "all output goes to the log";
  }
  EXPECT_EQ(readFile(home_ / kLog), "out helper\nerr helper\nout helper\nerr helper\n");
}

// The real program behind the agent's command: the helper with its saved
// token, removed by the service, ends with 0 (no restart) and its lines are
// in the log.
TEST_F(LaunchdAgent, RunsTheHelperWithItsSavedToken) {
  TOVANA_REQUIRE_TOOL(python, "python3");
  const std::vector<std::string> args = values(readWithPlistlib(), "ARG");
  ASSERT_EQ(args.size(), 4u);
  // The settings folder as the program finds it with the agent's HOME.
  const std::string settings = configDir(fixedEnv({{"HOME", home_.path().c_str()}}));
  std::filesystem::create_directories(settings);
  writeFile(settings + "/config.json", R"({"helperToken":"tok-1"})");
  WsServer ws({WsScript().text(R"({"type":"helper-hello","name":"Lobby Mac","site":"Main Street"})").close(4005)});

  auto r = runAgent(args, args.back(), {{"TOVANA_SCREENS_URL", ws.base()}, {"TMPDIR", dir_.path()}});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_EQ(ws.connections(), 1u);
  EXPECT_THAT(ws.record(0).handshake.query, HasSubstr("token=tok-1"));
  const std::string log = readFile(home_ / kLog);
  EXPECT_THAT(log, HasSubstr("✓ Site helper “Lobby Mac” (Main Street) is online."));
  EXPECT_THAT(log, HasSubstr("This computer was removed as a site helper in the dashboard.\n"));
}

// The single-quoted Ruby strings of text, joined.
std::string rubyStrings(const std::string& text) {
  std::string joined;
  const std::regex literal(R"('([^'\\]*)')");
  for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) joined += (*it)[1];
  return joined;
}

// `brew services` runs the same command as the agent, restarts it on the same
// rule and finds Homebrew's programs on PATH. (RuboCop checks the block's
// style with the rest of the formula.)
TEST(FormulaService, RunsTheAgentsCommand) {
  const std::string formula = readFile(sourcePath("packaging/homebrew/tovana-control.rb"));
  std::smatch block;
  ASSERT_TRUE(std::regex_search(formula, block, std::regex(R"(\n  service do\n([\s\S]*?)\n  end\n)")))
      << "no service block";
  const std::string service = block[1];
  std::smatch run;
  ASSERT_TRUE(std::regex_search(service, run, std::regex(R"(run \[\n\s*"/bin/sh",\n\s*"-c",\n([\s\S]*?),\n\s*"#\{opt_bin\}/tovana-control",\n\s*\])")))
      << service;
  const std::string plist = readFile(sourcePath("packaging/launchd/co.tovana.control.helper.plist.in"));
  std::smatch command;
  ASSERT_TRUE(std::regex_search(plist, command, std::regex(R"(<string>-c</string>\s*<string>([^<]*)</string>)")));
  std::string agentCommand = command[1];
  for (const auto& [entity, text] : {std::pair{"&amp;", "&"}, {"&gt;", ">"}, {"&lt;", "<"}}) {
    for (size_t at; (at = agentCommand.find(entity)) != std::string::npos;) agentCommand.replace(at, std::strlen(entity), text);
  }
  EXPECT_EQ(rubyStrings(run[1]), agentCommand);
  EXPECT_THAT(service, HasSubstr("\n    keep_alive successful_exit: false\n"));
  EXPECT_THAT(service, HasSubstr("\n    environment_variables PATH: std_service_path_env"));
}

}  // namespace
}  // namespace tovana::test
