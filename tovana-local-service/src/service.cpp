#include "service.h"

#include <array>
#include <cmath>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "text.h"

namespace tovana::local {

namespace json = boost::json;

namespace {

constexpr std::size_t kShareCodeLength = 6;
constexpr std::size_t kHelperCodeLength = 8;
constexpr std::size_t kTokenLength = 32;
constexpr std::size_t kClaimLength = 12;
constexpr std::chrono::minutes kHelperCodeLife{30};
constexpr std::size_t kMaxText = 4096;  // longest text a TV page may type at once
constexpr std::size_t kMaxName = 80;

// The message as a JSON object, or nothing when it is not one.
std::optional<json::object> objectOf(std::string_view text) {
  json::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

// A string member, or nothing when it is missing or not a string.
std::optional<std::string> stringAt(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

std::string textAt(const json::object& o, std::string_view key) {
  return stringAt(o, key).value_or("");
}

// A finite number member (integer or not), or nothing.
std::optional<double> numberAt(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  double d;
  if (v->is_double()) {
    d = v->as_double();
  } else if (v->is_int64()) {
    d = static_cast<double>(v->as_int64());
  } else if (v->is_uint64()) {
    d = static_cast<double>(v->as_uint64());
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// A whole number member within [low, high], or nothing.
std::optional<std::int64_t> portAt(const json::object& o, std::string_view key, std::int64_t low) {
  const std::optional<double> d = numberAt(o, key);
  if (!d || *d != std::floor(*d) || *d < static_cast<double>(low) || *d > 65535) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*d);
}

std::string send(const json::object& o) { return json::serialize(o); }

bool isRoomChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// An address the simulated TVs can be keyed by: letters, digits, ".", ":"
// and "-", at most 64 of them.
bool isTvAddress(std::string_view ip) {
  if (ip.empty() || ip.size() > 64) return false;
  for (char c : ip) {
    const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == ':' || c == '-';
    if (!fine) return false;
  }
  return true;
}

// The input kinds the agent understands, and what each one carries.
enum class Carries { point, lines, key, text };
std::optional<Carries> inputKind(std::string_view ev) {
  static constexpr std::array<std::pair<std::string_view, Carries>, 8> kinds{{
      {"move", Carries::point},
      {"down", Carries::point},
      {"up", Carries::point},
      {"click", Carries::point},
      {"rclick", Carries::point},
      {"scroll", Carries::lines},
      {"key", Carries::key},
      {"text", Carries::text},
  }};
  for (const auto& [name, carries] : kinds) {
    if (name == ev) return carries;
  }
  return std::nullopt;
}

// The "input" message for the agent, made afresh from what the TV page sent:
// only the members its kind carries, each of the right type. Nothing for
// anything else.
std::optional<json::object> inputFor(const json::object& from) {
  const std::string ev = textAt(from, "ev");
  const std::optional<Carries> carries = inputKind(ev);
  if (!carries) return std::nullopt;
  json::object out{{"type", "input"}, {"ev", ev}};
  switch (*carries) {
    case Carries::point: {
      const auto x = numberAt(from, "x");
      const auto y = numberAt(from, "y");
      if (!x || !y) return std::nullopt;
      out["x"] = *x;
      out["y"] = *y;
      break;
    }
    case Carries::lines: {
      const auto dx = numberAt(from, "dx");
      const auto dy = numberAt(from, "dy");
      if (!dx || !dy || std::fabs(*dx) > 1000 || std::fabs(*dy) > 1000) return std::nullopt;
      out["dx"] = static_cast<std::int64_t>(std::trunc(*dx));
      out["dy"] = static_cast<std::int64_t>(std::trunc(*dy));
      break;
    }
    case Carries::key: {
      const auto key = stringAt(from, "key");
      // A key's name is printed by the agent: nothing that a clean text
      // would not show as it is.
      if (!key || key->empty() || key->size() > 32 || cleanText(*key, 32) != *key) {
        return std::nullopt;
      }
      out["key"] = *key;
      break;
    }
    case Carries::text: {
      const auto text = stringAt(from, "text");
      if (!text || text->empty() || text->size() > kMaxText) return std::nullopt;
      out["text"] = *text;
      break;
    }
  }
  return out;
}

// A name as typed on a page, without its outer blanks and its control
// characters (it is printed on the service's terminal).
std::string trimmedName(const std::string& text, std::string_view fallback) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string(fallback);
  return cleanText(std::string_view(text).substr(first, text.find_last_not_of(" \t") - first + 1),
                   kMaxName);
}

// A system's name as an agent or helper gives it in its query.
std::string osOf(const Query& query) {
  const auto os = query.find("os");
  return os == query.end() ? "" : cleanText(os->second, kMaxName);
}

// text cut to at most max bytes, at a UTF-8 character boundary.
std::string cutText(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

json::array roomsArray(const std::vector<std::string>& rooms) {
  json::array a;
  for (const auto& r : rooms) a.emplace_back(r);
  return a;
}

}  // namespace

std::vector<std::string> roomList(std::string_view text) {
  std::vector<std::string> rooms;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view room =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (room.empty() || room.size() > 64 || rooms.size() == 10) return {};
    for (char c : room) {
      if (!isRoomChar(c)) return {};
    }
    rooms.emplace_back(room);
    if (comma == std::string_view::npos) return rooms;
    start = comma + 1;
  }
}

// ---- the control and helper endpoint ----

void Service::endpointOpened(const PeerPtr& peer, const Query& query, std::string_view host) {
  const auto role = query.find("role");
  if (role != query.end() && role->second == "agent") return agentOpened(peer, query);
  if (role != query.end() && role->second == "helper") return helperOpened(peer, query, host);
  peer->close(4003, "unknown role");
}

void Service::agentOpened(const PeerPtr& peer, const Query& query) {
  const auto code = query.find("code");
  Share* share = nullptr;
  if (code != query.end() && !code->second.empty()) {
    for (auto& [id, s] : shares_) {
      if (s.code == code->second) share = &s;
    }
  }
  if (!share) {
    deps_.log("An agent tried an unknown share code.");
    peer->close(4003, "unknown code");
    return;
  }
  if (share->agent) {
    deps_.log("A second agent joined the share; the first one is closed with 4000.");
    share->agent->close(4000, "another agent took over");
  }
  share->agent = peer;
  share->agentOs = osOf(query);
  peer->send(send({{"type", "control-hello"}, {"name", share->name}}));
  deps_.log("Agent (" + share->agentOs + ") joined " + share->name + "'s share.");
  refreshPages();
}

void Service::helperOpened(const PeerPtr& peer, const Query& query, std::string_view host) {
  const auto token = query.find("token");
  if (token != query.end() && !token->second.empty()) {
    if (!helper_ || helper_->token != token->second) {
      deps_.log("A helper came back with a token that is no longer valid.");
      peer->close(4005, "helper removed");
      return;
    }
    // The same helper from a new connection: the old one, if still open, goes.
    if (helper_->conn) helper_->conn->close(1000, "replaced by a newer connection");
    return helperAccepted(peer, query, host);
  }
  const auto code = query.find("code");
  const bool valid = code != query.end() && !helperCode_.empty() && code->second == helperCode_ &&
                     deps_.now() < helperCodeExpires_;
  if (!valid) {
    deps_.log("A helper tried an unknown helper code.");
    peer->close(4003, "unknown code");
    return;
  }
  // One helper: a new one takes the place of the old, which is removed.
  if (helper_ && helper_->conn) helper_->conn->close(4005, "helper removed");
  helper_ = Helper{helperCodeName_, helperCodeSite_, deps_.code(kTokenLength), nullptr, "", ""};
  helperCode_.clear();
  saveHelper();
  helperAccepted(peer, query, host);
  peer->send(send({{"type", "helper-token"}, {"token", helper_->token}}));
}

void Service::helperAccepted(const PeerPtr& peer, const Query& query, std::string_view host) {
  helper_->conn = peer;
  helper_->os = osOf(query);
  helper_->host = std::string(host);
  peer->send(send({{"type", "helper-hello"}, {"name", helper_->name}, {"site", helper_->site}}));
  deps_.log("Site helper " + helper_->name + " (" + helper_->os + ") is online.");
  refreshPages();
}

void Service::restoreHelper(const HelperRecord& helper) {
  // The file may have been edited: its names are printed and shown.
  helper_ = Helper{cleanText(helper.name, kMaxName), cleanText(helper.site, kMaxName),
                   helper.token, nullptr, "", ""};
}

void Service::saveHelper() {
  if (!deps_.helperSaved) return;
  if (!helper_) return deps_.helperSaved(std::nullopt);
  deps_.helperSaved(HelperRecord{helper_->name, helper_->site, helper_->token});
}

void Service::endpointMessage(const PeerPtr& peer, std::string_view text) {
  // Agents send nothing; only the helper's reports are read.
  if (!helper_ || helper_->conn != peer) return;
  if (auto message = objectOf(text)) helperReport(*message);
}

void Service::helperReport(const json::object& message) {
  const std::string type = textAt(message, "type");
  const std::optional<std::string> id = stringAt(message, "job");
  if (!id || (type != "install-log" && type != "install-done")) return;
  Job* job = nullptr;
  for (auto& j : jobs_) {
    if (j.id == *id) job = &j;
  }
  if (!job || job->done) return;
  json::object report{{"type", type}};
  if (type == "install-log") {
    const auto msg = stringAt(message, "msg");
    // The last place is kept for the outcome.
    if (!msg || job->reports.size() + 1 >= kMaxReports) return;
    report["msg"] = cutText(*msg, kMaxReportText);
  } else {
    const json::value* ok = message.if_contains("ok");
    if (!ok || !ok->is_bool()) return;
    report["ok"] = ok->as_bool();
    if (!ok->as_bool()) report["error"] = cutText(textAt(message, "error"), kMaxReportText);
    job->done = true;
    deps_.log("Installation " + job->id + " on " + job->ip + (ok->as_bool() ? " done." : " failed."));
  }
  job->reports.emplace_back(std::move(report));
  refreshPages();
}

// ---- the pages ----

bool Service::pageOpened(const PeerPtr& peer, const Query& query) {
  const auto page = query.find("page");
  if (page == query.end()) return false;
  Page p{PageKind::dashboard, peer, "", {}, 0};
  if (page->second == "tv") {
    const auto room = query.find("room");
    const std::vector<std::string> rooms = roomList(room == query.end() ? "" : room->second);
    if (rooms.size() != 1) return false;
    p.kind = PageKind::tv;
    p.room = rooms[0];
  } else if (page->second == "share") {
    const auto rooms = query.find("rooms");
    p.rooms = roomList(rooms == query.end() ? "" : rooms->second);
    if (p.rooms.empty()) return false;
    p.kind = PageKind::share;
  } else if (page->second != "dashboard") {
    return false;
  }
  if (pages_.size() >= kMaxPages) {
    peer->close(1013, "too many pages");
    return true;
  }
  pages_[peer.get()] = std::move(p);
  refreshPages();
  return true;
}

void Service::pageMessage(const PeerPtr& peer, std::string_view text) {
  auto it = pages_.find(peer.get());
  if (it == pages_.end()) return;
  const std::optional<json::object> message = objectOf(text);
  if (!message) return;
  switch (it->second.kind) {
    case PageKind::share: return sharePageMessage(it->second, *message);
    case PageKind::tv: return tvPageMessage(it->second, *message);
    case PageKind::dashboard: return dashboardMessage(it->second, *message);
  }
}

void Service::sharePageMessage(Page& page, const json::object& message) {
  const std::string type = textAt(message, "type");
  if (type == "share") {
    if (page.share) endShare(page.share, "screen sharing started again");
    const int id = nextShare_++;
    shares_[id] = Share{trimmedName(textAt(message, "name"), "Someone"), page.rooms, page.peer,
                        "", nullptr, ""};
    page.share = id;
    deps_.log(shares_[id].name + " shares to " + page.rooms.front() +
              (page.rooms.size() > 1 ? " and more" : "") + ".");
  } else if (type == "allow-control") {
    auto share = shares_.find(page.share);
    if (share == shares_.end()) return;
    // Every press gives a fresh code; the one before no longer lets an agent in.
    share->second.code = deps_.code(kShareCodeLength);
    deps_.log("Control allowed with the code " + share->second.code + ".");
  } else if (type == "stop-sharing") {
    if (page.share) endShare(page.share, "screen sharing stopped");
    page.share = 0;
  } else {
    return;
  }
  refreshPages();
}

void Service::tvPageMessage(Page& page, const json::object& message) {
  Share* share = shareOfRoom(page.room);
  if (!share) return;
  const std::string type = textAt(message, "type");
  if (type == "input") {
    if (!share->agent) return;
    if (auto input = inputFor(message)) share->agent->send(send(*input));
  } else if (type == "stop-control") {
    stopControl(*share, "stopped on the TV");
    refreshPages();
  }
}

void Service::stopControl(Share& share, std::string_view reason) {
  if (share.agent) {
    share.agent->send(send({{"type", "control-off"}, {"reason", reason}}));
    share.agent = nullptr;
    share.agentOs.clear();
  }
  share.code.clear();
  deps_.log("Control turned off: " + std::string(reason) + ".");
}

std::vector<PeerPtr> Service::stopAll(std::string_view reason) {
  std::vector<PeerPtr> agents;
  for (auto& [id, share] : shares_) {
    if (!share.agent) continue;
    agents.push_back(share.agent);
    stopControl(share, reason);
  }
  for (const auto& agent : agents) agent->close(1001, "the service is stopping");
  return agents;
}

void Service::endShare(int id, std::string_view reason) {
  auto it = shares_.find(id);
  if (it == shares_.end()) return;
  stopControl(it->second, reason);
  shares_.erase(it);
}

Service::Share* Service::shareOfRoom(std::string_view room) {
  // The latest share to the room is the one on its screen.
  for (auto it = shares_.rbegin(); it != shares_.rend(); ++it) {
    for (const auto& r : it->second.rooms) {
      if (r == room) return &it->second;
    }
  }
  return nullptr;
}

void Service::dashboardMessage(Page& page, const json::object& message) {
  const std::string type = textAt(message, "type");
  if (type == "new-helper-code") {
    helperCode_ = deps_.code(kHelperCodeLength);
    helperCodeExpires_ = deps_.now() + kHelperCodeLife;
    helperCodeName_ = trimmedName(textAt(message, "name"), "Site helper");
    helperCodeSite_ = trimmedName(textAt(message, "site"), "Main site");
  } else if (type == "remove-helper") {
    if (!helper_) return;
    if (helper_->conn) helper_->conn->close(4005, "helper removed");
    deps_.log("Site helper " + helper_->name + " removed.");
    helper_.reset();
    saveHelper();
  } else if (type == "add-screen") {
    return addScreen(page, message);
  } else {
    return;
  }
  refreshPages();
}

void Service::addScreen(Page& page, const json::object& message) {
  if (!helper_ || !helper_->conn) return dashboardError(page, "No site helper is online.");
  const std::string ip = textAt(message, "ip");
  if (!isTvAddress(ip)) return dashboardError(page, "Give the TV's IP address.");
  // An empty pairing port or code means no pairing.
  const json::value* pairPortValue = message.if_contains("pairPort");
  std::optional<std::int64_t> pairPort = 0;
  if (pairPortValue && !pairPortValue->is_null()) pairPort = portAt(message, "pairPort", 0);
  const std::optional<std::int64_t> connectPort = portAt(message, "connectPort", 1);
  if (!pairPort || !connectPort) return dashboardError(page, "Ports are whole numbers up to 65535.");
  const std::string pairCode = textAt(message, "pairCode");
  if (pairCode.size() > 32) return dashboardError(page, "The pairing code is too long.");
  FailStep fail;
  const std::string failName = textAt(message, "fail");
  if (!failStepNamed(failName, fail)) return dashboardError(page, "Unknown step to fail.");

  Job job;
  job.id = "job-" + std::to_string(nextJob_++);
  job.ip = ip;
  job.pairPort = *pairPort;
  job.pairCode = pairCode;
  job.connectPort = *connectPort;
  job.fail = failName;
  job.claim = deps_.code(kClaimLength);
  tvs_.prepare(ip, fail);
  const std::string base = "http://" + helper_->host;
  helper_->conn->send(send({{"type", "install"},
                            {"job", job.id},
                            {"ip", job.ip},
                            {"pairPort", job.pairPort},
                            {"pairCode", job.pairCode},
                            {"connectPort", job.connectPort},
                            {"apkUrl", base + "/app/" + job.id + "/tovana-screens.apk"},
                            {"server", base},
                            {"claim", job.claim}}));
  deps_.log("Installation " + job.id + " sent for the TV at " + ip + ".");
  if (jobs_.size() >= kMaxJobs) jobs_.erase(jobs_.begin());
  jobs_.push_back(std::move(job));
  refreshPages();
}

bool Service::appServed(std::string_view id) const {
  for (const auto& j : jobs_) {
    if (j.id == id) return j.fail != "download";
  }
  return false;
}

void Service::dashboardError(Page& page, std::string_view text) {
  page.peer->send(send({{"type", "error"}, {"text", text}}));
}

void Service::closed(const PeerPtr& peer) {
  if (auto page = pages_.find(peer.get()); page != pages_.end()) {
    // A Share page that goes ends its share, as closing the real one does.
    const int share = page->second.kind == PageKind::share ? page->second.share : 0;
    pages_.erase(page);
    if (share) endShare(share, "screen sharing stopped");
    refreshPages();
    return;
  }
  for (auto& [id, share] : shares_) {
    if (share.agent == peer) {
      share.agent = nullptr;
      share.agentOs.clear();
      deps_.log("The agent left " + share.name + "'s share.");
      refreshPages();
      return;
    }
  }
  if (helper_ && helper_->conn == peer) {
    helper_->conn = nullptr;
    deps_.log("Site helper " + helper_->name + " went offline.");
    refreshPages();
  }
}

// ---- what the pages show ----

void Service::refreshPages() {
  // Built once for all dashboards.
  std::optional<std::string> dashboard;
  for (auto& [key, page] : pages_) {
    switch (page.kind) {
      case PageKind::tv: page.peer->sendView(send(tvView(page))); break;
      case PageKind::share: page.peer->sendView(send(shareView(page))); break;
      case PageKind::dashboard:
        if (!dashboard) dashboard = send(dashboardView());
        page.peer->sendView(*dashboard);
        break;
    }
  }
}

json::object Service::tvView(const Page& page) {
  json::object view{{"type", "tv"}, {"room", page.room}};
  const Share* share = shareOfRoom(page.room);
  view["sharer"] = share ? json::value(share->name) : json::value(nullptr);
  view["controlAllowed"] = share && !share->code.empty();
  view["agent"] = share && share->agent ? json::value(json::object{{"os", share->agentOs}})
                                        : json::value(nullptr);
  return view;
}

json::object Service::shareView(const Page& page) {
  json::object view{{"type", "share"}, {"rooms", roomsArray(page.rooms)}};
  auto it = shares_.find(page.share);
  view["shared"] = it != shares_.end();
  view["code"] = it != shares_.end() ? it->second.code : "";
  view["agent"] = it != shares_.end() && it->second.agent
                      ? json::value(json::object{{"os", it->second.agentOs}})
                      : json::value(nullptr);
  return view;
}

json::object Service::dashboardView() {
  json::object view{{"type", "dashboard"}};
  const bool codeLive = !helperCode_.empty() && deps_.now() < helperCodeExpires_;
  view["helperCode"] = codeLive ? helperCode_ : "";
  if (codeLive) {
    view["helperCodeMinutes"] = std::chrono::ceil<std::chrono::minutes>(helperCodeExpires_ -
                                                                         deps_.now())
                                    .count();
  }
  if (helper_) {
    view["helper"] = json::object{{"name", helper_->name},
                                  {"site", helper_->site},
                                  {"online", helper_->conn != nullptr},
                                  {"os", helper_->os}};
  } else {
    view["helper"] = nullptr;
  }
  json::array jobs;
  for (const auto& j : jobs_) {
    jobs.emplace_back(json::object{{"id", j.id},
                                   {"ip", j.ip},
                                   {"fail", j.fail},
                                   {"reports", j.reports},
                                   {"done", j.done}});
  }
  view["jobs"] = std::move(jobs);
  json::array tvs;
  for (const auto& [ip, tv] : tvs_.tvs()) {
    json::array log;
    for (const auto& line : tv.log) log.emplace_back(line);
    tvs.emplace_back(json::object{{"ip", ip},
                                  {"claim", tv.claim},
                                  {"installed", tv.installs > 0},
                                  {"log", std::move(log)}});
  }
  view["tvs"] = std::move(tvs);
  return view;
}

}  // namespace tovana::local
