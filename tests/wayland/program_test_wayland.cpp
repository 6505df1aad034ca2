// The built program on a Wayland session: the way in it chooses, and the
// TV's input arriving at a client of the compositor.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/wayland/mutter_wayland.h"
#include "support/program.h"
#include "support/running_program.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"
#include "wayland/client_wayland.h"
#include "wayland/devices_wayland.h"
#include "wayland/mutter_wayland.h"
#include "wayland/sway_wayland.h"

namespace tovana {
namespace {

using test::WaylandRecorder;
using test::WlEventSeen;
using ::testing::HasSubstr;

constexpr const char* kWlrootsLine =
    "Remote control goes to the Wayland compositor through a virtual pointer and keyboard.\n";

class WaylandProgram : public ::testing::Test {
 protected:
  test::TempDir home;
  std::map<std::string, std::string> env{{"HOME", home.path()}, {"TMPDIR", home.path()}};

  // The program's session is sway's; the computer's own mouse and keyboard
  // are plugged in, so the application's window has a pointer and keyboard.
  void onSession(const test::Sway& sway, WaylandRecorder& recorder) {
    env["XDG_RUNTIME_DIR"] = sway.runtimeDir();
    env["WAYLAND_DISPLAY"] = sway.display();
    own = std::make_unique<test::WlrootsDevices>(sway.socketPath());
    ASSERT_TRUE(recorder.waitFor(
        [](const WaylandRecorder& r) { return r.hasPointer() && r.hasKeyboard(); }));
    recorder.events.clear();
  }
  std::unique_ptr<test::WlrootsDevices> own;
};

TEST_F(WaylandProgram, InputMessagesArriveThroughTheCompositor) {
  test::Sway sway;
  ASSERT_TRUE(sway.running());
  WaylandRecorder recorder(sway.socketPath());
  test::WsScript script;
  script.text(R"({"type":"control-hello","name":"Dana"})")
      .text(R"({"type":"input","ev":"click","x":0.5,"y":0.25})")
      .text(R"({"type":"input","ev":"rclick","x":0.25,"y":0.5})")
      .text(R"({"type":"input","ev":"scroll","dx":0,"dy":-2.9})")
      .text(R"({"type":"input","ev":"key","key":"enter"})")
      .text(R"({"type":"input","ev":"text","text":"aB\u00e9\u65e5\ud83d\ude00"})")
      .text(R"({"type":"control-off","reason":"sharing stopped"})");
  test::WsServer ws({script});
  onSession(sway, recorder);
  auto r = test::runTovana({"-server", ws.base(), "abc123"}, env, "");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, kWlrootsLine);
  ASSERT_TRUE(
      recorder.waitFor([](const WaylandRecorder& w) { return w.only("keyup").size() == 6; }));
  EXPECT_EQ(test::buttonEvents(recorder),
            (std::vector<std::string>{"press 272 640,180", "release 272 640,180",
                                      "press 273 320,360", "release 273 320,360"}));
  std::vector<int> steps;
  for (const WlEventSeen& e : recorder.only("axis")) steps.push_back(e.discrete);
  EXPECT_EQ(steps, (std::vector<int>{1, 1}));  // two lines down
  EXPECT_EQ(recorder.text(), U"\naBé日😀");
  EXPECT_TRUE(recorder.keysDown().empty());
}

// A session whose connection is lost while the TV holds the button leaves
// none held, and the next session's move is not a drag.
TEST_F(WaylandProgram, ALostConnectionReleasesAHeldButton) {
  test::Sway sway;
  ASSERT_TRUE(sway.running());
  WaylandRecorder recorder(sway.socketPath());
  const std::string hello = R"({"type":"control-hello","name":"Dana"})";
  test::WsScript first, next;
  first.text(hello)
      .text(R"({"type":"input","ev":"down","x":0.2,"y":0.3})")
      .text(R"({"type":"input","ev":"move","x":0.4,"y":0.5})")
      .drop();
  next.text(hello)
      .text(R"({"type":"input","ev":"move","x":0.6,"y":0.6})")
      .text(R"({"type":"control-off","reason":"sharing stopped"})");
  test::WsServer ws({first, next});
  onSession(sway, recorder);
  auto r = test::runTovana({"-server", ws.base(), "abc123"}, env, "");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Connection lost"));
  ASSERT_TRUE(recorder.waitFor([](const WaylandRecorder& w) {
    return !w.only("motion").empty() && w.only("motion").back().x == 768;
  }));
  EXPECT_EQ(test::buttonEvents(recorder),
            (std::vector<std::string>{"press 272 256,216", "release 272 512,360"}));
  EXPECT_TRUE(recorder.buttonsDown().empty());
}

// On GNOME: the remote desktop is chosen, the characters of the layout
// (German here) arrive exactly, and one line at the end of the control
// session says which others could not be typed.
TEST_F(WaylandProgram, OnGnomeTheLayoutsCharactersArriveAndTheOthersAreSaid) {
  test::Mutter::Options options;
  options.layout = "de";
  test::Mutter mutter(options);
  ASSERT_TRUE(mutter.running());
  WaylandRecorder recorder(mutter.socketPath());
  // The computer's own keyboard: a headless seat has none until a device
  // comes, here another remote desktop session's.
  const std::vector<std::string> sessionEnv = mutter.environment();
  std::vector<const char*> vars;
  for (const std::string& v : sessionEnv) vars.push_back(v.c_str());
  vars.push_back(nullptr);
  auto own = input::wayland::openMutter(vars.data());
  ASSERT_TRUE(own.has_value()) << own.error();
  ASSERT_TRUE(recorder.waitFor([](const WaylandRecorder& r) { return r.hasKeyboard(); }));
  recorder.drain();
  recorder.events.clear();
  test::WsScript script;
  script.text(R"({"type":"control-hello","name":"Dana"})")
      .text(
          R"({"type":"input","ev":"text","text":"\u00e4\u00f6\u00fc \u00df \u20ac \u65e5\u672c \ud83d\ude00 \u03a9"})")
      .text(R"({"type":"input","ev":"text","text":"\u65e5 ok"})")
      .text(R"({"type":"control-off","reason":"sharing stopped"})");
  test::WsServer ws({script});
  for (const std::string& v : sessionEnv) {
    const size_t eq = v.find('=');
    env[v.substr(0, eq)] = v.substr(eq + 1);
  }
  auto r = test::runTovana({"-server", ws.base(), "abc123"}, env, "");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err,
            "Remote control goes to GNOME through its remote desktop; characters not on the "
            "keyboard layout cannot be typed.\n"
            "Not typed, not on this computer's keyboard layout: “日本😀Ω”\n");
  const std::u32string expected = U"äöü ß €    ok";
  recorder.waitFor(
      [&](const WaylandRecorder& w) { return w.only("keyup").size() >= expected.size(); });
  EXPECT_EQ(recorder.text(), expected);
  EXPECT_TRUE(recorder.keysDown().empty());
}

