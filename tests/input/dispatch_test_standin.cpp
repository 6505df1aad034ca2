// handle: which input operations each event kind makes, leftDown across calls,
// and dry run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/output.h"
#include "input/dispatch.h"
#include "input/standin.h"
#include "support/temp_dir.h"

namespace tovana::input {
namespace {

using standin::Op;
using Events = std::vector<std::string>;

Event ev(std::string kind, double x = 0, double y = 0) {
  Event m;
  m.Ev = std::move(kind);
  m.X = x;
  m.Y = y;
  return m;
}
Event scrollBy(double dx, double dy) {
  Event m = ev("scroll", 0.9, 0.9);
  m.Dx = dx;
  m.Dy = dy;
  return m;
}
Event keyNamed(std::string name) {
  Event m = ev("key");
  m.Key = std::move(name);
  return m;
}
Event textOf(std::string text) {
  Event m = ev("text");
  m.Text = std::move(text);
  return m;
}

// Sets or clears TOVANA_CONTROL_DRYRUN for one scope.
class DryRunVar {
 public:
  explicit DryRunVar(std::optional<std::string> value) {
    if (value) {
      ::setenv("TOVANA_CONTROL_DRYRUN", value->c_str(), 1);
    } else {
      ::unsetenv("TOVANA_CONTROL_DRYRUN");
    }
  }
  ~DryRunVar() { ::unsetenv("TOVANA_CONTROL_DRYRUN"); }
};

// The posted events in order, on a 1000×1000 display at the origin:
//   "mouse <type> <button> <x> <y>", "key <code> <1|0>" (with " <units>" for
//   typed characters), "scroll <wheel1> <wheel2>".
class Posted {
 public:
  Posted() { standin::setDisplay({0, 0, 1000, 1000}); }

  Events events() const {
    std::map<uint32_t, std::string> made;
    Events out;
    for (const standin::Call& c : rec_.calls) {
      switch (c.op) {
        case Op::createMouse:
          made[c.id] = fmt::format("mouse {} {} {} {}", c.type, c.button, c.x, c.y);
          break;
        case Op::createKey:
          made[c.id] = fmt::format("key {} {}", c.code, c.down ? 1 : 0);
          break;
        case Op::createScroll:
          made[c.id] = fmt::format("scroll {} {}", c.wheel1, c.wheel2);
          break;
        case Op::setUnicode:
          for (char16_t u : c.units) made[c.id] += fmt::format(" {:04x}", static_cast<unsigned>(u));
          break;
        case Op::post:
          out.push_back(made[c.id]);
          break;
        default:
          break;
      }
    }
    return out;
  }
  const standin::Recorder& recorder() const { return rec_; }

