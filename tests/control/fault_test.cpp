// The control session against misbehaving peers on 127.0.0.1: frames cut
// into tiny TCP segments, a huge message, a reset in the middle of a frame,
// invalid UTF-8 in a text frame, an upgrade that is never answered, a frame
// header that claims more than memory holds, a close frame with TCP held
// open.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

#include "transport/dial.h"
#include "control/session.h"
#include "fakes.h"
#include "support/program.h"
#include "support/raw_ws_peer.h"
#include "support/sanitized.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"

namespace tovana::control {
namespace {

using namespace std::chrono_literals;
using test::RawWsPeer;
using test::WsScript;
using test::WsServer;
using test::wsFrame;
using testing::CapturedOutput;
using testing::Harness;

const std::string kHello = R"({"type":"control-hello","name":"Ana"})";
const std::string kGreeting =
    "✓ Connected. The TV can now control this computer while Ana shares the screen.\n"
    "  Keep this window open. Close it (or turn off “Allow control”) to stop.\n";
using testing::kLost;
const std::string kBadCode =
    "That code isn't active. On the Share page, click “Allow control” and type the code it shows.\n";

// A close frame from the service.
std::string closeFrame(int code) {
  return wsFrame(std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)}, 8);
}

// The header of a final text frame that claims size payload bytes.
std::string claimHeader(uint64_t size) {
  std::string head = "\x81\x7f";
  for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((size >> shift) & 0xff);
  return head;
}

// Whether the system enforces a limit on a process's address space (ulimit
// -v): Linux does, macOS does not.
#ifdef __linux__
constexpr bool kAddressSpaceLimits = true;
#else
constexpr bool kAddressSpaceLimits = false;
#endif

// Runs the built program on share code AB12CD against base with nothing on
// standard input; with limitKb, under that limit on its address space. A dry
// run, whose Accessibility check the stand-in answers.
test::ProgramResult runProgramOn(const std::string& base, long limitKb = 0) {
  test::TempDir home;
  const std::map<std::string, std::string> env = {
      {"HOME", home.path()}, {"XDG_CONFIG_HOME", home.path()}, {"TOVANA_CONTROL_DRYRUN", "1"},
      {"TOVANA_SIM_TRUSTED", "1"}};
  if (limitKb == 0) return test::runTovana({"-server", base, "AB12CD"}, env, "");
  return test::runProgram("/bin/sh",
                          {"-c", "ulimit -v " + std::to_string(limitKb) + " && exec \"$0\" \"$@\"",
                           TOVANA_BINARY, "-server", base, "AB12CD"},
                          env, "");
}

std::string input(int i, const std::string& text) {
  return R"({"type":"input","ev":"type","x":)" + std::to_string(i) + R"(,"text":")" + text + "\"}";
}

TEST(ControlFault, FramesCutIntoTinySegmentsStillDecodeInOrder) {
  // Every header length form, text cut inside multi-byte characters, a
  // binary frame, a message in three fragments and a ping between them.
  const std::string wide = "é€😀";
  std::string small = wsFrame(input(0, "a"));
  small += wsFrame(kHello);
  small += wsFrame(input(1, wide + wide));
  small += wsFrame(input(2, std::string(300, 'm')));  // 16-bit length
  small += wsFrame(input(3, "bin"), 2);
  const std::string split = input(4, wide);
  const size_t cut1 = split.find(wide) + 1, cut2 = cut1 + 2;  // inside "é", inside "€"
  small += wsFrame(split.substr(0, cut1), 1, false);
  small += wsFrame("", 9);  // a ping between the fragments
  small += wsFrame(split.substr(cut1, cut2 - cut1), 0, false);
  small += wsFrame(split.substr(cut2), 0, true);
  const std::string large = std::string(70000, 'L');  // 64-bit length
  WsServer server({WsScript()
                       .raw(small, 7, 100us)
                       .raw(wsFrame(input(5, large)), 7)
                       .raw(wsFrame(R"({"type":"control-off","reason":"bye"})"), 1, 100us)});
  Harness h;
  SessionEnd result = run("AB12CD", h.deps({server.base()}));
  EXPECT_TRUE(result.status) << result.status.error().text();
  EXPECT_TRUE(result.greeted);
  EXPECT_EQ(h.output.text(), kGreeting + "Control turned off: bye\n");
  const std::vector<std::string> want = {"a", wide + wide, std::string(300, 'm'), "bin", wide,
                                         large};
  ASSERT_EQ(h.handled.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(h.handled[i].X, static_cast<double>(i));
    EXPECT_EQ(h.handled[i].Text, want[i]);
  }
  ASSERT_TRUE(server.waitForEnd(0));
  EXPECT_EQ(server.record(0).pongs, 1u);
}

