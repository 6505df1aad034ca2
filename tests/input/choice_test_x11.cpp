// Where input goes on Linux: the choice when remote control starts, and the
// built program injecting into a private Xvfb.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
#include "input/choice_x11.h"
#include "support/program.h"
#include "support/running_program.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"
#include "xserver_x11.h"

#include <X11/keysym.h>

namespace tovana::input::x11 {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

Choice chooseWith(std::vector<std::string> vars) {
  std::vector<const char*> env;
  for (const std::string& v : vars) env.push_back(v.c_str());
  env.push_back(nullptr);
  return choose(env.data());
}

TEST(X11Choice, StandInX11OrTheReasonWhyNot) {
  test::Xvfb server;
  test::Xvfb noXtest({"-extension", "XTEST"});
  ASSERT_TRUE(server.running() && noXtest.running());
  const std::string display = "DISPLAY=" + server.display();
  struct Case {
    std::vector<std::string> env;
    bool x11;
    std::string why;
  } cases[] = {
      {{display}, true, ""},
      {{"HOME=/tmp", display, "TOVANA_SIM_EVENTS="}, true, ""},  // empty is not set
      {{display, "TOVANA_SIM_TRUSTED=1"}, false, ""},
      {{"TOVANA_SIM_DISPLAY=800x600", display}, false, ""},
      {{"TOVANA_SIM_ANYTHING=x"}, false, ""},
      {{}, false, "DISPLAY is not set"},
      {{"DISPLAY="}, false, "DISPLAY is not set"},
      {{"DISPLAY=:65001"}, false, "cannot open display :65001"},
      {{"DISPLAY=" + noXtest.display()}, false,
       "display " + noXtest.display() + " has no XTEST extension"},
  };
  for (const Case& c : cases) {
    const Choice choice = chooseWith(c.env);
    const std::string what = ::testing::PrintToString(c.env);
    EXPECT_EQ(choice.injector != nullptr, c.x11) << what;
    EXPECT_EQ(choice.why, c.why) << what;
  }
}

TEST(X11Choice, ProgramLinksNoXLibrary) {
  const char* path = std::getenv("PATH");
  const std::string readelf = findInPath("readelf", path ? path : "/usr/bin:/bin");
  ASSERT_FALSE(readelf.empty()) << "readelf (binutils) is not installed";
  const RunResult r = runCaptured(readelf, {"-d", TOVANA_BINARY}, std::chrono::seconds(30));
  ASSERT_FALSE(r.failure) << r.output;
  EXPECT_THAT(r.output, HasSubstr("(NEEDED)"));
  EXPECT_THAT(r.output, Not(HasSubstr("libX")));
}

class X11Program : public ::testing::Test {
 protected:
  test::TempDir home;
  std::map<std::string, std::string> env{{"HOME", home.path()}, {"TMPDIR", home.path()}};
};

TEST_F(X11Program, WithoutADisplayEventsAreSimulatedAndSaidSo) {
  auto r = test::runTovana({"12345"}, env, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err,
            "No X display can be controlled (DISPLAY is not set): input events are only "
            "simulated.\n");
  EXPECT_THAT(r.out, Not(HasSubstr("Accessibility")));
}

TEST_F(X11Program, InputMessagesArriveOnTheXDisplay) {
  test::Xvfb server;
  ASSERT_TRUE(server.running());
  test::XRecorder recorder(server.display());
  const std::vector<KeySym> before = recorder.keymap();
  test::WsScript script;
  script.text(R"({"type":"control-hello","name":"Dana"})")
      .text(R"({"type":"input","ev":"click","x":0.5,"y":0.25})")
      .text(R"({"type":"input","ev":"rclick","x":0.25,"y":0.5})")
      .text(R"({"type":"input","ev":"scroll","dx":0,"dy":-2.9})")
      .text(R"({"type":"input","ev":"key","key":"enter"})")
      .text(R"({"type":"input","ev":"text","text":"aB\u00e9"})")
      .text(R"({"type":"control-off","reason":"sharing stopped"})");
  test::WsServer ws({script});
  env["DISPLAY"] = server.display();
  auto r = test::runTovana({"-server", ws.base(), "abc123"}, env, "");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, Not(HasSubstr("Accessibility")));
  recorder.drain();
  std::vector<std::string> presses;
  for (const test::XEventSeen& e : recorder.only("press")) {
    presses.push_back(std::to_string(e.detail) + " " + std::to_string(e.x) + "," +
                      std::to_string(e.y));
  }
  EXPECT_EQ(presses, (std::vector<std::string>{"1 640,200", "3 320,400", "5 320,400", "5 320,400"}));
  // The program has ended: the keys bound for B and é are read back from
  // its key events' keycodes in the map as it was; the map is restored.
  const std::vector<test::XEventSeen> keys = recorder.only("key");
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].detail, static_cast<unsigned>(XK_Return));
  EXPECT_EQ(keys[1].detail, static_cast<unsigned>(XK_a));
  EXPECT_EQ(recorder.firstLevel(before, keys[2].keycode), static_cast<KeySym>(NoSymbol));
  EXPECT_EQ(recorder.firstLevel(before, keys[3].keycode), static_cast<KeySym>(NoSymbol));
  EXPECT_EQ(recorder.keymap(), before);
  EXPECT_FALSE(recorder.anyKeyDown());
}

