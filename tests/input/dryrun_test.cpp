// The conversions of the dry-run line.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "input/dryrun.h"
#include "input/unicode_printable.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace tovana::input {
namespace {

std::string fixed3(double v) {
  std::string s;
  appendFixed3(s, v);
  return s;
}
std::string shortest(double v) {
  std::string s;
  appendShortest(s, v);
  return s;
}
std::string quote(std::string_view text) {
  std::string s;
  appendQuoted(s, text);
  return s;
}

TEST(DryRunFormat, Fixed3RoundsTheExactValueTiesToEven) {
  struct Case {
    double v;
    const char* out;
  } cases[] = {
      {0, "0.000"},
      {-0.0, "-0.000"},
      {0.5, "0.500"},
      {1, "1.000"},
      {0.0625, "0.062"},   // exact tie, down to even
      {0.1875, "0.188"},   // exact tie, up to even
      {0.5625, "0.562"},
      {2.0625, "2.062"},
      {-0.0625, "-0.062"},
      {-0.4375, "-0.438"},
      {0.0005, "0.001"},   // not a tie: the double lies just above
      {1.0005, "1.000"},   // the double lies just below
      {0.9995, "1.000"},   // carries into the integer part
      {-0.0004, "-0.000"},
      {1e-300, "0.000"},
      {123456789.0625, "123456789.062"},
      {1e21, "1000000000000000000000.000"},
      {-1.5e15, "-1500000000000000.000"},
      {1.7976931348623157e308, nullptr},  // the longest: checked by length below
  };
  for (const Case& c : cases) {
    if (c.out) {
      EXPECT_EQ(fixed3(c.v), c.out) << c.v;
    }
  }
  EXPECT_EQ(fixed3(1.7976931348623157e308).size(), 309u + 4u);
}

// The C library's printf rounds the exact binary value with ties to even;
// the result must agree for any double, ties included.
TEST(DryRunFormat, Fixed3AgreesWithPrintfOnRandomDoubles) {
  std::mt19937_64 rng(42);
  char buf[400];
  for (int i = 0; i < 200000; ++i) {
    double v;
    switch (i % 3) {
      case 0:  // many exact ties: multiples of 1/16000
        v = static_cast<double>(static_cast<int64_t>(rng() % 40000000) - 20000000) / 16000.0;
        break;
      case 1: {
        uint64_t bits = rng();
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        break;
      }
      default:
        v = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 70));
        break;
    }
    std::snprintf(buf, sizeof buf, "%.3f", v);
    ASSERT_EQ(fixed3(v), buf) << std::hexfloat << v;
  }
}

TEST(DryRunFormat, ShortestUsesPlainNotationFromMinus4To5) {
  struct Case {
    double v;
    const char* out;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {-3, "-3"},
      {0.5, "0.5"},
      {12, "12"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456, "123456"},
      {999999, "999999"},
      {100000.5, "100000.5"},
      {123456.7, "123456.7"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00009, "9e-05"},
      {1e6, "1e+06"},
      {1000000, "1e+06"},
      {1.5e-5, "1.5e-05"},
      {1234567, "1.234567e+06"},
      {-1234567.5, "-1.2345675e+06"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortest(c.v), c.out) << c.out;
}

TEST(DryRunFormat, ShortestReadsBackAsTheSameDouble) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) {
    double v;
    if (i % 2) {
      uint64_t bits = rng();
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) continue;
    } else {
      v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 90) - 70);
    }
    const std::string s = shortest(v);
    const double back = std::strtod(s.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << s;
  }
}

TEST(DryRunFormat, QuotedEscapesLikeAGoString) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"hello world", R"("hello world")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"\xFF", R"("\xff")"},                              // invalid byte
      {"\xE2\x82", R"("\xe2\x82")"},                      // truncated sequence
      {"\xC0\xAF", R"("\xc0\xaf")"},                      // overlong
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},              // encoded surrogate
      {"\xC2\x80", R"("\u0080")"},                        // C1 control
      {"\xC2\xA0", R"("\u00a0")"},                        // no-break space (Zs)
      {"\xC2\xAD", R"("\u00ad")"},                        // soft hyphen (Cf)
      {"\xE2\x80\xA8", R"("\u2028")"},                    // line separator
      {"\xEE\x80\x80", R"("\ue000")"},                    // private use
      {"\xEF\xBB\xBF", R"("\ufeff")"},                    // byte order mark (Cf)
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},            // language tag (Cf)
      {"\xF4\x8F\xBF\xBD", R"("\U0010fffd")"},            // plane 16 private use
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},       // U+1F600 kept
      {"e\xCC\x81", "\"e\xCC\x81\""},                     // combining mark kept
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},               // a valid U+FFFD kept
      {"caf\xC3\xA9 \xE4\xB8\xAD", "\"caf\xC3\xA9 \xE4\xB8\xAD\""},
      {"a\nb\"c", R"("a\nb\"c")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.out;
}

