// The shell completions offer the command words and the options where they
// belong, and nothing where a code or an address goes.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "packaging/tools.h"

namespace tovana::test {
namespace {

struct Case {
  std::string line;      // the command line up to the cursor
  std::string expected;  // the offered words, sorted, one a line
};

// The words the bash completion offers for a line, sorted, one a line: in
// bash, and in zsh's bashcompinit, which filters them by the word at the
// cursor as its compadd does (its compgen leaves that to compadd).
struct BashCompletion {
  std::string script;    // the file under packaging/completions
  std::string function;  // the function it registers
};

void expectBashCompletion(const BashCompletion& c, std::span<const Case> cases) {
  TOVANA_REQUIRE_TOOL(bash, "bash");
  const std::string script = sourcePath("packaging/completions/" + c.script);
  const std::string bashDriver = "source \"$1\"; COMP_LINE=$2; COMP_POINT=${#2}; " + c.function +
                                 "; [ ${#COMPREPLY[@]} -eq 0 ] ||"
                                 " printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
  const std::string zshDriver =
      "autoload -U compinit && compinit -u -D; autoload -U +X bashcompinit && bashcompinit;"
      " source \"$1\"; COMP_LINE=$2; COMP_POINT=${#2}; " + c.function +
      "; w=${${=2}[-1]}; [[ $2 == *' ' ]] && w=; r=(${(M)COMPREPLY:#${w}*});"
      " (( ${#r} == 0 )) || print -l -- $r | LC_ALL=C sort";
  const std::string zsh = findTool("zsh");
  for (const Case& k : cases) {
    auto r = runProgram(bash, {"--norc", "-c", bashDriver, "bash", script, k.line}, {}, "");
    EXPECT_EQ(r.exitCode, 0) << k.line << "\n" << r.err;
    EXPECT_EQ(r.out, k.expected) << "bash [" << k.line << "]";
    if (zsh.empty()) continue;
    r = runProgram(zsh, {"-f", "-c", zshDriver, "zsh", script, k.line}, {}, "");
    EXPECT_EQ(r.exitCode, 0) << k.line << "\n" << r.err;
    EXPECT_EQ(r.out, k.expected) << "zsh's bashcompinit [" << k.line << "]";
  }
}

TEST(Completion, Bash) {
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
  expectBashCompletion({"tovana-control.bash", "_tovana_control"}, cases);
}

TEST(Completion, BashCheck) {
  const Case cases[] = {
      {"tovana-check ", "-h\n-server\n"},
      {"tovana-check -s", "-server\n"},
      {"tovana-check -server ", ""},
      {"tovana-check --server ", ""},
      {"tovana-check -server https://screens.example.com ", "-h\n-server\n"},
  };
  expectBashCompletion({"tovana-check.bash", "_tovana_check"}, cases);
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
