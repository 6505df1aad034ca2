#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "simulated_tv.h"
#include "state.h"

namespace tovana::local {

// One WebSocket connection as the service sees it. Sends are queued in order;
// close sends a close frame with the code once the queue has gone out.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void send(std::string text) = 0;
  // A page's whole view: it replaces a view still waiting to go out, so a
  // page that reads slowly, or not at all, holds one view, not every one.
  virtual void sendView(std::string text) { send(std::move(text)); }
  virtual void close(int code, std::string_view reason) = 0;
};
using PeerPtr = std::shared_ptr<Peer>;

// The query of one WebSocket request, decoded.
using Query = std::map<std::string, std::string>;

struct ServiceDeps {
  // A fresh random code of that many characters.
  std::function<std::string(std::size_t)> code;
  std::function<std::chrono::steady_clock::time_point()> now;
  // One line for the person at the service's terminal.
  std::function<void(std::string_view)> log;
  // The site helper was registered (or removed: nothing), for a service
  // that keeps it across restarts. May be empty.
  std::function<void(const std::optional<HelperRecord>&)> helperSaved;
};

// The service's side of everything: shares and their control codes, the
// agents, the TV, Share and dashboard pages, the site helper and its
// installation jobs, and the simulated TVs those jobs install on. Runs on one
// thread: every call comes from the server's single I/O thread.
class Service {
 public:
  // What is kept, so that memory stays bounded whatever is sent: the pages
  // open at once, the latest installation jobs, and each job's reports.
  static constexpr std::size_t kMaxPages = 32;
  static constexpr std::size_t kMaxJobs = 50;
  static constexpr std::size_t kMaxReports = 40;    // per job, its outcome included
  static constexpr std::size_t kMaxReportText = 500;  // bytes

  explicit Service(ServiceDeps deps) : deps_(std::move(deps)) {}

  // The control and helper endpoint (/ws). host is the HOST:PORT by which
  // the service was reached (already checked to be a plain one), used for
  // the addresses the helper is sent.
  void endpointOpened(const PeerPtr& peer, const Query& query, std::string_view host);
  void endpointMessage(const PeerPtr& peer, std::string_view text);

  // The pages' live connection (/live): page=tv&room=R, page=share&rooms=A,B
  // or page=dashboard. Returns false for a query that names no page. A page
  // past kMaxPages is closed with 1013 (try again later).
  bool pageOpened(const PeerPtr& peer, const Query& query);
  void pageMessage(const PeerPtr& peer, std::string_view text);

  // Either kind of connection has ended.
  void closed(const PeerPtr& peer);

  // The service stops: every agent is sent "control-off" with the reason and
  // then closed, so that it ends instead of dialling whatever takes this
  // address next. Returns those agents, to wait for their close to go out.
  std::vector<PeerPtr> stopAll(std::string_view reason);

  // A site helper registered before a restart, offline until it comes
  // back with its token.
  void restoreHelper(const HelperRecord& helper);

  // One run of the simulated TVs' adb.
  AdbAnswer adb(const std::vector<std::string>& args) { return tvs_.run(args); }

  // Whether the app file may be served for this job: a known job whose TV
  // was not set to fail the download.
  bool appServed(std::string_view job) const;

 private:
  struct Share {
    std::string name;
    std::vector<std::string> rooms;
    PeerPtr page;
    std::string code;  // the control code; empty while control is not allowed
    PeerPtr agent;
    std::string agentOs;
  };
  enum class PageKind { tv, share, dashboard };
  struct Page {
    PageKind kind;
    PeerPtr peer;
    std::string room;                // tv
    std::vector<std::string> rooms;  // share
    int share = 0;                   // share: the share this page made, once made
  };
  struct Helper {
    std::string name;
    std::string site;
    std::string token;
    PeerPtr conn;
    std::string os;
    std::string host;
  };
  struct Job {
    std::string id;
    std::string ip;
    std::int64_t pairPort = 0;
    std::string pairCode;
    std::int64_t connectPort = 0;
    std::string fail;
    std::string claim;
    boost::json::array reports;
    bool done = false;
  };

  void agentOpened(const PeerPtr& peer, const Query& query);
  void helperOpened(const PeerPtr& peer, const Query& query, std::string_view host);
  void helperAccepted(const PeerPtr& peer, const Query& query, std::string_view host);
  void helperReport(const boost::json::object& message);
  void saveHelper();

  void sharePageMessage(Page& page, const boost::json::object& message);
  void tvPageMessage(Page& page, const boost::json::object& message);
  void dashboardMessage(Page& page, const boost::json::object& message);
  void addScreen(Page& page, const boost::json::object& message);

  // Ends control of a share: "control-off" to its agent, the code withdrawn.
  void stopControl(Share& share, std::string_view reason);
  void endShare(int id, std::string_view reason);
  Share* shareOfRoom(std::string_view room);
  Share* shareOfAgent(const Peer* agent, int* id = nullptr);

  // The pages' views, sent whole after every change.
  void refreshPages();
  boost::json::object tvView(const Page& page);
  boost::json::object shareView(const Page& page);
  boost::json::object dashboardView();
  void dashboardError(Page& page, std::string_view text);

  ServiceDeps deps_;
  std::map<const Peer*, Page> pages_;
  std::map<int, Share> shares_;
  int nextShare_ = 1;
  std::optional<Helper> helper_;
  std::string helperCode_;
  std::chrono::steady_clock::time_point helperCodeExpires_;
  std::string helperCodeName_;
  std::string helperCodeSite_;
  std::vector<Job> jobs_;
  int nextJob_ = 1;
  SimulatedTvs tvs_;
};

// A room list as quick share writes it (A1B2C3,D4E5F6): 1 to 10 codes of 1 to
// 64 characters A-Z, 0-9, "-" and "_". Empty when the text is not one.
std::vector<std::string> roomList(std::string_view text);

}  // namespace tovana::local