// A session that ends while the TV holds the button leaves none held on the
// display, and the next session's move is a move, not a drag.
TEST_F(X11Program, ASessionEndingMidDragLeavesNoButtonDown) {
  test::Xvfb server;
  ASSERT_TRUE(server.running());
  test::XRecorder recorder(server.display());
  const std::string hello = R"({"type":"control-hello","name":"Dana"})";
  test::WsScript first, next;
  first.text(hello)
      .text(R"({"type":"input","ev":"down","x":0.2,"y":0.3})")
      .text(R"({"type":"input","ev":"move","x":0.4,"y":0.5})")
      .text(R"({"type":"control-off","reason":"sharing stopped"})");
  next.text(hello)
      .text(R"({"type":"input","ev":"move","x":0.6,"y":0.6})")
      .text(R"({"type":"control-off","reason":"sharing stopped"})");
  test::WsServer ws({first, next});
  env["DISPLAY"] = server.display();
  auto r = test::runTovana({"-server", ws.base(), "abc123"}, env, "abc123\n");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ws.connections(), 2u);
  recorder.drain();
  EXPECT_EQ(recorder.buttonsDown(), 0u);
  std::vector<std::string> buttons;
  for (const test::XEventSeen& e : recorder.events) {
    if (e.kind == "press" || e.kind == "release") {
      buttons.push_back(e.kind + " " + std::to_string(e.detail) + " " + std::to_string(e.x) + "," +
                        std::to_string(e.y));
    }
  }
  EXPECT_EQ(buttons, (std::vector<std::string>{"press 1 256,240", "release 1 512,400"}));
  const std::vector<test::XEventSeen> moves = recorder.only("motion");
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(std::make_pair(moves.back().x, moves.back().y), std::make_pair(768, 480));
  EXPECT_EQ(moves.back().state & Button1Mask, 0u) << "the next session's move dragged";
}

// A long text of characters of the layout and without a key, mixed; in
// JSON.
constexpr size_t kPiece = 14;
std::string longText(size_t pieces) {
  std::string text;
  for (size_t n = 0; n < pieces; ++n) text += "Gr\\u00fc\\u00dfe \\u65e5\\u672c \\u03a9 ok ";
  return text;
}
constexpr size_t kLongPieces = 7000;  // 98,000 characters: over a second to type

// SIGTERM or the connection lost while a long text is typed, or "Stop
// control" sent right after a text of 100 characters without a key: nothing
// is typed 0.3 s later, and the keyboard map is as before once the program
// ends.
TEST_F(X11Program, TypingStopsSoonAfterSigtermALostConnectionOrStop) {
  enum class Stop { sigterm, lost, controlOff };
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += fmt::format("\\u{:04x}", 0x65E5 + i % 10);
  for (Stop stop : {Stop::sigterm, Stop::lost, Stop::controlOff}) {
    const char* what = stop == Stop::sigterm ? "SIGTERM" : stop == Stop::lost ? "lost" : "Stop";
    test::Xvfb server;
    ASSERT_TRUE(server.running());
    test::XRecorder recorder(server.display());
    const std::vector<KeySym> before = recorder.keymap();
    const std::string hello = R"({"type":"control-hello","name":"Dana"})";
    const std::string off = R"({"type":"control-off","reason":"stopped on the TV"})";
    const bool hundredOnly = stop == Stop::controlOff;
    const size_t characters = hundredOnly ? 100 : kLongPieces * kPiece;
    test::WsScript first, then;
    first.text(hello).text(R"({"type":"input","ev":"text","text":")" +
                           (hundredOnly ? hundred : longText(kLongPieces)) + "\"}");
    if (stop == Stop::controlOff) first.text(off);
    then.text(off);
    auto ws = std::make_unique<test::WsServer>(std::vector<test::WsScript>{first, then});
    env["DISPLAY"] = server.display();
    test::RunningProgram program(TOVANA_BINARY, {"-server", ws->base(), "abc123"}, env);
    program.closeInput();  // no code after the session
    // Typing has begun. (Stop went out right after the text.)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (recorder.only("key").empty() && std::chrono::steady_clock::now() < deadline) {
      recorder.drain(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(recorder.only("key").empty()) << what << program.output();
    const unsigned long stopped = recorder.serverTime();
    if (stop == Stop::sigterm) {
      program.signal(SIGTERM);
    } else if (stop == Stop::lost) {
      ws.reset();  // the service's end of the connection closes
      // Then the program tries again and again, with nothing there.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      program.signal(SIGTERM);
    }
    const std::optional<int> status = program.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status) << what << program.output();
    if (stop == Stop::controlOff) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << what << program.output();
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << what;
    }
    if (stop == Stop::lost) {
      EXPECT_THAT(program.output(), HasSubstr("Connection lost")) << what;
    }
    recorder.drain();
    const std::vector<test::XEventSeen> keys = recorder.only("key");
    ASSERT_FALSE(keys.empty()) << what;
    if (hundredOnly) {
      EXPECT_EQ(keys.size(), characters) << what;
    } else {
      EXPECT_LT(keys.size(), characters) << what << ": the whole text was typed";
    }
    // Server times in ms: the last key no later than 0.3 s after the stop.
    EXPECT_LT(static_cast<long>(keys.back().time - stopped), 300) << what;
    EXPECT_EQ(recorder.keymap(), before) << what;
    EXPECT_FALSE(recorder.anyKeyDown()) << what;
  }
}

}  // namespace
}  // namespace tovana::input::x11
