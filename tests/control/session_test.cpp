// The control session and its retry policy: against the loopback test server
// for the protocol, with scripted connections for the counting.

#include "control/session.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transport/dial.h"
#include "fakes.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"

namespace tovana::control {
namespace {

using test::WsScript;
using test::WsServer;
using testing::CapturedOutput;
using testing::Harness;
using testing::FakeConnection;

const std::string kHello1 =
    "✓ Connected. The TV can now control this computer while Ana shares the screen.\n";
const std::string kHello2 =
    "  Keep this window open. Close it (or turn off “Allow control”) to stop.\n";
using testing::kLost;

TEST(ControlSession, GreetsHandlesInputAndEndsOnControlOff) {
  WsServer server({WsScript()
                       .text(R"({"type":"input","ev":"move","x":0.1,"y":0.2})")
                       .text(R"({"type":"control-hello","name":"Ana"})")
                       .text("not json")
                       .text(R"({"type":"input","ev":"click","x":"wrong"})")
                       .binary(R"({"Type":"input","EV":"click","X":0.5,"y":0.25})")
                       .text(R"({"type":"something-else"})")
                       .text(R"({"type":"control-hello","name":"Ana"})")
                       .text(R"({"type":"control-off","reason":"The share ended."})")
                       .text(R"({"type":"input","ev":"never"})")});
  Harness h;
  SessionEnd result = run("AB12CD", h.deps({server.base()}));
  EXPECT_TRUE(result.greeted);
  EXPECT_TRUE(result.status);
  EXPECT_EQ(h.output.text(), kHello1 + kHello2 + kHello1 + kHello2 +
                                 "Control turned off: The share ended.\n");
  ASSERT_EQ(h.handled.size(), 2u);
  EXPECT_EQ(h.handled[0].Ev, "move");  // input before the greeting counts too
  EXPECT_EQ(h.handled[0].Y, 0.2);
  EXPECT_EQ(h.handled[1].Ev, "click");
  EXPECT_EQ(h.handled[1].X, 0.5);
  EXPECT_EQ(h.handled[1].Y, 0.25);
  EXPECT_EQ(server.record(0).handshake.query, "code=AB12CD&os=Mac&role=agent");
  // The session closed the connection without a close frame of its own.
  ASSERT_TRUE(server.waitForEnd(0));
  EXPECT_EQ(server.record(0).clientCloseCode, std::nullopt);
  EXPECT_TRUE(server.record(0).received.empty());
}

TEST(ControlSession, TheSharersNameAndTheReasonArePrintedWithoutTerminalControls) {
  WsServer server({WsScript()
                       .text(R"({"type":"control-hello","name":"Ana\u001b]0;owned\u0007\u202eX"})")
                       .text(R"({"type":"control-off","reason":"bye\u001b[2J\n"})")});
  Harness h;
  EXPECT_TRUE(runWithRetry("AB12CD", h.deps({server.base()})));
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(h.output.text(),
            "✓ Connected. The TV can now control this computer while Ana" + r + "]0;owned" + r + r +
                "X shares the screen.\n" + kHello2 + "Control turned off: bye" + r + "[2J" + r + "\n");
}

TEST(ControlSession, ControlOffWithoutReasonKeepsTheSpace) {
  WsServer server({WsScript().text(R"({"type":"control-off"})")});
  Harness h;
  Status status = runWithRetry("AB12CD", h.deps({server.base()}));
  EXPECT_TRUE(status);
  EXPECT_EQ(h.output.text(), "Control turned off: \n");
  EXPECT_TRUE(h.pauses.empty());
}

TEST(ControlSession, CloseCodes) {
  struct Case {
    int code;
    bool badCode;
    bool ok;
    std::string line;
  };
  const Case cases[] = {
      {4000, false, true, "Another Tovana Control took over this share.\n"},
      {4003, true, false, ""},
      {4029, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    WsServer server({WsScript().text(R"({"type":"control-hello","name":"Ana"})").close(c.code)});
    Harness h;
    Status status = runWithRetry("AB12CD", h.deps({server.base()}));
    EXPECT_EQ(status.has_value(), c.ok);
    if (c.badCode) {
      ASSERT_FALSE(status);
      EXPECT_TRUE(status.error().is(errBadCode()));
    }
    // Ends at once: no progress line, no pause, one connection.
    EXPECT_EQ(h.output.text(), kHello1 + kHello2 + c.line);
    EXPECT_TRUE(h.pauses.empty());
    EXPECT_EQ(server.connections(), 1u);
  }
}

TEST(ControlSession, OtherEndingsAreRetriedWithTheSameCode) {
  // 1000 and a dropped connection are lost connections; the third attempt
  // is refused, which ends the retries.
  WsServer server({WsScript().close(1000), WsScript().drop(), WsScript().close(4003)});
  Harness h;
  Status status = runWithRetry("XY34ZW", h.deps({server.base()}));
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(errBadCode()));
  EXPECT_EQ(h.output.text(), kLost + kLost);
  EXPECT_EQ(h.pauses, (std::vector<std::chrono::seconds>{std::chrono::seconds(3),
                                                         std::chrono::seconds(3)}));
  ASSERT_EQ(server.connections(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(server.record(i).handshake.query, "code=XY34ZW&os=Mac&role=agent");
  }
}

TEST(ControlSession, ReadingErrorComesBackFromRun) {
  WsServer server({WsScript().close(1001)});
  Harness h;
  SessionEnd result = run("AB12CD", h.deps({server.base()}));
  EXPECT_FALSE(result.greeted);
  ASSERT_FALSE(result.status);
  EXPECT_EQ(result.status.error().text(), "closed by the service with code 1001");
}

TEST(ControlSession, SecondBaseServesWhenTheFirstIsUnreachable) {
  WsServer refusing({WsScript().refuse(503)});
  WsServer server({WsScript().text(R"({"type":"control-off","reason":"bye"})")});
  Harness h;
  Status status = runWithRetry("AB12CD", h.deps({refusing.base(), server.base() + "/"}));
  EXPECT_TRUE(status);
  EXPECT_EQ(h.output.text(), "Control turned off: bye\n");
  EXPECT_EQ(refusing.connections(), 1u);
  EXPECT_EQ(server.record(0).handshake.path, "/ws");
}

TEST(ControlSession, RefusedHandshakeIsAFailedAttempt) {
  WsServer refusing({WsScript().refuse(403)});
  Harness h;
  SessionEnd result = run("AB12CD", h.deps({refusing.base()}));
  ASSERT_FALSE(result.status);
  EXPECT_EQ(result.status.error().text(),
            "can't reach Tovana Screens (the service refused the WebSocket upgrade: HTTP 403 "
            "Forbidden)");
}

// Whatever ends a session that got through, what input holds is let go once,
// after the last message was handled; an attempt that never connected has
// nothing to let go.
TEST(ControlSession, EveryEndingLetsGoOfTheInputOnce) {
  const std::string down = R"({"type":"input","ev":"down","x":0.2,"y":0.3})";
  struct Case {
    const char* what;
    WsScript script;
    std::vector<std::string> seen;
  } cases[] = {
      {"control off", WsScript().text(down).text(R"({"type":"control-off","reason":"r"})"),
       {"down", "ended"}},
      {"taken over", WsScript().text(down).close(4000), {"down", "ended"}},
      {"code refused", WsScript().text(down).close(4003), {"down", "ended"}},
      {"lost", WsScript().text(down).drop(), {"down", "ended"}},
      {"refused upgrade", WsScript().refuse(403), {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    WsServer server({c.script});
    Harness h;
    std::vector<std::string> seen;
    SessionDeps deps = h.deps({server.base()});
    deps.handle = [&seen](const Msg& m) { seen.push_back(m.Ev); };
    deps.ended = [&seen] { seen.push_back("ended"); };
    run("AB12CD", deps);
    EXPECT_EQ(seen, c.seen);
  }
}

// Scripted attempts: each dial hands out the next connection, or fails.
struct ScriptedAttempts {
  struct Attempt {
    bool greeted;  // sends a greeting before it ends
    std::optional<int> closeCode;
  };
  std::vector<Attempt> attempts;
  size_t dials = 0;

  ws::Dialer dialer() {
    return [this](const ws::DialOptions&) -> std::expected<std::unique_ptr<ws::Connection>, Error> {
      if (dials >= attempts.size()) {
        ++dials;
        return fail("connection refused");
      }
      const Attempt& a = attempts[dials++];
      std::deque<std::string> messages;
      if (a.greeted) messages.push_back(R"({"type":"control-hello","name":"Ana"})");
      return std::make_unique<FakeConnection>(std::move(messages),
                                              ws::ReadFailure{"lost", a.closeCode});
    };
  }
};

TEST(RetryPolicy, GivesUpAfterTwentyFailuresWithoutAGreeting) {
  ScriptedAttempts s;
  CapturedOutput output;
  int pauses = 0;
  SessionDeps deps{.dialer = s.dialer(),
                   .bases = {"https://a", "https://b"},
                   .pause = [&](std::chrono::seconds d) {
                     EXPECT_EQ(d, std::chrono::seconds(3));
                     ++pauses;
                   },
                   .out = &output.out(),
                   .handle = [](const Msg&) {}};
  Status status = runWithRetry("AB12CD", deps);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "can't reach Tovana Screens (connection refused)");
  EXPECT_EQ(pauses, 20);
  EXPECT_EQ(s.dials, 40u);  // both bases in each of 20 attempts
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += kLost;
  EXPECT_EQ(output.text(), lines);
}

TEST(RetryPolicy, AGreetedAttemptStartsTheCountAgainAtOne) {
  ScriptedAttempts s;
  // 5 lost attempts, then a greeted one, then never again: 19 more follow it.
  for (int i = 0; i < 5; ++i) s.attempts.push_back({false, std::nullopt});
  s.attempts.push_back({true, 1006});
  CapturedOutput output;
  int pauses = 0;
  SessionDeps deps{.dialer = s.dialer(),
                   .bases = {"https://a"},
                   .pause = [&](std::chrono::seconds) { ++pauses; },
                   .out = &output.out(),
                   .handle = [](const Msg&) {}};
  Status status = runWithRetry("AB12CD", deps);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "can't reach Tovana Screens (connection refused)");
  EXPECT_EQ(s.dials, 6u + 19u);
  EXPECT_EQ(pauses, 25);
}

TEST(RetryPolicy, GreetedAttemptsRetryWithoutEnd) {
  ScriptedAttempts s;
  for (int i = 0; i < 100; ++i) s.attempts.push_back({true, std::nullopt});
  s.attempts.push_back({true, 4029});
  CapturedOutput output;
  int pauses = 0;
  SessionDeps deps{.dialer = s.dialer(),
                   .bases = {"https://a"},
                   .pause = [&](std::chrono::seconds) { ++pauses; },
                   .out = &output.out(),
                   .handle = [](const Msg&) {}};
  Status status = runWithRetry("AB12CD", deps);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(errBadCode()));
  EXPECT_EQ(s.dials, 101u);
  EXPECT_EQ(pauses, 100);
}

// Deferred lines go out before the session waits on the network.
TEST(ControlSession, FlushesDeferredLinesBeforeWaiting) {
  WsServer server({WsScript()
                       .text(R"({"type":"input","ev":"move"})")
                       .sleep(std::chrono::milliseconds(2000))
                       .text(R"({"type":"control-off","reason":"r"})")});
  Harness h;
  SessionDeps deps = h.deps({server.base()});
  std::string seenDuringWait;
  deps.handle = [&](const Msg& m) { h.output.out().deferLine("event " + m.Ev); };
  std::thread watcher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    seenDuringWait = h.output.text();
  });
  EXPECT_TRUE(runWithRetry("AB12CD", deps));
  watcher.join();
  EXPECT_EQ(seenDuringWait, "event move\n");
}

// The program itself, with the share code on its command line; a dry run,
// whose Accessibility check the stand-in answers.
TEST(ControlSession, TheProgramRunsASession) {
  WsServer server({WsScript()
                       .text(R"({"type":"control-hello","name":"Ana"})")
                       .text(R"({"type":"control-off","reason":"bye"})")});
  test::TempDir home;
  auto result = test::runTovana({"-server", server.base(), "AB12CD"},
                                {{"HOME", home.path()},
                                 {"XDG_CONFIG_HOME", home.path()},
                                 {"TOVANA_CONTROL_DRYRUN", "1"}, {"TOVANA_SIM_TRUSTED", "1"}},
                                "");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, ::testing::HasSubstr(kHello1 + kHello2 + "Control turned off: bye\n"));
  EXPECT_EQ(server.record(0).handshake.query, "code=AB12CD&os=Mac&role=agent");
  EXPECT_EQ(server.record(0).handshake.header("User-Agent"), "TovanaControl/1.0");
}

}  // namespace
}  // namespace tovana::control
