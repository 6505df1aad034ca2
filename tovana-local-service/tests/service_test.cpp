#include "service.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace tovana::local {
namespace {

namespace json = boost::json;

std::string str(const json::value& v) { return std::string(v.as_string()); }

// A connection that keeps what the service sends it and how it was closed.
struct FakePeer : Peer {
  std::vector<std::string> sent;
  int closedWith = 0;
  void send(std::string text) override { sent.push_back(std::move(text)); }
  void close(int code, std::string_view) override { closedWith = code; }

  // The sent messages of one type, as objects.
  std::vector<json::object> of(std::string_view type) const {
    std::vector<json::object> out;
    for (const auto& s : sent) {
      json::object o = json::parse(s).as_object();
      if (o["type"] == json::value(type)) out.push_back(o);
    }
    return out;
  }
  json::object last(std::string_view type) const {
    auto all = of(type);
    return all.empty() ? json::object{} : all.back();
  }
};

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest()
      : service({[this](std::size_t n) {
                   // Codes in turn: C1…, C2…, each of the length asked for.
                   std::string code = "C" + std::to_string(++codes);
                   code.resize(n, 'X');
                   return code;
                 },
                 [this] { return now; }, [](std::string_view) {}, nullptr}) {}

  std::shared_ptr<FakePeer> peer() { return std::make_shared<FakePeer>(); }

  // A Share page for the rooms that has shared and allowed control; its code.
  std::string sharedWithControl(const std::shared_ptr<FakePeer>& page, std::string rooms = "A1B2C3") {
    EXPECT_TRUE(service.pageOpened(page, {{"page", "share"}, {"rooms", rooms}}));
    service.pageMessage(page, R"({"type":"share","name":"Dana"})");
    service.pageMessage(page, R"({"type":"allow-control"})");
    return str(page->last("share")["code"]);
  }

  std::shared_ptr<FakePeer> agent(const std::string& code) {
    auto a = peer();
    service.endpointOpened(a, {{"role", "agent"}, {"code", code}, {"os", "Mac"}}, "127.0.0.1:1");
    return a;
  }

  int codes = 0;
  std::chrono::steady_clock::time_point now{};
  Service service;
};

TEST_F(ServiceTest, AgentWithTheShareCodeIsGreetedWithTheSharersName) {
  auto page = peer();
  const std::string code = sharedWithControl(page);
  ASSERT_EQ(code.size(), 6u);
  auto a = agent(code);
  EXPECT_EQ(a->closedWith, 0);
  ASSERT_EQ(a->sent.size(), 1u);
  EXPECT_EQ(json::parse(a->sent[0]), json::parse(R"({"type":"control-hello","name":"Dana"})"));
  EXPECT_EQ(page->last("share")["agent"], json::parse(R"({"os":"Mac"})"));
}

TEST_F(ServiceTest, CodesItDidNotIssueAreClosedWith4003) {
  auto page = peer();
  const std::string code = sharedWithControl(page);
  const std::vector<Query> refused = {
      {{"role", "agent"}, {"code", "NOPE00"}},
      {{"role", "agent"}, {"code", ""}},
      {{"role", "agent"}},
      {{"role", "agent"}, {"code", code + "X"}},
      {{"role", "spy"}, {"code", code}},
      {{"code", code}},
  };
  for (const Query& q : refused) {
    auto a = peer();
    service.endpointOpened(a, q, "127.0.0.1:1");
    EXPECT_EQ(a->closedWith, 4003);
    EXPECT_TRUE(a->sent.empty());
  }
}

