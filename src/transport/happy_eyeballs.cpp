#include "transport/happy_eyeballs.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace tovana::ws {

namespace net = boost::asio;
using boost::system::error_code;

Endpoints interleaveFamilies(const Endpoints& endpoints) {
  if (endpoints.empty()) return {};
  const bool firstV6 = endpoints.front().address().is_v6();
  Endpoints first, other;
  for (const auto& e : endpoints) (e.address().is_v6() == firstV6 ? first : other).push_back(e);
  Endpoints out;
  out.reserve(endpoints.size());
  for (std::size_t i = 0; i < first.size() || i < other.size(); ++i) {
    if (i < first.size()) out.push_back(first[i]);
    if (i < other.size()) out.push_back(other[i]);
  }
  return out;
}

ConnectRace::ConnectRace(net::io_context& ioc, std::chrono::milliseconds stagger)
    : ioc_(ioc), stagger_(stagger), wake_(ioc) {}

void ConnectRace::start(const net::ip::tcp::endpoint& endpoint) {
  attempts_.push_back(std::make_unique<Socket>(ioc_.get_executor()));
  const std::ptrdiff_t index = static_cast<std::ptrdiff_t>(attempts_.size()) - 1;
  ++inFlight_;
  // The io_context runs until every handler is done, so this outlives them.
  attempts_.back()->async_connect(endpoint, [this, index](error_code ec) {
    --inFlight_;
    if (cancelled_) return;
    if (!ec) {
      if (winner_ < 0) winner_ = index;
    } else if (ec != net::error::operation_aborted) {
      lastError_ = ec;
      ++failures_;
    }
    wake_.cancel();
  });
}

net::awaitable<error_code> ConnectRace::connect(Endpoints endpoints, Socket& out) {
  if (endpoints.empty()) co_return net::error::host_not_found;
  std::size_t started = 0, failuresSeen = 0;
  start(endpoints[started++]);
  for (;;) {
    if (cancelled_) {
      cancel();  // also closes what started after the deadline
      co_return net::error::operation_aborted;
    }
    if (winner_ >= 0) {
      for (std::size_t i = 0; i < attempts_.size(); ++i) {
        error_code ignored;
        if (static_cast<std::ptrdiff_t>(i) != winner_) attempts_[i]->close(ignored);
      }
      out = std::move(*attempts_[static_cast<std::size_t>(winner_)]);
      co_return error_code();
    }
    // A refused address hands over to the next at once.
    bool acted = false;
    for (; failuresSeen < failures_; ++failuresSeen) {
      if (started < endpoints.size()) {
        start(endpoints[started++]);
        acted = true;
      }
    }
    if (acted) continue;
    if (started == endpoints.size() && inFlight_ == 0) co_return lastError_;

    const bool more = started < endpoints.size();
    if (more) {
      wake_.expires_after(stagger_);
    } else {
      wake_.expires_at(net::steady_timer::time_point::max());
    }
    error_code ec;
    co_await wake_.async_wait(net::redirect_error(net::use_awaitable, ec));
    // The stagger passed without an answer: the next address joins in.
    if (!ec && more && winner_ < 0 && !cancelled_ && failuresSeen == failures_) {
      start(endpoints[started++]);
    }
  }
}

void ConnectRace::cancel() {
  cancelled_ = true;
  for (auto& attempt : attempts_) {
    error_code ignored;
    attempt->close(ignored);
  }
  wake_.cancel();
}

}  // namespace tovana::ws
