// The frames of a plain ws:// connection, read two ways: as the program
// reads them (the buffered socket's frame heads, whole frames taken from its
// buffer, its UTF-8 check, and Beast for everything else; with either
// drive) and by Beast's own reader straight from a socket. The service's
// bytes arrive cut into reads at the points the input gives. The messages
// delivered, and how reading ends, must agree.
//
// Input: one byte whose low four bits count the cut bytes that follow and
// whose bit 4 has the reader ask pending() before every read; the cut bytes
// give the sizes of the reads (byte + 1), over and over; the rest is what
// the service sends after its upgrade answer, then it ends the connection.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "transport/beast_connection.h"
#include "transport/target.h"

namespace {

using namespace tovana;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct Outcome {
  std::vector<std::string> messages;
  std::string failure;
  std::optional<int> closeCode;
};

std::string acceptKey(std::string_view key) {
  const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

// The service on fd: answers the upgrade, sends the pieces (each one write,
// so on a packet socket each one read), ends its side and takes whatever
// the client writes until the client ends too.
void serve(int fd, const std::vector<std::string>* pieces) {
  std::string request;
  char buf[65536];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    request.append(buf, static_cast<size_t>(n));
  }
  const std::string name = "Sec-WebSocket-Key: ";
  const size_t at = request.find(name);
  const size_t end = request.find("\r\n", at);
  if (at == std::string::npos || end == std::string::npos) std::abort();
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      acceptKey(std::string_view(request).substr(at + name.size(), end - at - name.size())) +
      "\r\n\r\n";
  if (::send(fd, answer.data(), answer.size(), 0) != static_cast<ssize_t>(answer.size())) {
    ::close(fd);
    return;
  }
  size_t next = 0;
  bool ended = false;
  for (;;) {
    if (!ended && next == pieces->size()) {
      ::shutdown(fd, SHUT_WR);
      ended = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (ended ? 0 : POLLOUT)), 0};
    if (::poll(&p, 1, -1) < 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;  // the client ended
    }
    if (!ended && (p.revents & POLLOUT)) {
      const std::string& piece = (*pieces)[next];
      const ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_DONTWAIT);
      if (n == static_cast<ssize_t>(piece.size())) {
        ++next;
      } else if (n >= 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      }
    }
  }
  ::close(fd);
}

// A connected pair: the client's end and a thread serving the other.
struct Peer {
  int client = -1;
  std::thread server;
  Peer(int type, const std::vector<std::string>& pieces) {
    int fds[2];
    if (::socketpair(AF_UNIX, type, 0, fds) != 0) std::abort();
    client = fds[0];
    server = std::thread(serve, fds[1], &pieces);
  }
  ~Peer() { server.join(); }
};

// The program's road: the connection over the buffered socket.
Outcome programRoad(const std::vector<std::string>& pieces, ws::Drive drive, bool askPending) {
  Peer peer(SOCK_SEQPACKET, pieces);
  Outcome out;
  {
    ws::BeastConnection<ws::BufferedSocket> conn;
    const auto target = ws::parseTarget("ws://service.test/ws");
    if (!target) std::abort();
    const Status opened = conn.open(*target, std::nullopt, {}, {}, std::chrono::seconds(10),
                                    drive, nullptr, peer.client);
    if (!opened) {
      std::fprintf(stderr, "opening failed: %s\n", opened.error().text().c_str());
      std::abort();
    }
    for (;;) {
      if (askPending) conn.pending();
      auto got = conn.readView();
      if (!got) {
        out.failure = got.error().text;
        out.closeCode = got.error().closeCode;
        break;
      }
      out.messages.emplace_back(*got);
    }
  }
  return out;
}

// Beast's own reader on a plain socket, the failure told as the program
// tells it.
Outcome beastRoad(const std::vector<std::string>& pieces) {
  std::string whole;
  for (const auto& piece : pieces) whole += piece;
  std::vector<std::string> once;
  if (!whole.empty()) once.push_back(whole);
  Peer peer(SOCK_STREAM, once);
  Outcome out;
  {
    net::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    beast::error_code ec;
    ws.next_layer().assign(tcp::v4(), peer.client, ec);
    if (ec) std::abort();
    ws.read_message_max(0);
    ws.handshake("service.test", "/ws", ec);
    if (ec) std::abort();
    bool closeSeen = false;
    ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) closeSeen = true;
    });
    for (;;) {
      beast::flat_buffer buffer;
      ws.read(buffer, ec);
      if (!ec) {
        out.messages.push_back(beast::buffers_to_string(buffer.cdata()));
        continue;
      }
      if (ec == websocket::error::closed || closeSeen) {
        const int code = static_cast<int>(ws.reason().code);
        out.failure = "closed by the service with code " + std::to_string(code);
        out.closeCode = code;
      } else if (ec == net::error::eof) {
        out.failure = "the connection was dropped";
      } else {
        out.failure = "network error: " + ec.message();
      }
      break;
    }
  }
  return out;
}

std::string shown(const Outcome& o) {
  std::string text;
  for (const auto& m : o.messages) text += "  message of " + std::to_string(m.size()) + " bytes\n";
  text += "  ends: " + o.failure;
  if (o.closeCode) text += " (close code " + std::to_string(*o.closeCode) + ")";
  return text + "\n";
}

void agree(const char* road, const Outcome& got, const Outcome& want) {
  if (got.messages == want.messages && got.failure == want.failure &&
      got.closeCode == want.closeCode) {
    return;
  }
  std::fprintf(stderr, "%s differs from Beast's reader\n%s:\n%sBeast:\n%s", road, road,
               shown(got).c_str(), shown(want).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every piece must fit the buffered socket's room for one read.
  if (size == 0 || size > 16 * 1024) return -1;
  const size_t cuts = data[0] & 0x0f;
  const bool askPending = (data[0] & 0x10) != 0;
  if (size < 1 + cuts) return -1;
  const uint8_t* sizes = data + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1 + cuts), size - 1 - cuts);
  std::vector<std::string> pieces;
  for (size_t at = 0, i = 0; at < bytes.size(); ++i) {
    const size_t n = cuts == 0 ? bytes.size() : std::min<size_t>(sizes[i % cuts] + 1u, bytes.size() - at);
    pieces.emplace_back(bytes.substr(at, n));
    at += n;
  }

  const Outcome want = beastRoad(pieces);
  agree("the reader's road", programRoad(pieces, ws::Drive::reader, askPending), want);
  agree("the I/O thread's road", programRoad(pieces, ws::Drive::ioThread, false), want);
  return 0;
}