TEST_F(ServiceTest, ASecondAgentTakesOverAndTheFirstIsClosedWith4000) {
  auto page = peer();
  const std::string code = sharedWithControl(page);
  auto first = agent(code);
  auto second = agent(code);
  EXPECT_EQ(first->closedWith, 4000);
  EXPECT_EQ(second->closedWith, 0);
  EXPECT_EQ(second->of("control-hello").size(), 1u);

  // The first one's end, arriving later, leaves the second in place.
  service.closed(first);
  auto tv = peer();
  ASSERT_TRUE(service.pageOpened(tv, {{"page", "tv"}, {"room", "A1B2C3"}}));
  service.pageMessage(tv, R"({"type":"input","ev":"click","x":0.5,"y":0.25})");
  EXPECT_EQ(second->of("input").size(), 1u);
  EXPECT_TRUE(first->of("input").empty());
}

TEST_F(ServiceTest, AFreshCodeRetiresTheOneBefore) {
  auto page = peer();
  const std::string old = sharedWithControl(page);
  service.pageMessage(page, R"({"type":"allow-control"})");
  const std::string fresh = str(page->last("share")["code"]);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(agent(old)->closedWith, 4003);
  EXPECT_EQ(agent(fresh)->closedWith, 0);
}

TEST_F(ServiceTest, TvInputIsRelayedRebuiltWithOnlyItsKindsFields) {
  auto page = peer();
  auto a = agent(sharedWithControl(page, "A1B2C3,D4E5F6"));
  auto tv = peer();
  ASSERT_TRUE(service.pageOpened(tv, {{"page", "tv"}, {"room", "D4E5F6"}}));

  const std::vector<std::pair<std::string, std::string>> relayed = {
      {R"({"type":"input","ev":"move","x":0.25,"y":0.5,"text":"extra"})",
       R"({"type":"input","ev":"move","x":0.25,"y":0.5})"},
      {R"({"type":"input","ev":"down","x":0,"y":1})", R"({"type":"input","ev":"down","x":0.0,"y":1.0})"},
      {R"({"type":"input","ev":"scroll","dx":1,"dy":-2.9,"x":5})",
       R"({"type":"input","ev":"scroll","dx":1,"dy":-2})"},
      {R"({"type":"input","ev":"key","key":"enter"})", R"({"type":"input","ev":"key","key":"enter"})"},
      {R"({"type":"input","ev":"text","text":"Hé \"q\""})",
       R"({"type":"input","ev":"text","text":"Hé \"q\""})"},
  };
  for (const auto& [from, to] : relayed) service.pageMessage(tv, from);
  const auto inputs = a->of("input");
  ASSERT_EQ(inputs.size(), relayed.size());
  for (std::size_t i = 0; i < relayed.size(); ++i) {
    EXPECT_EQ(json::value(inputs[i]), json::parse(relayed[i].second)) << relayed[i].first;
  }

  const std::vector<std::string> dropped = {
      "not json",
      "[1,2]",
      R"({"type":"input","ev":"Click","x":0.5,"y":0.5})",
      R"({"type":"input","ev":"click","x":"0.5","y":0.5})",
      R"({"type":"input","ev":"click","x":0.5})",
      R"({"type":"input","ev":"scroll","dx":0,"dy":1e9})",
      R"({"type":"input","ev":"key","key":""})",
      // Key names that would drive the agent's terminal: a title, a colour, a
      // text turned around.
      R"({"type":"input","ev":"key","key":"\u001b]0;x\u0007"})",
      R"({"type":"input","ev":"key","key":"\u001b[31menter"})",
      R"({"type":"input","ev":"key","key":"\u202eretne"})",
      R"({"type":"input","ev":"text","text":""})",
      R"({"type":"input","ev":"text","text":")" + std::string(5000, 'a') + R"("})",
      R"({"type":"control-off","reason":"forged"})",
  };
  for (const auto& text : dropped) service.pageMessage(tv, text);
  EXPECT_EQ(a->sent.size(), 1 + relayed.size());
}

