// The input layer against the recording stand-in: which calls, with which
// numbers, in which order.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "input/backend.h"
#include "input/input.h"
#include "input/primitives.h"
#include "input/standin.h"
#include "support/temp_dir.h"

namespace tovana::input {
namespace {

using standin::Op;
using standin::Recorder;
using Lines = std::vector<std::string>;

// The lines of one typed character: key-down created, filled, posted and
// released, then the same for the key-up. firstId is the key-down's id.
Lines typedChar(int firstId, const std::string& units) {
  const std::string down = std::to_string(firstId), up = std::to_string(firstId + 1);
  return {"create " + down + " key 0 1", "unicode " + down + " " + units, "post " + down + " 0",
          "release " + down,            "create " + up + " key 0 0",       "unicode " + up + " " + units,
          "post " + up + " 0",          "release " + up};
}

Lines typedChars(const std::vector<std::string>& chars) {
  Lines out;
  int id = 1;
  for (const std::string& units : chars) {
    Lines one = typedChar(id, units);
    out.insert(out.end(), one.begin(), one.end());
    id += 2;
  }
  return out;
}

TEST(InputLayer, MouseMapsNormalisedPointsOntoTheMainDisplay) {
  struct Case {
    standin::Display display;
    double x, y;
    double px, py;
  } cases[] = {
      {{0, 0, 1440, 900}, 0.5, 0.25, 720, 225},
      {{0, 0, 1440, 900}, 0, 0, 0, 0},
      {{0, 0, 1440, 900}, 1, 1, 1440, 900},       // just past the last point
      {{0, 0, 1440, 900}, -0.1, 0, -144, 0},      // outside, not clamped
      {{0, 0, 1440, 900}, 1.5, -0.2, 2160, -180},
      {{100, -50, 800, 600}, 0.5, 0.5, 500, 250},  // origin added after scaling
      {{-1920, 0, 1920, 1080}, 0.25, 1, -1440, 1080},
  };
  for (const Case& c : cases) {
    Recorder rec;
    standin::setDisplay(c.display);
    mouse(c.x, c.y, 5, 0);
    ASSERT_EQ(rec.calls.size(), 5u);
    const standin::Call& created = rec.calls[2];
    ASSERT_EQ(created.op, Op::createMouse);
    EXPECT_EQ(created.x, c.px) << c.x << "," << c.y;
    EXPECT_EQ(created.y, c.py) << c.x << "," << c.y;
  }
}

TEST(InputLayer, MouseAsksForTheDisplayOnEveryEvent) {
  Recorder rec;
  standin::setDisplay({0, 0, 1000, 500});
  mouse(0.5, 0.5, 5, 0);
  standin::setDisplay({0, 0, 2000, 1000});  // resolution changed
  mouse(0.5, 0.5, 5, 0);
  std::vector<Op> ops;
  for (const auto& c : rec.calls) ops.push_back(c.op);
  const std::vector<Op> once = {Op::mainDisplay, Op::displayBounds, Op::createMouse, Op::post,
                                Op::release};
  std::vector<Op> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(ops, twice);
  EXPECT_EQ(rec.lines(), (Lines{"create 1 mouse 5 500.000 250.000 0", "post 1 0", "release 1",
                                "create 2 mouse 5 1000.000 500.000 0", "post 2 0", "release 2"}));
}

TEST(InputLayer, MouseOperationsChooseTypeAndButton) {
  struct Case {
    void (*post)();
    uint32_t type, button;
  } cases[] = {
      {[] { mouseMove(0.5, 0.25, false); }, 5, 0},
      {[] { mouseMove(0.5, 0.25, true); }, 6, 0},
      {[] { mouseButton(Button::left, Press::down, 0.5, 0.25); }, 1, 0},
      {[] { mouseButton(Button::left, Press::up, 0.5, 0.25); }, 2, 0},
      {[] { mouseButton(Button::right, Press::down, 0.5, 0.25); }, 3, 1},
      {[] { mouseButton(Button::right, Press::up, 0.5, 0.25); }, 4, 1},
  };
  for (const Case& c : cases) {
    Recorder rec;
    standin::setDisplay({0, 0, 1440, 900});
    c.post();
    const std::string created = "create 1 mouse " + std::to_string(c.type) + " 720.000 225.000 " +
                                std::to_string(c.button);
    EXPECT_EQ(rec.lines(), (Lines{created, "post 1 0", "release 1"}));
  }
}

TEST(InputLayer, ScrollPutsVerticalOnTheFirstWheelInLines) {
  struct Case {
    int64_t dx, dy;
    std::string created;
  } cases[] = {
      {0, 3, "create 1 scroll 1 2 3 0"},
      {-2, 0, "create 1 scroll 1 2 0 -2"},
      {0, 0, "create 1 scroll 1 2 0 0"},  // posted all the same
      {5, -7, "create 1 scroll 1 2 -7 5"},
      {0, int64_t{1} << 40, "create 1 scroll 1 2 2147483647 0"},  // clamped to 32 bits
      {INT64_MIN, 0, "create 1 scroll 1 2 0 -2147483648"},
  };
  for (const Case& c : cases) {
    Recorder rec;
    scroll(c.dx, c.dy);
    EXPECT_EQ(rec.lines(), (Lines{c.created, "post 1 0", "release 1"}));
  }
}

TEST(InputLayer, KeyCreatesBothEventsBeforePostingEither) {
  Recorder rec;
  pressKey("enter");
  EXPECT_EQ(rec.lines(), (Lines{"create 1 key 36 1", "create 2 key 36 0", "post 1 0", "post 2 0",
                                "release 1", "release 2"}));
}

TEST(InputLayer, KeyTakesTheLow16BitsOfTheCode) {
  Recorder rec;
  key(0x10000 + 126);
  ASSERT_FALSE(rec.lines().empty());
  EXPECT_EQ(rec.lines()[0], "create 1 key 126 1");
}

TEST(InputLayer, KeyTableHasExactlyTheFourteenKeys) {
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"enter", 36}, {"backspace", 51}, {"tab", 48},   {"escape", 53},   {"delete", 117},
      {"left", 123}, {"right", 124},    {"down", 125}, {"up", 126},      {"home", 115},
      {"end", 119},  {"pageup", 116},   {"pagedown", 121}, {"space", 49}};
  ASSERT_EQ(keyCodes.size(), expected.size());
  for (const auto& [name, code] : expected) {
    EXPECT_EQ(keyCode(name), code) << name;
    Recorder rec;
    pressKey(name);
    ASSERT_EQ(rec.lines().size(), 6u) << name;
    EXPECT_EQ(rec.lines()[0], "create 1 key " + std::to_string(code) + " 1");
  }
}

