// The shell completions offer the command words and the options where they
// belong, and nothing where a code or an address goes.

#include <gtest/gtest.h>

#include "packaging/tools.h"

namespace tovana::test {
namespace {

struct Case {
  std::string line;      // the command line up to the cursor
  std::string expected;  // the offered words, sorted, one a line
};

TEST(Completion, Bash) {
  TOVANA_REQUIRE_TOOL(bash, "bash");
  // Completes the line and prints what is offered, sorted.
  const std::string driver =
      "source \"$1\"; COMP_LINE=$2; COMP_POINT=${#2}; _tovana_control;"
      " [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
  const Case cases[] = {
      {"tovana-control ", "-h\n-server\nhelper\nshare\n"},
      {"tovana-control h", "helper\n"},
      {"tovana-control S", ""},
      {"tovana-control -", "-h\n-server\n"},
      {"tovana-control -server ", ""},
      {"tovana-control -server https://screens.example.com ", "-h\n-server\nhelper\nshare\n"},
      {"tovana-control --server=https://screens.example.com:8443 s", "share\n"},
      {"tovana-control -- ", "helper\nshare\n"},
      {"tovana-control -- -", ""},
      {"tovana-control helper ", ""},
      {"tovana-control share A1B2C3 ", ""},
      {"tovana-control AB12CD ", ""},
  };
  const std::string script = sourcePath("packaging/completions/tovana-control.bash");
  for (const Case& c : cases) {
    auto r = runProgram(bash, {"--norc", "-c", driver, "bash", script, c.line}, {}, "");
    EXPECT_EQ(r.exitCode, 0) << c.line << "\n" << r.err;
    EXPECT_EQ(r.out, c.expected) << "[" << c.line << "]";
  }
}

TEST(Completion, BashCheck) {
  TOVANA_REQUIRE_TOOL(bash, "bash");
  const std::string driver =
      "source \"$1\"; COMP_LINE=$2; COMP_POINT=${#2}; _tovana_check;"
      " [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
  const Case cases[] = {
      {"tovana-check ", "-h\n-server\n"},
      {"tovana-check -s", "-server\n"},
      {"tovana-check -server ", ""},
      {"tovana-check --server ", ""},
      {"tovana-check -server https://screens.example.com ", "-h\n-server\n"},
  };
  const std::string script = sourcePath("packaging/completions/tovana-check.bash");
  for (const Case& c : cases) {
    auto r = runProgram(bash, {"--norc", "-c", driver, "bash", script, c.line}, {}, "");
    EXPECT_EQ(r.exitCode, 0) << c.line << "\n" << r.err;
    EXPECT_EQ(r.out, c.expected) << "[" << c.line << "]";
  }
}

// zsh offers completions only in an interactive shell: zsh_complete.zsh runs
// one on a pseudo-terminal with the completion's folder on fpath, types each
// line and a tab, and prints what the completion system was handed.
TEST(Completion, Zsh) {
  TOVANA_REQUIRE_TOOL(zsh, "zsh");
  const Case cases[] = {
      {"tovana-control ", "helper\nshare\n"},
      {"tovana-control s", "share\n"},
      {"tovana-control -", "--server\n-h\n-help\n-server\n"},
      {"tovana-control -server https://screens.example.com ", "helper\nshare\n"},
      {"tovana-control helper ", ""},
      {"tovana-control AB12CD ", ""},
  };
  std::vector<std::string> args{"-f", sourcePath("tests/packaging/zsh_complete.zsh"),
                                sourcePath("packaging/completions")};
  std::string expected;
  for (const Case& c : cases) {
    args.push_back(c.line);
    expected += "[" + c.line + "]\n" + c.expected;
  }
  auto r = runProgram(zsh, args, {{"LC_ALL", "C"}}, "", std::chrono::seconds(120));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The script ends each line's words with "--"; label them with the line.
  std::string offered;
  size_t next = 0;
  offered += "[" + cases[0].line + "]\n";
  for (const std::string& word : lines(r.out)) {
    if (word != "--") {
      offered += word + "\n";
    } else if (++next < std::size(cases)) {
      offered += "[" + cases[next].line + "]\n";
    }
  }
  EXPECT_EQ(offered, expected);
}

}  // namespace
}  // namespace tovana::test
