#include "control/message.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include <fmt/format.h>

namespace tovana::control {
namespace {

std::optional<Msg> decode(std::string_view text) {
  Msg msg;
  if (!decodeMsg(text, msg)) return std::nullopt;
  return msg;
}

TEST(DecodeMsg, ReadsEveryField) {
  auto msg = decode(
      R"({"type":"input","ev":"scroll","x":0.5,"y":-0.25,"dx":3,"dy":-2e0,)"
      R"("text":"héllo","key":"enter","name":"Ana","reason":"done"})");
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->Type, "input");
  EXPECT_EQ(msg->Ev, "scroll");
  EXPECT_EQ(msg->X, 0.5);
  EXPECT_EQ(msg->Y, -0.25);
  EXPECT_EQ(msg->Dx, 3);
  EXPECT_EQ(msg->Dy, -2);
  EXPECT_EQ(msg->Text, "héllo");
  EXPECT_EQ(msg->Key, "enter");
  EXPECT_EQ(msg->Name, "Ana");
  EXPECT_EQ(msg->Reason, "done");
}

TEST(DecodeMsg, AcceptsTheWaysAStandardReaderDoes) {
  struct Case {
    const char* name;
    const char* json;
    std::string type;
    double x;
    std::string text;
  };
  const Case cases[] = {
      {"keys in any case", R"({"TYPE":"input","X":0.75,"TeXt":"a"})", "input", 0.75, "a"},
      {"absent keys stay empty", R"({})", "", 0, ""},
      {"unknown keys ignored", R"({"type":"input","extra":1,"more":"x"})", "input", 0, ""},
      {"unknown nested values skipped",
       R"({"meta":{"x":"no","type":5,"deep":[1,{"text":false}]},"x":1,"list":[[],{}]})", "", 1, ""},
      {"last duplicate wins", R"({"x":1,"X":2,"type":"a","Type":"b"})", "b", 2, ""},
      {"null leaves a field as it is", R"({"type":null,"x":null,"text":"t","text":null})", "", 0,
       "t"},
      {"integers and exponents", R"({"x":-3E2})", "", -300, ""},
      {"large integer", R"({"x":18446744073709551615})", "", 18446744073709551615.0, ""},
      {"escapes", R"({"text":"a\"b\\c\u00e9\n\ud83d\ude00"})", "", 0,
       "a\"b\\c\xc3\xa9\n\xf0\x9f\x98\x80"},
      {"escaped key", R"({"t\u0079pe":"input"})", "input", 0, ""},
      {"white space around", " \t\r\n{ \"type\" : \"input\" } \n", "input", 0, ""},
      {"invalid UTF-8 replaced", "{\"text\":\"a\xff" "b\xc3\"}", "", 0,
       "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
      {"invalid UTF-8 in an unknown key", "{\"\xfe\":1,\"type\":\"t\"}", "t", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = decode(c.json);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->Type, c.type);
    EXPECT_EQ(msg->X, c.x);
    EXPECT_EQ(msg->Text, c.text);
  }
}

TEST(DecodeMsg, SkipsWholeMessagesThatDoNotFit) {
  const char* cases[] = {
      "",
      "   ",
      "not json",
      R"([{"type":"input"}])",
      R"("input")",
      "42",
      "null",
      "true",
      R"({"type":"input")",
      R"({"type":"input"} {})",
      R"({"type":"input"}x)",
      R"({"type":"input",})",
      R"({"type":5})",
      R"({"type":true})",
      R"({"type":{}})",
      R"({"type":["input"]})",
      R"({"x":"0.5"})",
      R"({"X":"0.5"})",
      R"({"x":true})",
      R"({"x":[1]})",
      R"({"x":{"v":1}})",
      R"({"dx":"1"})",
      R"({"reason":0})",
      R"({"x":1e400})",
      R"({"type":"input","x":"bad","ev":"move"})",
      R"({"x":1,"x":"late wrong type"})",
      R"({"type":"a" /* comment */})",
      R"({'type':'input'})",
      R"({"type":"\x"})",
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(decode(json));
  }
}