TEST(InputLayer, UnknownKeyNamesPostNothing) {
  for (const char* name : {"Enter", "ENTER", "a", "", "enter ", "f1", "shift", "pgup"}) {
    Recorder rec;
    pressKey(name);
    EXPECT_TRUE(rec.calls.empty()) << '"' << name << '"';
  }
}

TEST(InputLayer, TypeTextPostsOnePairPerCharacter) {
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {"a", {"create 1 key 0 1", "unicode 1 0061", "post 1 0", "release 1", "create 2 key 0 0",
             "unicode 2 0061", "post 2 0", "release 2"}},
      {"a\xC3\xA9", typedChars({"0061", "00e9"})},              // a, precomposed é
      {"\xF0\x9F\x98\x80", typedChars({"d83d de00"})},          // U+1F600: a surrogate pair
      {"e\xCC\x81", typedChars({"0065", "0301"})},              // e + combining acute
      {"\xFF", typedChars({"fffd"})},
      {"\xE2\x82", typedChars({"fffd", "fffd"})},               // truncated: one byte at a time
      {"\xE2\x82x", typedChars({"fffd", "fffd", "0078"})},
      {"\xEF\xBF\xBD", typedChars({"fffd"})},                   // a real U+FFFD
      {"\xF4\x8F\xBF\xBF", typedChars({"dbff dfff"})},          // U+10FFFF
      {"", {}},
  };
  for (const Case& c : cases) {
    Recorder rec;
    typeText(c.text);
    EXPECT_EQ(rec.lines(), c.lines) << c.text;
    EXPECT_TRUE(rec.faults.empty());
    EXPECT_EQ(rec.liveEvents(), 0u);
  }
}

TEST(InputLayer, TrustedAsksWithThePromptAndReleasesTheOptions) {
  for (bool answer : {true, false}) {
    Recorder rec;
    standin::setTrusted(answer);
    EXPECT_EQ(trusted(), answer ? 1 : 0);
    std::vector<Op> ops;
    for (const auto& c : rec.calls) ops.push_back(c.op);
    EXPECT_EQ(ops, (std::vector<Op>{Op::createOptions, Op::askTrusted, Op::releaseOptions}));
    EXPECT_TRUE(rec.calls[0].prompt);
    EXPECT_EQ(rec.lines(), (Lines{std::string("trusted prompt=1 answer=") + (answer ? "1" : "0")}));
    EXPECT_EQ(coreGraphics.ready(), answer);
  }
}

