#include <gtest/gtest.h>

#include "helper/job.h"

namespace tovana::helper {
namespace {

TEST(DecodeJob, InstallMessageFillsEveryField) {
  Job job;
  ASSERT_TRUE(decodeJob(R"({"type":"install","job":"j-1","ip":"192.168.1.40","pairPort":37123,
      "pairCode":"482913","connectPort":5555,"apkUrl":"https://example.test/app.apk",
      "server":"https://s.test","claim":"c l'aim","token":"t","name":"Lobby Mac","site":"Main Street",
      "extra":{"nested":[1,2,3]}})",
                        job));
  EXPECT_EQ(job.Type, "install");
  EXPECT_EQ(job.JobId, "j-1");
  EXPECT_EQ(job.IP, "192.168.1.40");
  EXPECT_EQ(job.PairPort, 37123);
  EXPECT_EQ(job.PairCode, "482913");
  EXPECT_EQ(job.ConnectPort, 5555);
  EXPECT_EQ(job.ApkURL, "https://example.test/app.apk");
  EXPECT_EQ(job.Server, "https://s.test");
  EXPECT_EQ(job.Claim, "c l'aim");
  EXPECT_EQ(job.Token, "t");
  EXPECT_EQ(job.Name, "Lobby Mac");
  EXPECT_EQ(job.Site, "Main Street");
}

TEST(DecodeJob, KeysMatchInAnyLetterCase) {
  Job job;
  ASSERT_TRUE(decodeJob(R"({"TYPE":"install","Job":"x","IP":"10.0.0.2","PAIRPORT":1,"apkurl":"u",
      "ConnectPort":7})",
                        job));
  EXPECT_EQ(job.Type, "install");  // the value keeps its case
  EXPECT_EQ(job.JobId, "x");
  EXPECT_EQ(job.IP, "10.0.0.2");
  EXPECT_EQ(job.PairPort, 1);
  EXPECT_EQ(job.ApkURL, "u");
  EXPECT_EQ(job.ConnectPort, 7);
}

TEST(DecodeJob, EveryMessageStartsFromAnEmptyRecord) {
  Job job;
  ASSERT_TRUE(decodeJob(R"({"type":"install","job":"a","pairPort":9})", job));
  ASSERT_TRUE(decodeJob(R"({"type":"helper-token","token":"t"})", job));
  EXPECT_EQ(job.JobId, "");
  EXPECT_EQ(job.PairPort, 0);
  EXPECT_EQ(job.Token, "t");
}

TEST(DecodeJob, NullLeavesTheFieldEmpty) {
  Job job;
  ASSERT_TRUE(decodeJob(R"({"type":"install","job":null,"pairPort":null,"ip":"1.2.3.4"})", job));
  EXPECT_EQ(job.JobId, "");
  EXPECT_EQ(job.PairPort, 0);
  EXPECT_EQ(job.IP, "1.2.3.4");
}

TEST(DecodeJob, LaterDuplicateWins) {
  Job job;
  ASSERT_TRUE(decodeJob(R"({"ip":"first","IP":"second","job":"a","job":"b"})", job));
  EXPECT_EQ(job.IP, "second");
  EXPECT_EQ(job.JobId, "b");
}

TEST(DecodeJob, PortLimits) {
  Job job;
  ASSERT_TRUE(decodeJob(R"({"pairPort":9223372036854775807,"connectPort":-9223372036854775808})", job));
  EXPECT_EQ(job.PairPort, INT64_MAX);
  EXPECT_EQ(job.ConnectPort, INT64_MIN);
  ASSERT_TRUE(decodeJob(R"({"pairPort":-5})", job));
  EXPECT_EQ(job.PairPort, -5);
}

TEST(DecodeJob, WrongTypeFailsTheWholeMessage) {
  const char* bad[] = {
      R"({"type":"install","pairPort":"5555"})",
      R"({"type":"install","pairPort":5555.5})",
      R"({"type":"install","connectPort":5555.0})",
      R"({"type":"install","connectPort":5e3})",
      R"({"type":"install","connectPort":9223372036854775808})",
      R"({"type":"install","connectPort":-9223372036854775809})",
      R"({"type":"install","connectPort":true})",
      R"({"type":"install","connectPort":[5555]})",
      R"({"type":5})",
      R"({"type":"install","ip":["10.0.0.1"]})",
      R"({"type":"install","claim":false})",
      R"({"type":"install","JOB":{}})",
  };
  for (const char* text : bad) {
    Job job;
    job.Type = "untouched";
    EXPECT_FALSE(decodeJob(text, job)) << text;
    EXPECT_EQ(job.Type, "untouched") << text;
  }
}

TEST(DecodeJob, TextThatIsNotAJsonObjectFails) {
  const char* bad[] = {"", "null", "[]", "\"install\"", "42", "{", "{\"type\":\"install\"} x",
                       "{'type':'install'}", "{\"type\":\"install\",}"};
  for (const char* text : bad) {
    Job job;
    EXPECT_FALSE(decodeJob(text, job)) << text;
  }
}

TEST(DecodeJob, InvalidUtf8BecomesReplacementCharacter) {
  Job job;
  ASSERT_TRUE(decodeJob("{\"claim\":\"a\xff" "b\",\"name\":\"caf\\u00e9 \xe2\x9c\x93\"}", job));
  EXPECT_EQ(job.Claim, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(job.Name, "caf\xC3\xA9 \xE2\x9C\x93");
}

}  // namespace
}  // namespace tovana::helper