// Equal down to the sign of a zero.
void expectSameDouble(double got, double want) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
      << fmt::format("got {} want {}", got, want);
}

TEST(DecodeMsg, NumbersReadCorrectlyRounded) {
  struct Case {
    const char* text;
    double want;
  };
  // The wanted values are the compiler's own, correctly rounded readings.
  const Case cases[] = {
      {"0.9692708333333333", 0.9692708333333333},
      {"7.7521195807819255e+06", 7.7521195807819255e+06},
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},  // the largest subnormal
      {"2.2250738585072014e-308", 0x1p-1022},
      {"5e-324", 0x0.0000000000001p-1022},
      {"2.4703282292062328e-324", 0x0.0000000000001p-1022},  // just above half the least
      {"2.4703282292062327e-324", 0.0},                      // just below it
      {"1.7976931348623157e308", 0x1.fffffffffffffp+1023},
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},  // a tie, to even
      {"18446744073709551616", 18446744073709551616.0},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0e400", 0.0},
      {"0e-400", 0.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"-0", -0.0},
      {"-0.0", -0.0},
      {"0", 0.0},
      {"1E-99999999999999999999", 0.0},  // an exponent the parser itself cannot hold
      {"-0e99999999999999999999", -0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto msg = decode(fmt::format(R"({{"type":"input","x":{},"dy":{}}})", c.text, c.text));
    ASSERT_TRUE(msg);
    expectSameDouble(msg->X, c.want);
    expectSameDouble(msg->Dy, c.want);
    EXPECT_EQ(msg->Type, "input");
  }
  // Beyond the double range: a value of the wrong type, so the message is skipped.
  for (const char* text : {"1e400", "-1e400", "1.8e308", "1e99999999999999999999",
                           "123456789e99999999999999999990"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode(fmt::format(R"({{"type":"input","x":{}}})", text)));
    // Where nothing reads it, it is skipped like any other value.
    EXPECT_TRUE(decode(fmt::format(R"({{"type":"input","other":[{}]}})", text)));
  }
}

TEST(DecodeMsg, RandomDoublesReadBackExactly) {
  const std::uint64_t seed = 20261216;
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  Msg msg;
  for (int i = 0; i < 100000; ++i) {
    // Positions on the display, and doubles of every magnitude.
    double want = fraction(random);
    if (i % 2) {
      want = std::bit_cast<double>(random());
      if (!std::isfinite(want)) continue;
    }
    // The shortest text that reads back exactly, and the 17-digit form.
    for (const std::string& text : {fmt::format("{}", want), fmt::format("{:.16e}", want)}) {
      reset(msg);
      ASSERT_TRUE(decodeMsg(R"({"x":)" + text + "}", msg)) << text;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(msg.X), std::bit_cast<std::uint64_t>(want)) << text;
    }
  }
}

TEST(DecodeMsg, ResetClearsForTheNextMessage) {
  Msg msg;
  ASSERT_TRUE(decodeMsg(R"({"type":"control-hello","name":"Ana","x":1})", msg));
  reset(msg);
  ASSERT_TRUE(decodeMsg(R"({"type":"input"})", msg));
  EXPECT_EQ(msg.Type, "input");
  EXPECT_EQ(msg.Name, "");
  EXPECT_EQ(msg.X, 0);
  // A failed message leaves no state behind for the one after it.
  reset(msg);
  EXPECT_FALSE(decodeMsg(R"({"text":"abc)", msg));
  reset(msg);
  ASSERT_TRUE(decodeMsg(R"({"text":"z"})", msg));
  EXPECT_EQ(msg.Text, "z");
}

TEST(DecodeMsg, LongStringsArrivingInParts) {
  std::string text(100000, 'q');
  text += "\\u00e9";
  Msg msg;
  ASSERT_TRUE(decodeMsg(R"({"text":")" + text + R"(","type":"input"})", msg));
  EXPECT_EQ(msg.Text, std::string(100000, 'q') + "\xc3\xa9");
  EXPECT_EQ(msg.Type, "input");
}

}  // namespace
}  // namespace tovana::control