TEST(ControlFault, A64MiBMessageArrivesWhole) {
  std::string text(64u << 20, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 26);
  WsServer server({WsScript()
                       .raw(wsFrame(input(7, text)))
                       .text(R"({"type":"control-off","reason":"done"})")});
  Harness h;
  const auto start = std::chrono::steady_clock::now();
  SessionEnd result = run("AB12CD", h.deps({server.base()}));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(result.status) << result.status.error().text();
  EXPECT_EQ(h.output.text(), "Control turned off: done\n");
  ASSERT_EQ(h.handled.size(), 1u);
  EXPECT_EQ(h.handled[0].X, 7);
  EXPECT_EQ(h.handled[0].Text.size(), text.size());
  EXPECT_TRUE(h.handled[0].Text == text);  // no 64 MiB diff in a failure
  EXPECT_LT(took, 60s);
}

TEST(ControlFault, ResetInTheMiddleOfAFrameIsALostConnection) {
  const std::string frame = wsFrame(input(1, std::string(1000, 'r')));
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {
      {"inside the header", frame.substr(0, 1)},
      {"inside the payload", frame.substr(0, frame.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The half frame reaches the client before the reset does.
    const WsScript broken = WsScript().text(kHello).raw(c.sent).sleep(100ms).reset();
    {
      WsServer server({broken});
      Harness h;
      SessionEnd result = run("AB12CD", h.deps({server.base()}));
      EXPECT_TRUE(result.greeted);
      ASSERT_FALSE(result.status);
      EXPECT_EQ(result.status.error().text(), "network error: Connection reset by peer");
      EXPECT_TRUE(h.handled.empty());
    }
    // runWithRetry: progress line, pause, and the same code again.
    WsServer server({broken, WsScript().close(4003)});
    Harness h;
    Status status = runWithRetry("AB12CD", h.deps({server.base()}));
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().is(errBadCode()));
    EXPECT_EQ(h.output.text(), kGreeting + kLost);
    EXPECT_EQ(h.pauses, std::vector<std::chrono::seconds>{3s});
    ASSERT_EQ(server.connections(), 2u);
    EXPECT_EQ(server.record(1).handshake.query, "code=AB12CD&os=Mac&role=agent");
    EXPECT_TRUE(h.handled.empty());
  }
}

TEST(ControlFault, InvalidUtf8FailsATextFrameButNotABinaryOne) {
  const std::string bad = input(1, "a\xff\xc3 b");
  // A text frame: the client fails the connection with close code 1007 and
  // the session counts it as lost.
  const WsScript textFrame =
      WsScript().text(kHello).raw(wsFrame(bad, 1)).text(input(2, "never"));
  {
    WsServer server({textFrame});
    Harness h;
    SessionEnd result = run("AB12CD", h.deps({server.base()}));
    EXPECT_TRUE(result.greeted);
    ASSERT_FALSE(result.status);
    EXPECT_EQ(result.status.error().text(),
              "network error: The WebSocket frame payload was not valid utf8");
    EXPECT_TRUE(h.handled.empty());
    ASSERT_TRUE(server.waitForEnd(0));
    EXPECT_EQ(server.record(0).clientCloseCode, 1007);
  }
  // The same bytes in a binary frame decode with U+FFFD for each bad byte.
  WsServer server({textFrame, WsScript()
                                  .raw(wsFrame(bad, 2))
                                  .text(R"({"type":"control-off","reason":"ok"})")});
  Harness h;
  Status status = runWithRetry("AB12CD", h.deps({server.base()}));
  EXPECT_TRUE(status) << status.error().text();
  EXPECT_EQ(h.output.text(), kGreeting + kLost + "Control turned off: ok\n");
  EXPECT_EQ(h.pauses, std::vector<std::chrono::seconds>{3s});
  ASSERT_EQ(h.handled.size(), 1u);
  EXPECT_EQ(h.handled[0].Text, "a\uFFFD\uFFFD b");
}

TEST(ControlFault, FramesAClientMustRefuseFailTheConnection) {
  const std::string never = wsFrame(input(9, "never"));
  std::string masked = "\x81\x85";  // masked "hello": servers never mask
  const char key[4] = {1, 2, 3, 4};
  masked.append(key, 4);
  for (int i = 0; i < 5; ++i) masked += static_cast<char>("hello"[i] ^ key[i % 4]);
  struct Case {
    const char* name;
    std::string frames;
    const char* error;
  };
  const Case cases[] = {
      {"masked", masked, "network error: The WebSocket frame was masked"},
      {"reserved bit", "\xC1\x02hi", "network error: The WebSocket frame contained illegal reserved bits"},
      {"long length form for a short payload", std::string("\x81\x7e\x00\x02hi", 6),
       "network error: The WebSocket frame size was not canonical"},
      {"continuation without a start", wsFrame("hi", 0),
       "network error: The WebSocket continuation frame was unexpected"},
      {"new message inside a fragmented one", wsFrame("ab", 1, false) + wsFrame("cd"),
       "network error: The WebSocket data frame was unexpected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsServer server({WsScript().text(kHello).raw(c.frames + never)});
    Harness h;
    SessionEnd result = run("AB12CD", h.deps({server.base()}));
    EXPECT_TRUE(result.greeted);
    ASSERT_FALSE(result.status);
    EXPECT_EQ(result.status.error().text(), c.error);
    EXPECT_TRUE(h.handled.empty());
    ASSERT_TRUE(server.waitForEnd(0));
    EXPECT_EQ(server.record(0).clientCloseCode, 1002);  // protocol error
  }
}

// A server written out by hand: it answers the upgrade and sends frames in
// the same writes, cut into segments of the given size.
void answerWithFramesAttached(boost::asio::ip::tcp::acceptor& acceptor, const std::string& frames,
                              size_t segment) {
  namespace net = boost::asio;
  net::ip::tcp::socket socket = acceptor.accept();
  socket.set_option(net::ip::tcp::no_delay(true));
  net::streambuf request;
  net::read_until(socket, request, "\r\n\r\n");
  const std::string head(net::buffers_begin(request.data()), net::buffers_end(request.data()));
  const std::string field = "Sec-WebSocket-Key: ";
  const size_t at = head.find(field) + field.size();
  const std::string key =
      head.substr(at, head.find("\r\n", at) - at) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  char accept[64];
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(accept), digest, SHA_DIGEST_LENGTH);
  const std::string all = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n") +
                          "Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
                          "\r\n\r\n" + frames;
  for (size_t i = 0; i < all.size(); i += segment) {
    net::write(socket, net::buffer(all.data() + i, std::min(segment, all.size() - i)));
    if (segment < all.size()) std::this_thread::sleep_for(50us);
  }
  boost::system::error_code ec;
  char sink[256];
  while (!ec) socket.read_some(net::buffer(sink), ec);  // until the client closes
}

TEST(ControlFault, FramesInTheSameSegmentsAsTheUpgradeAnswerAreRead) {
  namespace net = boost::asio;
  const std::string frames = wsFrame(kHello) + wsFrame(input(1, "x")) +
                             wsFrame(input(2, std::string(200, 'y'))) +
                             wsFrame(R"({"type":"control-off","reason":"bye"})");
  for (size_t segment : {size_t{1}, size_t{3}, size_t{64}, size_t{1} << 20}) {
    SCOPED_TRACE(segment);
    net::io_context ioc;
    net::ip::tcp::acceptor acceptor(ioc, {net::ip::make_address("127.0.0.1"), 0});
    std::thread server([&] { answerWithFramesAttached(acceptor, frames, segment); });
    Harness h;
    SessionEnd result = run(
        "AB12CD", h.deps({"http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port())}));
    server.join();
    EXPECT_TRUE(result.status) << result.status.error().text();
    EXPECT_EQ(h.output.text(), kGreeting + "Control turned off: bye\n");
    ASSERT_EQ(h.handled.size(), 2u);
    EXPECT_EQ(h.handled[0].Text, "x");
    EXPECT_EQ(h.handled[1].Text, std::string(200, 'y'));
  }
}

TEST(ControlFault, UnansweredUpgradeTimesOutAndTheLoopMovesOn) {
  // The dial procedure's 10-second opening time-out, shortened.
  const ws::Dialer network = ws::networkDialer(fixedEnv({}));
  std::vector<std::chrono::milliseconds> asked;
  ws::Dialer dialer = [&](const ws::DialOptions& o) {
    asked.push_back(o.timeout);
    ws::DialOptions shorter = o;
    shorter.timeout = 300ms;
    return network(shorter);
  };
  WsServer silent({WsScript().hang()});
  WsServer server({WsScript().text("up")});
  const auto start = std::chrono::steady_clock::now();
  auto dialed = dialLoop(dialer, {silent.base(), server.base()},
                         {{"role", "agent"}, {"code", "AB12CD"}, {"os", "Mac"}});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(dialed) << dialed.error().text();
  EXPECT_EQ(dialed->base, server.base());
  EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds>{10s, 10s}));
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
  std::string message;
  ASSERT_TRUE(dialed->conn->read(message));
  EXPECT_EQ(message, "up");
  // The hung connection was given up: the server sees it end.
  ASSERT_EQ(silent.connections(), 1u);
  EXPECT_TRUE(silent.waitForEnd(0, 5s));
  EXPECT_EQ(silent.record(0).handshake.path, "/ws");

  // Nobody answers: the time-out is the last error.
  auto none = dialLoop(dialer, {silent.base()}, {{"role", "agent"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "can't reach Tovana Screens (opening the connection timed out after 300 ms)");
}

// A header that claims 2^62 bytes, or 1 GiB of which only a little comes:
// memory follows the bytes that arrive, and the attempt ends as a lost
// connection, not as an aborted program. The program runs with its address
// space capped far below the claims where the system enforces such a cap
// (not under the sanitizers, which reserve terabytes).
TEST(ControlFault, AFrameThatClaimsMoreThanMemoryHoldsIsALostConnection) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"2^62 bytes", claimHeader(uint64_t{1} << 62) + "{\"type\""},
      {"1 GiB, then the peer stops", claimHeader(uint64_t{1} << 30) + std::string(300000, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawWsPeer peer({{wsFrame(kHello) + c.bytes, 0ms}, {closeFrame(4003), 0ms}});
    auto result = runProgramOn(peer.base(), test::kSanitized || !kAddressSpaceLimits ? 0 : 384 * 1024);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, ::testing::HasSubstr(kGreeting + kLost + kBadCode));
    EXPECT_EQ(peer.connections(), 2u);
  }
}

// The service sends close 4003 and keeps TCP open: the close is answered,
// TCP is ended by the client after the 5-second closing bound, and the
// refusal is acted on then.
TEST(ControlFault, ACloseFrameIsActedOnWhileTheServiceHoldsTcpOpen) {
  RawWsPeer peer({{closeFrame(4003), 30s}});
  const auto start = std::chrono::steady_clock::now();
  auto result = runProgramOn(peer.base());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, ::testing::EndsWith(kBadCode + "Type the code shown on the Share page: "));
  EXPECT_GE(took, 4s);
  EXPECT_LT(took, 8s);
  ASSERT_TRUE(peer.waitForEnd(0));
  const RawWsPeer::Record record = peer.record(0);
  EXPECT_TRUE(record.clientClosed);
  EXPECT_LT(record.ended - record.answered, 7s);
  // The client's answer: a masked close frame with the same code.
  ASSERT_EQ(record.received.size(), 8u);
  const auto* b = reinterpret_cast<const unsigned char*>(record.received.data());
  EXPECT_EQ(b[0], 0x88);
  EXPECT_EQ(b[1], 0x82);
  EXPECT_EQ(((b[6] ^ b[2]) << 8) | (b[7] ^ b[3]), 4003);
}

}  // namespace
}  // namespace tovana::control
