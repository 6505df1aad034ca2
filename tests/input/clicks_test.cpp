// Double and triple clicks: the click counter.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "input/clicks.h"

namespace tovana::input {
namespace {

using std::chrono::milliseconds;

struct PressAt {
  Button button;
  double x, y;
  int ms;  // since the first press
  int64_t state;
};

TEST(Clicks, CounterCountsPressesOfOneSeries) {
  const Seconds interval{0.5};
  struct Case {
    const char* what;
    std::vector<PressAt> presses;
  } cases[] = {
      {"single", {{Button::left, 100, 100, 0, 1}}},
      {"double", {{Button::left, 100, 100, 0, 1}, {Button::left, 100, 100, 300, 2}}},
      {"triple, each within the interval of the one before",
       {{Button::left, 100, 100, 0, 1}, {Button::left, 100, 100, 400, 2},
        {Button::left, 100, 100, 800, 3}}},
      {"fourth counts on", {{Button::left, 9, 9, 0, 1}, {Button::left, 9, 9, 100, 2},
                            {Button::left, 9, 9, 200, 3}, {Button::left, 9, 9, 300, 4}}},
      {"at the interval", {{Button::left, 100, 100, 0, 1}, {Button::left, 100, 100, 500, 2}}},
      {"too late", {{Button::left, 100, 100, 0, 1}, {Button::left, 100, 100, 501, 1}}},
      {"too late, then a double from there",
       {{Button::left, 100, 100, 0, 1}, {Button::left, 100, 100, 600, 1},
        {Button::left, 100, 100, 700, 2}}},
      {"5 points away", {{Button::left, 100, 100, 0, 1}, {Button::left, 103, 104, 100, 2}}},
      {"too far", {{Button::left, 100, 100, 0, 1}, {Button::left, 105, 101, 100, 1}}},
      {"a right click after a left one",
       {{Button::left, 100, 100, 0, 1}, {Button::right, 100, 100, 100, 1}}},
      {"a right double click", {{Button::right, 100, 100, 0, 1}, {Button::right, 100, 100, 100, 2}}},
      {"a left click after a right one ends its series",
       {{Button::left, 1, 1, 0, 1}, {Button::right, 1, 1, 100, 1}, {Button::left, 1, 1, 200, 1}}},
      {"clock going back", {{Button::left, 100, 100, 100, 1}, {Button::left, 100, 100, 0, 1}}},
  };
  for (const Case& c : cases) {
    ClickCounter counter;
    const ClickTime start{std::chrono::hours(1)};
    std::vector<int64_t> got, want;
    for (const PressAt& p : c.presses) {
      got.push_back(counter.press(p.button, p.x, p.y, start + milliseconds(p.ms), interval));
      want.push_back(p.state);
      EXPECT_EQ(counter.release(p.button), p.state) << c.what;
    }
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST(Clicks, ReleaseCarriesItsButtonsLastPress) {
  ClickCounter counter;
  EXPECT_EQ(counter.release(Button::left), 1) << "no press yet";
  const ClickTime t{std::chrono::hours(1)};
  counter.press(Button::left, 0, 0, t, Seconds{0.5});
  counter.press(Button::left, 0, 0, t + milliseconds(100), Seconds{0.5});
  EXPECT_EQ(counter.release(Button::left), 2);
  EXPECT_EQ(counter.release(Button::right), 1);
}

}  // namespace
}  // namespace tovana::input