TEST(DryRunFormat, PrintableComesFromTheUnicodeData) {
  struct Case {
    char32_t ch;
    bool printable;
  } cases[] = {
      {U' ', true},      {U'~', true},      {0x7F, false},    {0x1F, false},
      {0xA0, false},     {0xA1, true},      {0xAD, false},    {0x0301, true},  // Mn
      {0x0378, false},   // unassigned
      {0x2028, false},   {0x3000, false},   {0xE000, false},  {0xFFFD, true},
      {0x4E00, true},    {0x9FFF, true},    // CJK range rows, First and Last
      {0xAC00, true},    {0xD7A3, true},    {0xD7A4, false},  // Hangul range end
      {0x20000, true},   {0x323AF, true},   {0x323B0, false},
      {0x1F600, true},   {0x10FFFD, false}, {0x10FFFF, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPrintable(c.ch), c.printable) << std::hex << static_cast<uint32_t>(c.ch);
  }
  EXPECT_STREQ(kUnicodeVersion, "15.0.0");
}

// The committed table is what the script makes of the installed data.
TEST(DryRunFormat, PrintableTableIsUpToDate) {
  const std::string data = "/usr/share/unicode/UnicodeData.txt";
  if (!test::exists(data)) GTEST_SKIP() << "no " << data;
  test::TempDir dir;
  const std::string out = dir / "table.cpp";
  const std::string script = std::string(TOVANA_SOURCE_DIR) + "/scripts/gen_unicode_printable.py";
  auto run = test::runProgram("/usr/bin/env", {"python3", script, "--data", data, "--out", out},
                              {}, "");
  if (run.exitCode == 127) GTEST_SKIP() << "no python3";
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test::readFile(out),
            test::readFile(std::string(TOVANA_SOURCE_DIR) + "/src/input/unicode_printable.cpp"));
}

TEST(DryRunFormat, InputLineFillsTheFieldsInOrder) {
  Event click;
  click.Ev = "click";
  click.X = 0.5;
  click.Y = 0.25;
  Event text;
  text.Ev = "text";
  text.Text = "line\n\"quoted\"";
  text.Dx = 4;  // never printed
  Event scroll;
  scroll.Ev = "scroll";
  scroll.Dy = -3;
  scroll.Dx = 1;
  Event key;
  key.Ev = "key";
  key.Key = "enter";
  key.X = -0.2;
  key.Y = 1.5;
  key.Dy = 1000000;
  // What a TV sends that could drive the terminal: a key's name with a
  // title and a colour, a text turned around.
  Event escapes;
  escapes.Ev = "key";
  escapes.Key = "\x1b]0;t\x07\x1b[31menter\u202e";
  escapes.Text = "a\u202eb\x1b";
  struct Case {
    const Event& msg;
    std::string line;
  } cases[] = {
      {Event{}, R"(input  x=0.000 y=0.000 dy=0 text="" key=)"},
      {escapes,
       "input key x=0.000 y=0.000 dy=0 text=\"a\\u202eb\\x1b\" key=\xEF\xBF\xBD]0;t"
       "\xEF\xBF\xBD\xEF\xBF\xBD[31menter\xEF\xBF\xBD"},
      {click, R"(input click x=0.500 y=0.250 dy=0 text="" key=)"},
      {text, R"(input text x=0.000 y=0.000 dy=0 text="line\n\"quoted\"" key=)"},
      {scroll, R"(input scroll x=0.000 y=0.000 dy=-3 text="" key=)"},
      {key, R"(input key x=-0.200 y=1.500 dy=1e+06 text="" key=enter)"},
  };
  for (const Case& c : cases) {
    std::string line = "kept:";
    appendInputLine(line, c.msg);
    EXPECT_EQ(line, std::string("kept:") + c.line);
  }
}

}  // namespace
}  // namespace tovana::input