// SIGTERM while a long text is typed: the text stops, the program ends at
// once, and no key is left down.
TEST_F(WaylandProgram, ALongTextStopsAtSigterm) {
  test::Sway sway;
  ASSERT_TRUE(sway.running());
  WaylandRecorder recorder(sway.socketPath());
  std::string text;
  for (int i = 0; i < 7000; ++i) text += "Gr\\u00fc\\u00dfe \\u65e5\\u672c \\u03a9 ok ";
  const size_t characters = 7000 * 14;
  test::WsScript script;
  script.text(R"({"type":"control-hello","name":"Dana"})")
      .text(R"({"type":"input","ev":"text","text":")" + text + "\"}");
  test::WsServer ws({script});
  onSession(sway, recorder);
  test::RunningProgram program(TOVANA_BINARY, {"-server", ws.base(), "abc123"}, env);
  program.closeInput();
  ASSERT_TRUE(recorder.waitFor([](const WaylandRecorder& r) { return !r.only("key").empty(); },
                               std::chrono::seconds(20)))
      << program.output();
  const auto stopped = std::chrono::steady_clock::now();
  program.signal(SIGTERM);
  // The application reads on, as one does, while the program ends.
  std::optional<int> status;
  while (!status && std::chrono::steady_clock::now() - stopped < std::chrono::seconds(10)) {
    status = program.waitForExit(std::chrono::milliseconds(10));
    recorder.drain();
  }
  ASSERT_TRUE(status) << program.output();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  // Everything the program sent has arrived once it is gone.
  recorder.waitFor([](const WaylandRecorder& r) { return r.keysDown().empty(); });
  recorder.drain();
  const size_t typed = recorder.only("keyup").size();
  EXPECT_GT(typed, 0u);
  EXPECT_LT(typed, characters) << "the whole text was typed";
  EXPECT_TRUE(recorder.keysDown().empty());
  EXPECT_EQ(recorder.only("key").size(), typed);
}

}  // namespace
}  // namespace tovana
