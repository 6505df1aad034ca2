#pragma once

// Connecting to a host with several addresses the way RFC 8305 asks: one
// address that never answers costs 250 ms, not the whole opening.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace tovana::ws {

// A TCP socket tied to the io_context's own executor.
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                                boost::asio::io_context::executor_type>;
using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// The resolver's order with the families alternating: its first address,
// then the first of the other family, and so on, each family in its order.
Endpoints interleaveFamilies(const Endpoints& endpoints);

// One race between the addresses of a host, on the io_context's thread.
class ConnectRace {
 public:
  explicit ConnectRace(boost::asio::io_context& ioc,
                       std::chrono::milliseconds stagger = std::chrono::milliseconds(250));
  ConnectRace(const ConnectRace&) = delete;
  ConnectRace& operator=(const ConnectRace&) = delete;

  // Connects out to one of endpoints, tried in their order: the next attempt
  // starts when one fails or after the stagger without an answer; the first
  // connection that completes wins and the other attempts are closed. Without
  // a winner the error is the last failed attempt's.
  boost::asio::awaitable<boost::system::error_code> connect(Endpoints endpoints, Socket& out);

  // Ends the race for good: every attempt is closed (the opening's deadline).
  void cancel();

 private:
  void start(const boost::asio::ip::tcp::endpoint& endpoint);

  boost::asio::io_context& ioc_;
  std::chrono::milliseconds stagger_;
  boost::asio::steady_timer wake_;
  std::vector<std::unique_ptr<Socket>> attempts_;
  std::ptrdiff_t winner_ = -1;
  std::size_t inFlight_ = 0;
  std::size_t failures_ = 0;
  boost::system::error_code lastError_;
  bool cancelled_ = false;
};

}  // namespace tovana::ws