// Creation may fail (the stand-in shows a failed one with id 0): what was not
// created is neither filled, posted nor released, and what was created is
// released.
TEST(InputLayer, FailedCreationPostsNothingThatDoesNotExist) {
  struct Case {
    const char* what;
    void (*post)();
    std::set<uint32_t> fail;
    Lines lines;
  } cases[] = {
      {"mouse", [] { mouseMove(0, 0, false); }, {1}, {"create 0 mouse 5 0.000 0.000 0"}},
      {"scroll", [] { scroll(0, 1); }, {1}, {"create 0 scroll 1 2 1 0"}},
      {"key-down", [] { pressKey("tab"); }, {1},
       {"create 0 key 48 1", "create 1 key 48 0", "release 1"}},
      {"key-up", [] { pressKey("tab"); }, {2},
       {"create 1 key 48 1", "create 0 key 48 0", "release 1"}},
      {"char key-down", [] { typeText("a"); }, {1},
       {"create 0 key 0 1", "create 1 key 0 0", "unicode 1 0061", "post 1 0", "release 1"}},
  };
  for (const Case& c : cases) {
    Recorder rec;
    rec.failCreate = c.fail;
    c.post();
    EXPECT_EQ(rec.lines(), c.lines) << c.what;
    EXPECT_TRUE(rec.faults.empty()) << c.what << ": " << rec.faults.front();
    EXPECT_EQ(rec.liveEvents(), 0u) << c.what;
  }
}

TEST(InputLayer, TraceFileHasOneLinePerCallAppended) {
  test::TempDir dir;
  const std::string path = dir / "events.txt";
  test::writeFile(path, "earlier\n");
  {
    Recorder rec;  // ids from 1
    standin::setDisplay({10, 20, 1000, 500});
    ASSERT_TRUE(standin::traceTo(path));
    mouseMove(0.5, 0.5, true);
    pressKey("up");
    typeText("\xF0\x9F\x98\x80");
    scroll(-1, 2);
    EXPECT_TRUE(coreGraphics.ready());
    standin::traceTo("");
  }
  EXPECT_EQ(test::readFile(path),
            "earlier\n"
            "create 1 mouse 6 510.000 270.000 0\npost 1 0\nrelease 1\n"
            "create 2 key 126 1\ncreate 3 key 126 0\npost 2 0\npost 3 0\nrelease 2\nrelease 3\n"
            "create 4 key 0 1\nunicode 4 d83d de00\npost 4 0\nrelease 4\n"
            "create 5 key 0 0\nunicode 5 d83d de00\npost 5 0\nrelease 5\n"
            "create 6 scroll 1 2 2 -1\npost 6 0\nrelease 6\n"
            "trusted prompt=1 answer=1\n");
}

TEST(InputLayer, TraceLinePrintsPointsWithThreeDecimals) {
  standin::Call call{.op = Op::createMouse, .id = 7, .type = 1, .button = 0, .x = 0.0625,
                     .y = -1e20};
  EXPECT_EQ(standin::traceLine(call), "create 7 mouse 1 0.062 -100000000000000000000.000 0");
  call.x = 1e300;  // longer than a line usually is
  EXPECT_EQ(standin::traceLine(call),
            "create 7 mouse 1 "
            "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371"
            "375080447864043704443832883878176942523235360430575644792184786706982848387200926575803"
            "737830233794788090059368953234970799945081119038967640880074652742780142494579258788820"
            "056842838115669472196386865459400540160.000 -100000000000000000000.000 0");
}

TEST(InputLayer, DisplaySettingParses) {
  struct Case {
    const char* text;
    bool ok;
    standin::Display d;
  } cases[] = {
      {"1440x900+0+0", true, {0, 0, 1440, 900}},
      {"1920x1080", true, {0, 0, 1920, 1080}},
      {"800x600-100+50", true, {-100, 50, 800, 600}},
      {"2560x1440+1440-200", true, {1440, -200, 2560, 1440}},
      {"1512.5x982+0+0", true, {0, 0, 1512.5, 982}},
      {"", false, {}},
      {"x900", false, {}},
      {"1440x", false, {}},
      {"1440*900", false, {}},
      {"0x900", false, {}},
      {"-1440x900", false, {}},
      {"1440x900+0", false, {}},
      {"1440x900+0+0px", false, {}},
      {"1440x900+-5+0", false, {}},
  };
  for (const Case& c : cases) {
    auto d = standin::parseDisplay(c.text);
    ASSERT_EQ(d.has_value(), c.ok) << c.text;
    if (!d) continue;
    EXPECT_EQ(d->x, c.d.x) << c.text;
    EXPECT_EQ(d->y, c.d.y) << c.text;
    EXPECT_EQ(d->width, c.d.width) << c.text;
    EXPECT_EQ(d->height, c.d.height) << c.text;
  }
}

}  // namespace
}  // namespace tovana::input