 private:
  standin::Recorder rec_;
};

// Ends any drag that an earlier test left in progress.
void releaseLeft() {
  DryRunVar off(std::nullopt);
  handle(ev("up"), stdoutOutput());
}

TEST(Dispatch, EventKindsPostTheirSequences) {
  struct Case {
    const char* what;
    std::vector<Event> msgs;
    Events posted;
  } cases[] = {
      {"drag",
       {ev("down", 0.2, 0.3), ev("move", 0.4, 0.5), ev("up", 0.4, 0.5), ev("move", 0.6, 0.6)},
       {"mouse 5 0 200 300", "mouse 1 0 200 300", "mouse 6 0 400 500", "mouse 2 0 400 500",
        "mouse 5 0 600 600"}},
      {"move without down", {ev("move", 0.5, 0.25)}, {"mouse 5 0 500 250"}},
      {"up without down",
       {ev("up", 0.1, 0.1), ev("move", 0.2, 0.2)},
       {"mouse 2 0 100 100", "mouse 5 0 200 200"}},
      {"click while dragging",
       {ev("down", 0.1, 0.1), ev("click", 0.5, 0.5), ev("move", 0.6, 0.6)},
       {"mouse 5 0 100 100", "mouse 1 0 100 100", "mouse 5 0 500 500", "mouse 1 0 500 500",
        "mouse 2 0 500 500", "mouse 6 0 600 600"}},
      {"click", {ev("click", 0.5, 0.25)},
       {"mouse 5 0 500 250", "mouse 1 0 500 250", "mouse 2 0 500 250"}},
      {"rclick", {ev("rclick", 0.5, 0.25)},
       {"mouse 5 0 500 250", "mouse 3 1 500 250", "mouse 4 1 500 250"}},
      {"click without a point", {ev("click")}, {"mouse 5 0 0 0", "mouse 1 0 0 0", "mouse 2 0 0 0"}},
      {"points outside the display", {ev("move", 1.5, -0.2)}, {"mouse 5 0 1500 -200"}},
      {"scroll truncates toward zero",
       {scrollBy(-0.5, 2.9), scrollBy(0, 0.4), scrollBy(2.9, -2.9), scrollBy(0, 0)},
       {"scroll 2 0", "scroll 0 0", "scroll -2 2", "scroll 0 0"}},
      {"scroll beyond 32 bits", {scrollBy(-1e30, 5e9)}, {"scroll 2147483647 -2147483648"}},
      {"scroll posts no move", {ev("down", 0.1, 0.1), scrollBy(0, 1), ev("up", 0.1, 0.1)},
       {"mouse 5 0 100 100", "mouse 1 0 100 100", "scroll 1 0", "mouse 2 0 100 100"}},
      {"key", {keyNamed("enter")}, {"key 36 1", "key 36 0"}},
      {"unknown keys", {keyNamed("Enter"), keyNamed("a"), keyNamed("")}, {}},
      {"key named up is no up event",
       {ev("down", 0.1, 0.1), keyNamed("up"), ev("move", 0.3, 0.3), ev("up", 0.3, 0.3)},
       {"mouse 5 0 100 100", "mouse 1 0 100 100", "key 126 1", "key 126 0", "mouse 6 0 300 300",
        "mouse 2 0 300 300"}},
      {"text", {textOf("h\xC3\xA9")}, {"key 0 1 0068", "key 0 0 0068", "key 0 1 00e9", "key 0 0 00e9"}},
      {"empty text", {textOf("")}, {}},
      {"unknown kinds", {ev("Click"), ev("MOVE"), ev(""), ev("drag"), ev("input")}, {}},
  };
  for (const Case& c : cases) {
    releaseLeft();
    Posted posted;
    for (const Event& m : c.msgs) handle(m, stdoutOutput());
    EXPECT_EQ(posted.events(), c.posted) << c.what;
    EXPECT_TRUE(posted.recorder().faults.empty()) << c.what;
    EXPECT_EQ(posted.recorder().liveEvents(), 0u) << c.what;
  }
}

// leftDown lasts from message to message: a drag left open keeps dragging.
TEST(Dispatch, LeftDownLastsUntilAnUp) {
  releaseLeft();
  { handle(ev("down", 0.1, 0.1), stdoutOutput()); }
  Posted posted;
  handle(ev("move", 0.2, 0.2), stdoutOutput());
  handle(ev("rclick", 0.3, 0.3), stdoutOutput());
  handle(ev("move", 0.4, 0.4), stdoutOutput());
  handle(ev("up", 0.4, 0.4), stdoutOutput());
  handle(ev("move", 0.5, 0.5), stdoutOutput());
  EXPECT_EQ(posted.events(),
            (Events{"mouse 6 0 200 200", "mouse 5 0 300 300", "mouse 3 1 300 300",
                    "mouse 4 1 300 300", "mouse 6 0 400 400", "mouse 2 0 400 400",
                    "mouse 5 0 500 500"}));
}

// Control ending mid-drag releases the button where the pointer last was and
// forgets the drag; with no button held it posts nothing, and the drag is
// forgotten all the same.
TEST(Dispatch, EndOfControlReleasesAHeldButtonAndForgetsTheDrag) {
  struct Case {
    const char* what;
    std::vector<Event> before;
    Events posted;  // by endControl and a move after it
  } cases[] = {
      {"mid-drag", {ev("down", 0.1, 0.1), ev("move", 0.2, 0.2)}, {"mouse 2 0 200 200", "mouse 5 0 300 300"}},
      {"just pressed", {ev("down", 0.1, 0.1)}, {"mouse 2 0 100 100", "mouse 5 0 300 300"}},
      {"a click while dragging let go", {ev("down", 0.1, 0.1), ev("click", 0.2, 0.2)}, {"mouse 5 0 300 300"}},
      {"released", {ev("down", 0.1, 0.1), ev("up", 0.2, 0.2)}, {"mouse 5 0 300 300"}},
      {"a right click", {ev("rclick", 0.1, 0.1)}, {"mouse 5 0 300 300"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    releaseLeft();
    for (const Event& e : c.before) handle(e, stdoutOutput());
    Posted posted;
    endControl();
    endControl();  // a second end finds nothing held
    handle(ev("move", 0.3, 0.3), stdoutOutput());
    EXPECT_EQ(posted.events(), c.posted);
  }
}

// Lines deferred on an Output that writes to a file.
class CapturedOutput {
 public:
  CapturedOutput() : fd_(::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)), out_(fd_) {}
  ~CapturedOutput() { ::close(fd_); }
  Output& out() { return out_; }
  std::string text() { return test::readFile(path()); }

 private:
  const std::string& path() const {
    static const std::string p = dir_ / "out.txt";
    return p;
  }
  inline static test::TempDir dir_;
  int fd_;
  Output out_;
};

TEST(Dispatch, DryRunPrintsEveryInputMessageInsteadOfPosting) {
  Event scroll = scrollBy(1, -3);
  Event text = textOf("a\n\"b\"");
  Event big = ev("move", 0.0625, 1);
  big.Dy = 1000000;
  for (const char* value : {"1", "0", "yes"}) {
    DryRunVar on(std::string{value});
    CapturedOutput captured;
    Posted posted;
    for (const Event& m : {ev("click", 0.5, 0.25), scroll, text, big, ev("Bogus", -0.5, 2), keyNamed("up")}) {
      handle(m, captured.out());
    }
    EXPECT_EQ(captured.text(), "") << "lines are deferred";
    captured.out().flush();
    EXPECT_EQ(captured.text(),
              "input click x=0.500 y=0.250 dy=0 text=\"\" key=\n"
              "input scroll x=0.900 y=0.900 dy=-3 text=\"\" key=\n"
              "input text x=0.000 y=0.000 dy=0 text=\"a\\n\\\"b\\\"\" key=\n"
              "input move x=0.062 y=1.000 dy=1e+06 text=\"\" key=\n"
              "input Bogus x=-0.500 y=2.000 dy=0 text=\"\" key=\n"
              "input key x=0.000 y=0.000 dy=0 text=\"\" key=up\n")
        << value;
    EXPECT_TRUE(posted.recorder().calls.empty()) << value;
  }
}

TEST(Dispatch, EmptyDryRunVariableInjects) {
  for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    DryRunVar var(value);
    CapturedOutput captured;
    Posted posted;
    handle(keyNamed("tab"), captured.out());
    captured.out().flush();
    EXPECT_EQ(captured.text(), "");
    EXPECT_EQ(posted.events(), (Events{"key 48 1", "key 48 0"}));
  }
}

// The variable is read on every call, and dry run leaves leftDown alone.
TEST(Dispatch, DryRunIsReadAnewAndKeepsLeftDown) {
  releaseLeft();
  CapturedOutput captured;
  Posted posted;
  handle(ev("down", 0.1, 0.1), captured.out());
  {
    DryRunVar on(std::string("1"));
    handle(ev("up", 0.2, 0.2), captured.out());
  }
  handle(ev("move", 0.3, 0.3), captured.out());
  captured.out().flush();
  EXPECT_EQ(captured.text(), "input up x=0.200 y=0.200 dy=0 text=\"\" key=\n");
  EXPECT_EQ(posted.events(),
            (Events{"mouse 5 0 100 100", "mouse 1 0 100 100", "mouse 6 0 300 300"}));
  releaseLeft();
}

// A mode read once by the caller decides, whatever the variable says now.
TEST(Dispatch, AModeGivenByTheCallerWinsOverTheVariable) {
  {
    DryRunVar on(std::string("1"));
    EXPECT_EQ(modeNow(), Mode::dryRun);
    CapturedOutput captured;
    Posted posted;
    handle(keyNamed("tab"), captured.out(), Mode::inject);
    captured.out().flush();
    EXPECT_EQ(captured.text(), "");
    EXPECT_EQ(posted.events(), (Events{"key 48 1", "key 48 0"}));
  }
  DryRunVar off(std::nullopt);
  EXPECT_EQ(modeNow(), Mode::inject);
  CapturedOutput captured;
  Posted posted;
  handle(keyNamed("tab"), captured.out(), Mode::dryRun);
  captured.out().flush();
  EXPECT_EQ(captured.text(), "input key x=0.000 y=0.000 dy=0 text=\"\" key=tab\n");
  EXPECT_TRUE(posted.recorder().calls.empty());
}

}  // namespace
}  // namespace tovana::input
