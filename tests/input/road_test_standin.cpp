// The remote-control road through the built program: a loopback WebSocket
// server sends input messages, the stand-in's trace shows the events.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "support/program.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"

namespace tovana {
namespace {

using ::testing::HasSubstr;

test::WsScript inputScript() {
  test::WsScript script;
  script.text(R"({"type":"control-hello","name":"Dana"})")
      .text(R"({"type":"input","ev":"click","x":0.5,"y":0.25})")
      .text(R"({"type":"input","ev":"down","x":0.2,"y":0.3})")
      .text(R"({"type":"input","ev":"move","x":0.4,"y":0.5})")
      .text(R"({"type":"input","ev":"up","x":0.4,"y":0.5})")
      .text(R"({"type":"input","ev":"scroll","dx":-0.5,"dy":2.9})")
      .text(R"({"type":"input","ev":"key","key":"enter"})")
      .text(R"({"type":"input","ev":"text","text":"\u00e9\n"})")
      .text(R"({"type":"input","ev":"Click","x":0.5,"y":0.5})")
      .text(R"({"type":"control-off","reason":"sharing stopped"})");
  return script;
}

class Road : public ::testing::Test {
 protected:
  test::TempDir home;
  std::map<std::string, std::string> env{{"HOME", home.path()},
                                         {"TMPDIR", home.path()},
                                         {"TOVANA_SIM_EVENTS", home / "events.txt"},
                                         {"TOVANA_SIM_DISPLAY", "1000x500+100+0"}};
  std::string trace() const { return test::readFile(home / "events.txt"); }
};

TEST_F(Road, InputMessagesBecomeEvents) {
  test::WsServer server({inputScript()});
  auto r = test::runTovana({"-server", server.base(), "abc123"}, env, "");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Control turned off: sharing stopped\n"));
  EXPECT_EQ(trace(),
            "trusted prompt=1 answer=1\n"
            // click at (0.5, 0.25): moved, left press, left release
            "create 1 mouse 5 600.000 125.000 0\npost 1 0\nrelease 1\n"
            "create 2 mouse 1 600.000 125.000 0\npost 2 0\nrelease 2\n"
            "create 3 mouse 2 600.000 125.000 0\npost 3 0\nrelease 3\n"
            // a drag
            "create 4 mouse 5 300.000 150.000 0\npost 4 0\nrelease 4\n"
            "create 5 mouse 1 300.000 150.000 0\npost 5 0\nrelease 5\n"
            "create 6 mouse 6 500.000 250.000 0\npost 6 0\nrelease 6\n"
            "create 7 mouse 2 500.000 250.000 0\npost 7 0\nrelease 7\n"
            // scroll, truncated
            "create 8 scroll 1 2 2 0\npost 8 0\nrelease 8\n"
            // Return
            "create 9 key 36 1\ncreate 10 key 36 0\npost 9 0\npost 10 0\nrelease 9\nrelease 10\n"
            // é, then the line feed as a character
            "create 11 key 0 1\nunicode 11 00e9\npost 11 0\nrelease 11\n"
            "create 12 key 0 0\nunicode 12 00e9\npost 12 0\nrelease 12\n"
            "create 13 key 0 1\nunicode 13 000a\npost 13 0\nrelease 13\n"
            "create 14 key 0 0\nunicode 14 000a\npost 14 0\nrelease 14\n");
}

TEST_F(Road, DryRunPrintsTheEventsInstead) {
  env["TOVANA_CONTROL_DRYRUN"] = "1";
  test::WsServer server({inputScript()});
  auto r = test::runTovana({"-server", server.base(), "abc123"}, env, "");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("input click x=0.500 y=0.250 dy=0 text=\"\" key=\n"
                               "input down x=0.200 y=0.300 dy=0 text=\"\" key=\n"
                               "input move x=0.400 y=0.500 dy=0 text=\"\" key=\n"
                               "input up x=0.400 y=0.500 dy=0 text=\"\" key=\n"
                               "input scroll x=0.000 y=0.000 dy=2.9 text=\"\" key=\n"
                               "input key x=0.000 y=0.000 dy=0 text=\"\" key=enter\n"
                               "input text x=0.000 y=0.000 dy=0 text=\"\xC3\xA9\\n\" key=\n"
                               "input Click x=0.500 y=0.500 dy=0 text=\"\" key=\n"
                               "Control turned off: sharing stopped\n"));
  EXPECT_EQ(trace(), "trusted prompt=1 answer=1\n") << "nothing injected; the permission asked once";
}

// A session that ends while the TV holds the button: the button is released
// where the pointer last was, and the next session's move is a move.
TEST_F(Road, ASessionEndingMidDragLeavesNoButtonPressed) {
  const std::string hello = R"({"type":"control-hello","name":"Dana"})";
  struct Case {
    const char* what;
    test::WsScript first;
  } cases[] = {
      {"control off", test::WsScript()
                          .text(hello)
                          .text(R"({"type":"input","ev":"down","x":0.2,"y":0.3})")
                          .text(R"({"type":"input","ev":"move","x":0.4,"y":0.5})")
                          .text(R"({"type":"control-off","reason":"sharing stopped"})")},
      {"taken over", test::WsScript()
                         .text(hello)
                         .text(R"({"type":"input","ev":"down","x":0.2,"y":0.3})")
                         .text(R"({"type":"input","ev":"move","x":0.4,"y":0.5})")
                         .close(4000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((home / "events.txt").c_str());
    test::WsScript next;
    next.text(hello)
        .text(R"({"type":"input","ev":"move","x":0.6,"y":0.5})")
        .text(R"({"type":"input","ev":"up","x":0.6,"y":0.5})")
        .text(R"({"type":"control-off","reason":"sharing stopped"})");
    test::WsServer server({c.first, next});
    auto r = test::runTovana({"-server", server.base(), "abc123"}, env, "abc123\n");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(trace(),
              "trusted prompt=1 answer=1\n"
              "create 1 mouse 5 300.000 150.000 0\npost 1 0\nrelease 1\n"
              "create 2 mouse 1 300.000 150.000 0\npost 2 0\nrelease 2\n"
              "create 3 mouse 6 500.000 250.000 0\npost 3 0\nrelease 3\n"
              // the session ended: released at the last point
              "create 4 mouse 2 500.000 250.000 0\npost 4 0\nrelease 4\n"
              // the next session: a plain move, and the late release
              "create 5 mouse 5 700.000 250.000 0\npost 5 0\nrelease 5\n"
              "create 6 mouse 2 700.000 250.000 0\npost 6 0\nrelease 6\n");
  }
}

// The program ended by a signal while the TV holds the button: released
// before the program ends as the signal ends it.
TEST_F(Road, ASignalMidDragLeavesNoButtonPressed) {
  struct Case {
    const char* signal;
    int status;
  } cases[] = {{"TERM", 128 + SIGTERM}, {"HUP", 128 + SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    std::remove((home / "events.txt").c_str());
    test::WsScript script;
    script.text(R"({"type":"control-hello","name":"Dana"})")
        .text(R"({"type":"input","ev":"down","x":0.2,"y":0.3})")
        .waitFor(1);  // until the program has gone
    test::WsServer server({script});
    // The shell starts the program, waits (at most 20 s) until the press is
    // in the trace, signals it and says how it ended.
    const std::string shell =
        "\"$@\" & pid=$!\n"
        "i=0; until grep -q '^create 2 mouse 1 ' \"$T\" 2>/dev/null || [ $i -ge 400 ]; do "
        "i=$((i+1)); sleep 0.05; done\n"
        "kill -" + std::string(c.signal) + " $pid; wait $pid; echo \"status $?\"\n";
    auto shellEnv = env;
    shellEnv["T"] = home / "events.txt";
    auto r = test::runProgram("/bin/sh", {"-c", shell, "sh", TOVANA_BINARY, "-server", server.base(), "abc123"},
                              shellEnv, "");
    EXPECT_THAT(r.out, HasSubstr("status " + std::to_string(c.status) + "\n")) << r.err;
    EXPECT_EQ(trace(),
              "trusted prompt=1 answer=1\n"
              "create 1 mouse 5 300.000 150.000 0\npost 1 0\nrelease 1\n"
              "create 2 mouse 1 300.000 150.000 0\npost 2 0\nrelease 2\n"
              "create 3 mouse 2 300.000 150.000 0\npost 3 0\nrelease 3\n");
  }
}

}  // namespace
}  // namespace tovana