TEST_F(ServiceTest, StopControlSendsControlOffAndWithdrawsTheCode) {
  auto page = peer();
  const std::string code = sharedWithControl(page);
  auto a = agent(code);
  auto tv = peer();
  ASSERT_TRUE(service.pageOpened(tv, {{"page", "tv"}, {"room", "A1B2C3"}}));
  EXPECT_EQ(tv->last("tv")["agent"], json::parse(R"({"os":"Mac"})"));
  service.pageMessage(tv, R"({"type":"stop-control"})");
  EXPECT_EQ(json::value(a->last("control-off")),
            json::parse(R"({"type":"control-off","reason":"stopped on the TV"})"));
  EXPECT_TRUE(tv->last("tv")["agent"].is_null());
  EXPECT_EQ(page->last("share")["code"], "");
  EXPECT_EQ(agent(code)->closedWith, 4003);
}

TEST_F(ServiceTest, StoppingTheServiceSendsControlOffToEveryAgentThenClosesIt) {
  auto first = peer();
  auto second = peer();
  const std::string code = sharedWithControl(first, "A1B2C3");
  auto a = agent(code);
  auto b = agent(sharedWithControl(second, "D4E5F6"));
  auto shareOnly = peer();
  ASSERT_TRUE(service.pageOpened(shareOnly, {{"page", "share"}, {"rooms", "G7H8I9"}}));
  service.pageMessage(shareOnly, R"({"type":"share","name":"Eli"})");

  const std::vector<PeerPtr> stopped = service.stopAll("the local service stopped");
  EXPECT_EQ(stopped, (std::vector<PeerPtr>{a, b}));
  for (const auto& x : {a, b}) {
    EXPECT_EQ(json::value(x->last("control-off")),
              json::parse(R"({"type":"control-off","reason":"the local service stopped"})"));
    EXPECT_EQ(x->closedWith, 1001);
  }
  // The codes are withdrawn; what is not an agent stays.
  EXPECT_EQ(agent(code)->closedWith, 4003);
  EXPECT_EQ(first->closedWith, 0);
  EXPECT_EQ(shareOnly->closedWith, 0);
}

TEST_F(ServiceTest, ClosingTheSharePageEndsControl) {
  auto page = peer();
  auto a = agent(sharedWithControl(page));
  service.closed(page);
  EXPECT_EQ(a->last("control-off")["reason"], "screen sharing stopped");
}

TEST_F(ServiceTest, WhatAnAgentSendsIsIgnored) {
  auto page = peer();
  auto a = agent(sharedWithControl(page));
  const std::size_t pageSeen = page->sent.size();
  for (const char* text : {"", "{", "null", R"({"type":"install-done","job":"job-1","ok":true})",
                           R"({"type":"input","ev":"click"})"}) {
    service.endpointMessage(a, text);
  }
  EXPECT_EQ(a->sent.size(), 1u);
  EXPECT_EQ(page->sent.size(), pageSeen);
  EXPECT_EQ(a->closedWith, 0);
}

TEST_F(ServiceTest, PagesNeedAKnownPageAndRooms) {
  const std::vector<Query> refused = {
      {},
      {{"page", "admin"}},
      {{"page", "tv"}},
      {{"page", "tv"}, {"room", "A1B2C3,D4E5F6"}},
      {{"page", "tv"}, {"room", "a1b2c3"}},
      {{"page", "share"}, {"rooms", ""}},
      {{"page", "share"}, {"rooms", "A1,,B2"}},
  };
  for (const Query& q : refused) EXPECT_FALSE(service.pageOpened(peer(), q));
}

