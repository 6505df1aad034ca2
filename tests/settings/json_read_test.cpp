#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "control/message.h"
#include "helper/job.h"
#include "settings/config.h"
#include "settings/json_read.h"

namespace tovana {
namespace {

// A string value as each of the three readers takes it: a typed text in an
// input message, a claim in an install message, a name in the settings file.
struct ReadText {
  bool ok;
  std::string text;
};

ReadText inputMessage(const std::string& value) {
  control::Msg msg;
  bool ok = control::decodeMsg(R"({"type":"input","ev":"text","text":)" + value + "}", msg);
  return {ok && msg.Type == "input", msg.Text};
}

ReadText installMessage(const std::string& value) {
  helper::Job job;
  bool ok = helper::decodeJob(R"({"type":"install","pairPort":37123,"claim":)" + value + "}", job);
  return {ok && job.Type == "install" && job.PairPort == 37123, job.Claim};
}

ReadText settingsFile(const std::string& value) {
  Config config = decodeConfig("{\n  \"helperToken\": \"tok\",\n  \"helperName\": " + value + "\n}");
  return {config.HelperToken == "tok", config.HelperName};
}

TEST(JsonReaders, LoneSurrogateEscapeReadsAsReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    std::string json;
    std::string want;
  } cases[] = {
      {"high at the end", R"("a\ud83d")", "a" + r},
      {"low alone", R"("\uDE00x")", r + "x"},
      {"high before another escape", R"("\ud83d\u0041\n")", r + "A\n"},
      {"high before a whole pair", R"("\ud83d\ud83d\ude00")", r + "\xF0\x9F\x98\x80"},
      {"low before high", R"("\ude00\ud83d")", r + r},
      {"high before plain text", R"("\uDBFFz")", r + "z"},
      {"pair untouched beside a lone one", R"("\ud83d\ude00\udfff")", "\xF0\x9F\x98\x80" + r},
      {"escaped backslash is no escape", R"("\\ud83d \ud800")", "\\ud83d " + r},
      {"escaped quote does not end the string", R"("\"\ud800\" 1e12345678901")",
       "\"" + r + "\" 1e12345678901"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto [place, read] : {std::pair{"input message", &inputMessage},
                               std::pair{"install message", &installMessage},
                               std::pair{"settings file", &settingsFile}}) {
      SCOPED_TRACE(place);
      const ReadText got = read(c.json);
      EXPECT_TRUE(got.ok);
      EXPECT_EQ(got.text, c.want);
    }
  }
}

TEST(JsonReaders, NumbersThatThePlainParserRejectsSpoilNothing) {
  // Exponents too long for the parser's counter, in members nobody reads.
  for (const char* number : {"1e-99999999999999999999", "0e99999999999999999999",
                             "-1E+00000000000000000000000000001", "1e99999999999999999999"}) {
    SCOPED_TRACE(number);
    const std::string extra = fmt::format(R"("extra":[{}],)", number);
    control::Msg msg;
    ASSERT_TRUE(control::decodeMsg("{" + extra + R"("type":"input","x":0.5})", msg));
    EXPECT_EQ(msg.X, 0.5);
    helper::Job job;
    ASSERT_TRUE(helper::decodeJob("{" + extra + R"("type":"install","connectPort":5555})", job));
    EXPECT_EQ(job.ConnectPort, 5555);
    EXPECT_EQ(decodeConfig("{" + extra + R"("helperToken":"tok"})").HelperToken, "tok");
  }
}

TEST(JsonReaders, ValuesBeyondTheDoubleRangeAreOfTheWrongType) {
  // Only the member that holds one is lost in the settings; an install
  // message with one for a port is not a job.
  EXPECT_EQ(decodeConfig(R"({"server":1e400,"quickRoom":"A1B2C3"})"),
            (Config{"", "", "", "", "A1B2C3"}));
  helper::Job job;
  EXPECT_FALSE(helper::decodeJob(R"({"type":"install","pairPort":1e400})", job));
  EXPECT_FALSE(helper::decodeJob(R"({"type":"install","pairPort":-1e99999999999999999999})", job));
  // -0 is the integer 0 for a port.
  ASSERT_TRUE(helper::decodeJob(R"({"type":"install","pairPort":-0})", job));
  EXPECT_EQ(job.PairPort, 0);
}

TEST(JsonRead, MendChangesOnlyWhatTheParserRejects) {
  struct Case {
    std::string in, out;  // out "" when nothing is to change
  } cases[] = {
      {R"(["\ud800",1e1234567890])", R"(["\uFFFD",1e0999999999])"},
      {R"([1E-00012345678901])", R"([1E-00000999999999])"},
      {R"(["a\\ud800", "\ud83d\ude00", "1e1234567890", 1e-0000000000001, 12e123456789, true])",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mendJson(c.in).value_or(""), c.out);
  }
}

TEST(JsonRead, DoublesInADocumentAreCorrectlyRounded) {
  boost::system::error_code ec;
  boost::json::value v = readJson("[0.9692708333333333, 7.7521195807819255e+06, -1e400, 0e400]", ec);
  ASSERT_FALSE(ec);
  const auto& a = v.as_array();
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].as_double(), 0.9692708333333333);
  EXPECT_EQ(a[1].as_double(), 7.7521195807819255e+06);
  EXPECT_EQ(a[2].as_double(), -HUGE_VAL);
  EXPECT_EQ(a[3].as_double(), 0.0);
  readJson("[1, 2", ec);
  EXPECT_TRUE(ec);
  readJson(R"(["\ud800" x])", ec);  // mended, still not JSON
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace tovana
