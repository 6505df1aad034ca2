// Double and triple clicks: the click state on the events through the
// stand-in.

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "input/clicks.h"
#include "input/input.h"
#include "input/primitives.h"
#include "input/standin.h"

namespace tovana::input {
namespace {

using std::chrono::milliseconds;

using Lines = std::vector<std::string>;

// A clock the test moves; the counter's series from earlier tests are far
// behind it.
class ClickEvents : public ::testing::Test {
 protected:
  static inline ClickTime now{};
  static ClickTime fakeNow() { return now; }

  void SetUp() override {
    saved_ = clickNow;
    clickNow = fakeNow;
    now += std::chrono::hours(1);
    standin::setDisplay({0, 0, 1000, 500});
  }
  void TearDown() override { clickNow = saved_; }

  // A press and a release of the button at the point, ms after the last one.
  void click(Button button, double x, double y, int ms) {
    now += milliseconds(ms);
    mouseButton(button, input::Press::down, x, y);
    mouseButton(button, input::Press::up, x, y);
  }

  standin::Recorder rec;  // after the display is saved, before it is set

 private:
  ClickTime (*saved_)() = nullptr;
};

// The lines of a press and release with ids from first, with their state.
Lines clickLines(int first, int down, int up, const std::string& at, int button, int state) {
  Lines out;
  for (int i = 0; i < 2; ++i) {
    const std::string id = std::to_string(first + i);
    out.push_back("create " + id + " mouse " + std::to_string(i == 0 ? down : up) + " " + at + " " +
                  std::to_string(button));
    if (state > 1) out.push_back("field " + id + " 1 " + std::to_string(state));
    out.push_back("post " + id + " 0");
    out.push_back("release " + id);
  }
  return out;
}

Lines joined(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(ClickEvents, DoubleAndTripleClicksCarryTheClickState) {
  click(Button::left, 0.5, 0.5, 0);
  click(Button::left, 0.5, 0.5, 200);
  click(Button::left, 0.502, 0.5, 200);  // 2 points to the right
  EXPECT_EQ(rec.lines(), joined({clickLines(1, 1, 2, "500.000 250.000", 0, 1),
                                 clickLines(3, 1, 2, "500.000 250.000", 0, 2),
                                 clickLines(5, 1, 2, "502.000 250.000", 0, 3)}));
  EXPECT_TRUE(rec.faults.empty());
  EXPECT_EQ(rec.liveEvents(), 0u);
}

TEST_F(ClickEvents, LateFarOrOtherButtonClicksStaySingle) {
  click(Button::left, 0.5, 0.5, 0);
  click(Button::left, 0.5, 0.5, 600);    // too late for the stand-in's 0.5 s
  click(Button::left, 0.506, 0.5, 100);  // 6 points away
  click(Button::right, 0.506, 0.5, 100); // other button
  click(Button::right, 0.506, 0.5, 100); // a right double click
  EXPECT_EQ(rec.lines(), joined({clickLines(1, 1, 2, "500.000 250.000", 0, 1),
                                 clickLines(3, 1, 2, "500.000 250.000", 0, 1),
                                 clickLines(5, 1, 2, "506.000 250.000", 0, 1),
                                 clickLines(7, 3, 4, "506.000 250.000", 1, 1),
                                 clickLines(9, 3, 4, "506.000 250.000", 1, 2)}));
}

TEST_F(ClickEvents, MovesAndThePrimitiveSetNoClickState) {
  click(Button::left, 0.5, 0.5, 0);
  now += milliseconds(100);
  mouseMove(0.5, 0.5, false);
  mouse(0.5, 0.5, 1, 0);  // the primitive alone counts nothing
  const Lines lines = rec.lines();
  for (const std::string& line : lines) EXPECT_NE(line.rfind("field", 0), 0u) << line;
  EXPECT_EQ(lines.size(), 12u);
}

}  // namespace
}  // namespace tovana::input