TEST_F(ServiceTest, NamesAndSystemsReachTheTerminalWithoutControlCharacters) {
  std::vector<std::string> logged;
  Service logging({[](std::size_t n) { return std::string(n, 'C'); }, [this] { return now; },
                   [&logged](std::string_view line) { logged.emplace_back(line); },
                   nullptr});
  auto page = peer();
  ASSERT_TRUE(logging.pageOpened(page, {{"page", "share"}, {"rooms", "A1B2C3"}}));
  // A title change and a cleared screen, as a page or a program could send them.
  logging.pageMessage(page, R"({"type":"share","name":"  \u001b]0;owned\u0007Dana\u001b[2J  "})");
  logging.pageMessage(page, R"({"type":"allow-control"})");
  auto a = peer();
  logging.endpointOpened(a, {{"role", "agent"}, {"code", "CCCCCC"}, {"os", "Mac\x1b[2J\x9b"}},
                         "127.0.0.1:1");
  auto dashboard = peer();
  ASSERT_TRUE(logging.pageOpened(dashboard, {{"page", "dashboard"}}));
  logging.pageMessage(dashboard,
                      R"({"type":"new-helper-code","name":"Lobby\u001b[H","site":"Main\rStreet"})");
  auto h = peer();
  logging.endpointOpened(h, {{"role", "helper"}, {"code", "CCCCCCCC"}, {"os", "\x1b" "cMac"}},
                         "127.0.0.1:1");

  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(a->last("control-hello")["name"], json::value(r + "]0;owned" + r + "Dana" + r + "[2J"));
  EXPECT_EQ(page->last("share")["agent"].as_object()["os"], json::value("Mac" + r + "[2J" + r));
  EXPECT_EQ(json::value(h->last("helper-hello")),
            json::parse(R"({"type":"helper-hello","name":"Lobby\uFFFD[H","site":"Main\uFFFDStreet"})"));
  EXPECT_EQ(dashboard->last("dashboard")["helper"].as_object()["os"], json::value(r + "cMac"));
  ASSERT_GE(logged.size(), 3u);
  for (const std::string& line : logged) {
    for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
    EXPECT_EQ(line.find("\xC2\x9B"), std::string::npos) << line;
    EXPECT_EQ(line.find('\x9B'), std::string::npos) << line;
  }
}

TEST_F(ServiceTest, PagesAtOnceAreBounded) {
  std::vector<std::shared_ptr<FakePeer>> open;
  for (std::size_t i = 0; i < Service::kMaxPages; ++i) {
    open.push_back(peer());
    ASSERT_TRUE(service.pageOpened(open.back(), {{"page", "tv"}, {"room", "A1B2C3"}}));
    EXPECT_EQ(open.back()->closedWith, 0);
  }
  auto more = peer();
  EXPECT_TRUE(service.pageOpened(more, {{"page", "dashboard"}}));
  EXPECT_EQ(more->closedWith, 1013);
  EXPECT_TRUE(more->sent.empty());
  // Once one goes, another may come.
  service.closed(open.front());
  auto next = peer();
  EXPECT_TRUE(service.pageOpened(next, {{"page", "dashboard"}}));
  EXPECT_EQ(next->closedWith, 0);
  EXPECT_EQ(next->of("dashboard").size(), 1u);
}

TEST(RoomList, AcceptsWhatQuickShareWrites) {
  EXPECT_EQ(roomList("A1B2C3,D4E5F6"), (std::vector<std::string>{"A1B2C3", "D4E5F6"}));
  EXPECT_EQ(roomList("TV-1_A"), (std::vector<std::string>{"TV-1_A"}));
  EXPECT_EQ(roomList(std::string(64, 'A')).size(), 1u);
  EXPECT_EQ(roomList("A,B,C,D,E,F,G,H,I,J").size(), 10u);
  for (const std::string& bad : {std::string(), std::string(",A"), std::string("A,"), std::string("a1"),
                                std::string("A B"), std::string(65, 'A'),
                                std::string("A,B,C,D,E,F,G,H,I,J,K"), std::string("A/B"),
                                std::string("CAFÉ")}) {
    EXPECT_TRUE(roomList(bad).empty()) << bad;
  }
}

// ---- the site helper ----

class HelperTest : public ServiceTest {
 protected:
  // The dashboard's new helper code.
  std::string newCode() {
    service.pageMessage(dashboard, R"({"type":"new-helper-code","name":"Lobby Mac","site":"Main Street"})");
    return str(dashboard->last("dashboard")["helperCode"]);
  }
  std::shared_ptr<FakePeer> helper(const Query& q) {
    auto h = peer();
    Query query = q;
    query["role"] = "helper";
    query["os"] = "Mac";
    service.endpointOpened(h, query, "127.0.0.1:8787");
    return h;
  }
  std::string tokenOf(const FakePeer& h) {
    return str(h.last("helper-token")["token"]);
  }

  void SetUp() override { ASSERT_TRUE(service.pageOpened(dashboard, {{"page", "dashboard"}})); }
  std::shared_ptr<FakePeer> dashboard = peer();
};

TEST_F(HelperTest, ACodeGivesHelloThenTokenAndTheTokenWorksOnReconnect) {
  const std::string code = newCode();
  ASSERT_EQ(code.size(), 8u);
  auto h = helper({{"code", code}});
  ASSERT_EQ(h->sent.size(), 2u);
  EXPECT_EQ(json::parse(h->sent[0]),
            json::parse(R"({"type":"helper-hello","name":"Lobby Mac","site":"Main Street"})"));
  const std::string token = tokenOf(*h);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(dashboard->last("dashboard")["helper"],
            json::parse(R"({"name":"Lobby Mac","site":"Main Street","online":true,"os":"Mac"})"));
  EXPECT_EQ(dashboard->last("dashboard")["helperCode"], "");

  service.closed(h);
  EXPECT_EQ(dashboard->last("dashboard")["helper"].as_object()["online"], false);
  auto again = helper({{"token", token}});
  EXPECT_EQ(again->closedWith, 0);
  EXPECT_EQ(again->of("helper-hello").size(), 1u);
  EXPECT_TRUE(again->of("helper-token").empty());
  EXPECT_EQ(dashboard->last("dashboard")["helper"].as_object()["online"], true);

  // The code was good once.
  EXPECT_EQ(helper({{"code", code}})->closedWith, 4003);
}

TEST_F(HelperTest, AKeptHelperIsSavedAndLetInAgainAfterARestart) {
  // What a service with -state keeps: the record after each change.
  std::vector<std::optional<HelperRecord>> saved;
  Service first({[](std::size_t n) { return std::string(n, 'T'); }, [this] { return now; },
                 [](std::string_view) {},
                 [&saved](const std::optional<HelperRecord>& h) { saved.push_back(h); }});
  auto board = peer();
  ASSERT_TRUE(first.pageOpened(board, {{"page", "dashboard"}}));
  first.pageMessage(board, R"({"type":"new-helper-code","name":"Lobby Mac","site":"Main Street"})");
  auto h = peer();
  first.endpointOpened(h, {{"role", "helper"}, {"code", std::string(8, 'T')}}, "127.0.0.1:8787");
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_TRUE(saved[0]);
  EXPECT_EQ(saved[0]->name, "Lobby Mac");
  EXPECT_EQ(saved[0]->site, "Main Street");
  EXPECT_EQ(saved[0]->token, str(h->last("helper-token")["token"]));

  // The service after a restart: the helper is known, offline, and its token works.
  service.restoreHelper(*saved[0]);
  auto back = helper({{"token", saved[0]->token}});
  EXPECT_EQ(back->closedWith, 0);
  EXPECT_EQ(json::value(back->last("helper-hello")),
            json::parse(R"({"type":"helper-hello","name":"Lobby Mac","site":"Main Street"})"));
  EXPECT_EQ(helper({{"token", "T" + saved[0]->token}})->closedWith, 4005);

  // Removed on the dashboard: nothing is kept.
  first.pageMessage(board, R"({"type":"remove-helper"})");
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_FALSE(saved[1]);
}

TEST_F(HelperTest, RefusedCodesAndTokens) {
  const std::string code = newCode();
  EXPECT_EQ(helper({{"code", "WRONG123"}})->closedWith, 4003);
  EXPECT_EQ(helper({{"code", ""}})->closedWith, 4003);
  EXPECT_EQ(helper({})->closedWith, 4003);
  EXPECT_EQ(helper({{"token", "never-issued"}})->closedWith, 4005);
  // A code lasts 30 minutes.
  now += std::chrono::minutes(30);
  EXPECT_EQ(helper({{"code", code}})->closedWith, 4003);
}

TEST_F(HelperTest, RemoveHelperClosesWith4005AndTheTokenIsDone) {
  auto h = helper({{"code", newCode()}});
  const std::string token = tokenOf(*h);
  service.pageMessage(dashboard, R"({"type":"remove-helper"})");
  EXPECT_EQ(h->closedWith, 4005);
  EXPECT_TRUE(dashboard->last("dashboard")["helper"].is_null());
  EXPECT_EQ(helper({{"token", token}})->closedWith, 4005);
}

TEST_F(HelperTest, TheTokenFromANewConnectionReplacesTheOldConnection) {
  auto h = helper({{"code", newCode()}});
  auto again = helper({{"token", tokenOf(*h)}});
  EXPECT_EQ(h->closedWith, 1000);
  EXPECT_EQ(again->closedWith, 0);
  // The old connection's end does not take the new one offline.
  service.closed(h);
  EXPECT_EQ(dashboard->last("dashboard")["helper"].as_object()["online"], true);
}

TEST_F(HelperTest, AddScreenSendsInstallAndReportsAreKeptInOrder) {
  auto h = helper({{"code", newCode()}});
  service.pageMessage(dashboard, R"({"type":"add-screen","ip":"192.168.1.40","pairPort":37000,
      "pairCode":"123456","connectPort":5555,"fail":""})");
  const json::object install = h->last("install");
  ASSERT_FALSE(install.empty());
  EXPECT_EQ(install.at("job"), "job-1");
  EXPECT_EQ(install.at("ip"), "192.168.1.40");
  EXPECT_EQ(install.at("pairPort"), 37000);
  EXPECT_EQ(install.at("pairCode"), "123456");
  EXPECT_EQ(install.at("connectPort"), 5555);
  EXPECT_EQ(install.at("apkUrl"), "http://127.0.0.1:8787/app/job-1/tovana-screens.apk");
  EXPECT_EQ(install.at("server"), "http://127.0.0.1:8787");
  EXPECT_EQ(install.at("claim").as_string().size(), 12u);
  EXPECT_TRUE(service.appServed("job-1"));
  EXPECT_FALSE(service.appServed("job-2"));

  const std::vector<std::string> reports = {
      R"({"job":"job-1","msg":"Pairing with the TV (wireless debugging)…","type":"install-log"})",
      R"({"job":"job-9","msg":"not ours","type":"install-log"})",
      R"({"job":"job-1","msg":3,"type":"install-log"})",
      R"({"job":"job-1","type":"install-done","ok":"yes"})",
      "garbage",
      R"({"job":"job-1","msg":"Installing…","type":"install-log"})",
      R"({"job":"job-1","ok":true,"type":"install-done"})",
      R"({"job":"job-1","msg":"after the end","type":"install-log"})",
  };
  for (const auto& r : reports) service.endpointMessage(h, r);
  // Reports from another connection do not count.
  service.endpointMessage(peer(), R"({"job":"job-1","msg":"forged","type":"install-log"})");

  const json::object job = dashboard->last("dashboard")["jobs"].as_array().at(0).as_object();
  EXPECT_EQ(job.at("reports"), json::parse(R"([
      {"type":"install-log","msg":"Pairing with the TV (wireless debugging)…"},
      {"type":"install-log","msg":"Installing…"},
      {"type":"install-done","ok":true}])"));
  EXPECT_EQ(job.at("done"), true);
}

TEST_F(HelperTest, AFailedJobKeepsItsError) {
  auto h = helper({{"code", newCode()}});
  service.pageMessage(dashboard, R"({"type":"add-screen","ip":"10.0.0.2","pairPort":null,
      "pairCode":"","connectPort":5555,"fail":"download"})");
  EXPECT_FALSE(service.appServed("job-1"));
  service.endpointMessage(h, R"({"error":"could not download the app: HTTP 404","job":"job-1","ok":false,"type":"install-done"})");
  const json::object job = dashboard->last("dashboard")["jobs"].as_array().at(0).as_object();
  EXPECT_EQ(job.at("reports"), json::parse(R"([
      {"type":"install-done","ok":false,"error":"could not download the app: HTTP 404"}])"));
}

