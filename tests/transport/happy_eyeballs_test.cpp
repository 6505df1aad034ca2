// Connecting to a host with several addresses, on loopback: an address that
// never answers (a listener whose backlog is full) costs a stagger, not the
// opening's whole time-out.

#include "transport/happy_eyeballs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "transport/agent_query.h"
#include "transport/dial.h"
#include "support/ws_server.h"

namespace tovana::ws {
namespace {

namespace net = boost::asio;
using net::ip::tcp;
using Clock = std::chrono::steady_clock;

// A listening socket on a loopback address (port 0: a free one).
int listenOn(const tcp::endpoint& at, int backlog) {
  const bool v6 = at.address().is_v6();
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  int one = 1;
  if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, at.data(), static_cast<socklen_t>(at.size())) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

tcp::endpoint localEndpoint(int fd) {
  tcp::endpoint e;
  socklen_t len = static_cast<socklen_t>(e.capacity());
  ::getsockname(fd, e.data(), &len);
  e.resize(len);
  return e;
}

// A listener that never accepts, its backlog filled: a new connection's
// handshake gets no answer, like an address whose packets are dropped. Its
// backlog is 1, which both systems keep to a couple of connections;
// a backlog of 0 is XNU's somaxconn (128 or more), which 16 never fill.
class Unanswering {
 public:
  explicit Unanswering(const tcp::endpoint& at) : listener_(listenOn(at, 1)) {
    if (listener_ < 0) return;
    const tcp::endpoint target = localEndpoint(listener_);
    // Fill the queue until a connection stays unanswered.
    for (int i = 0; i < 16; ++i) {
      int fd = ::socket(target.address().is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      ::connect(fd, target.data(), static_cast<socklen_t>(target.size()));
      fillers_.push_back(fd);
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 200) == 0) {
        full_ = true;
        break;
      }
    }
  }
  ~Unanswering() {
    for (int fd : fillers_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  bool ready() const { return full_; }
  tcp::endpoint endpoint() const { return localEndpoint(listener_); }

 private:
  int listener_;
  std::vector<int> fillers_;
  bool full_ = false;
};

struct Raced {
  boost::system::error_code ec;
  tcp::endpoint peer;
  Clock::duration took{};
};

Raced race(Endpoints endpoints) {
  net::io_context ioc;
  ConnectRace racer(ioc);
  Socket socket(ioc.get_executor());
  Raced out;
  const auto start = Clock::now();
  net::co_spawn(
      ioc,
      [&]() -> net::awaitable<void> {
        out.ec = co_await racer.connect(endpoints, socket);
        out.took = Clock::now() - start;
        boost::system::error_code ignored;
        if (!out.ec) out.peer = socket.remote_endpoint(ignored);
      },
      net::detached);
  ioc.run();
  return out;
}

const tcp::endpoint kLoopback4(net::ip::make_address("127.0.0.1"), 0);
const tcp::endpoint kLoopback6(net::ip::make_address("::1"), 0);

bool haveIpv6Loopback() {
  int fd = listenOn(kLoopback6, 1);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(HappyEyeballs, InterleavesTheFamiliesFromTheFirstAddress) {
  auto e = [](const char* address) { return tcp::endpoint(net::ip::make_address(address), 1); };
  EXPECT_EQ(interleaveFamilies({e("::1"), e("::2"), e("10.0.0.1"), e("10.0.0.2"), e("::3")}),
            (Endpoints{e("::1"), e("10.0.0.1"), e("::2"), e("10.0.0.2"), e("::3")}));
  EXPECT_EQ(interleaveFamilies({e("10.0.0.1"), e("::1"), e("10.0.0.2")}),
            (Endpoints{e("10.0.0.1"), e("::1"), e("10.0.0.2")}));
  EXPECT_EQ(interleaveFamilies({e("10.0.0.1"), e("10.0.0.2")}),
            (Endpoints{e("10.0.0.1"), e("10.0.0.2")}));
  EXPECT_EQ(interleaveFamilies({}), Endpoints{});
}

TEST(HappyEyeballs, AnUnansweredAddressCostsOneStagger) {
  Unanswering silent(kLoopback4);
  ASSERT_TRUE(silent.ready()) << "could not fill a listener's backlog";
  int good = listenOn(kLoopback4, 8);
  ASSERT_GE(good, 0);
  const tcp::endpoint answering = localEndpoint(good);
  auto r = race({silent.endpoint(), answering});
  ::close(good);
  ASSERT_FALSE(r.ec) << r.ec.message();
  EXPECT_EQ(r.peer, answering);
  EXPECT_GE(r.took, std::chrono::milliseconds(240));  // the first had its 250 ms
  EXPECT_LT(r.took, std::chrono::milliseconds(1000));
}

TEST(HappyEyeballs, ARefusedAddressHandsOverAtOnce) {
  int closed = listenOn(kLoopback4, 1);
  const tcp::endpoint refusing = localEndpoint(closed);
  ::close(closed);  // nothing listens there now
  int good = listenOn(kLoopback4, 8);
  auto r = race({refusing, refusing, localEndpoint(good)});
  ::close(good);
  ASSERT_FALSE(r.ec) << r.ec.message();
  EXPECT_LT(r.took, std::chrono::milliseconds(200));

  // Nobody answers: the last failure is the error.
  auto none = race({refusing, refusing});
  EXPECT_EQ(none.ec, net::error::connection_refused);
  EXPECT_LT(none.took, std::chrono::milliseconds(200));
}

TEST(HappyEyeballs, TheFirstAnswerWinsEvenAfterLaterStarts) {
  // The unanswered first address stays in the race while the second, a
  // failure, and the third run; the third wins.
  Unanswering silent(kLoopback4);
  ASSERT_TRUE(silent.ready());
  int closed = listenOn(kLoopback4, 1);
  const tcp::endpoint refusing = localEndpoint(closed);
  ::close(closed);
  int good = listenOn(kLoopback4, 8);
  const tcp::endpoint answering = localEndpoint(good);
  auto r = race({silent.endpoint(), refusing, answering});
  ::close(good);
  ASSERT_FALSE(r.ec);
  EXPECT_EQ(r.peer, answering);
  EXPECT_LT(r.took, std::chrono::milliseconds(1000));
}

using test::kAgent;

TEST(HappyEyeballs, WebSocketToANameWhoseIpv6AddressDropsPackets) {
  if (!haveIpv6Loopback()) GTEST_SKIP() << "no ::1 on this machine";
  test::WsServer server({test::WsScript().text("over IPv4")});
  // ::1 at the service's port never answers; 127.0.0.1 does.
  Unanswering silent(tcp::endpoint(net::ip::make_address("::1"), server.port()));
  if (!silent.ready()) GTEST_SKIP() << "the port is taken on ::1";
  auto dialer = networkDialer(fixedEnv({}), {{"svc.test", {"::1", "127.0.0.1"}}});
  const auto start = Clock::now();
  auto conn = dialOne(dialer, "http://svc.test:" + std::to_string(server.port()), kAgent);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  std::string message;
  ASSERT_TRUE((*conn)->read(message));
  EXPECT_EQ(message, "over IPv4");
}

TEST(HappyEyeballs, TheOpeningTimeOutBoundsTheWholeRace) {
  Unanswering silent(kLoopback4);
  ASSERT_TRUE(silent.ready());
  auto dialer = networkDialer(fixedEnv({}), {{"svc.test", {"127.0.0.1", "127.0.0.1"}}});
  const auto start = Clock::now();
  auto conn = dialer({"ws://svc.test:" + std::to_string(silent.endpoint().port()) + "/ws", {},
                      std::chrono::milliseconds(400)});
  const auto took = Clock::now() - start;
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().text(), "opening the connection timed out after 400 ms");
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

}  // namespace
}  // namespace tovana::ws