TEST_F(HelperTest, JobsAndTheirReportsAreBounded) {
  auto h = helper({{"code", newCode()}});
  const std::size_t jobs = Service::kMaxJobs + 5;
  for (std::size_t i = 0; i < jobs; ++i) {
    service.pageMessage(dashboard, R"({"type":"add-screen","ip":"10.0.0.2","connectPort":5555})");
  }
  const std::string last = "job-" + std::to_string(jobs);
  // A helper that reports without end, with long lines.
  const std::string line(5000, 'x');
  for (std::size_t i = 0; i < 3 * Service::kMaxReports; ++i) {
    service.endpointMessage(h, R"({"job":")" + last + R"(","msg":")" + line + R"(","type":"install-log"})");
  }
  service.endpointMessage(h, R"({"job":")" + last + R"(","ok":false,"error":")" + line + R"(","type":"install-done"})");

  const json::array kept = dashboard->last("dashboard")["jobs"].as_array();
  ASSERT_EQ(kept.size(), Service::kMaxJobs);
  EXPECT_EQ(kept.front().at("id"), "job-6");
  EXPECT_EQ(kept.back().at("id"), json::value(last));
  EXPECT_FALSE(service.appServed("job-5"));
  EXPECT_TRUE(service.appServed("job-6"));
  const json::array& reports = kept.back().at("reports").as_array();
  ASSERT_EQ(reports.size(), Service::kMaxReports);
  EXPECT_EQ(reports.back().at("type"), "install-done");
  EXPECT_EQ(reports.back().at("error").as_string().size(), Service::kMaxReportText);
  EXPECT_EQ(reports.front().at("msg").as_string().size(), Service::kMaxReportText);
  EXPECT_EQ(kept.back().at("done"), true);
}

TEST_F(HelperTest, AddScreenChecksItsForm) {
  const std::vector<std::string> refused = {
      R"({"type":"add-screen","ip":"192.168.1.40","connectPort":5555})",  // no helper yet
  };
  service.pageMessage(dashboard, refused[0]);
  EXPECT_EQ(dashboard->last("error")["text"], "No site helper is online.");

  auto h = helper({{"code", newCode()}});
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"type":"add-screen","ip":"","connectPort":5555})", "Give the TV's IP address."},
      {R"({"type":"add-screen","ip":"1.2.3.4; reboot","connectPort":5555})", "Give the TV's IP address."},
      {R"({"type":"add-screen","ip":"1.2.3.4","connectPort":70000})", "Ports are whole numbers up to 65535."},
      {R"({"type":"add-screen","ip":"1.2.3.4","connectPort":0})", "Ports are whole numbers up to 65535."},
      {R"({"type":"add-screen","ip":"1.2.3.4","connectPort":5555.5})", "Ports are whole numbers up to 65535."},
      {R"({"type":"add-screen","ip":"1.2.3.4","pairPort":"x","connectPort":5555})",
       "Ports are whole numbers up to 65535."},
      {R"({"type":"add-screen","ip":"1.2.3.4","connectPort":5555,"fail":"explode"})", "Unknown step to fail."},
  };
  for (const auto& [message, error] : bad) {
    service.pageMessage(dashboard, message);
    EXPECT_EQ(dashboard->last("error")["text"], json::value(error)) << message;
  }
  EXPECT_TRUE(h->of("install").empty());
}

}  // namespace
}  // namespace tovana::local
