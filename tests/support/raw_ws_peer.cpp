#include "support/raw_ws_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/pipe.h"
#include "support/ports.h"

namespace tovana::test {

namespace {

using Clock = std::chrono::steady_clock;

std::string acceptKey(std::string_view request) {
  constexpr std::string_view kField = "sec-websocket-key:";
  std::string lower(request);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t at = lower.find(kField);
  if (at == std::string::npos) return "";
  at += kField.size();
  while (at < request.size() && request[at] == ' ') ++at;
  const std::string key = std::string(request.substr(at, request.find("\r\n", at) - at)) +
                          "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  char out[64];
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), digest, SHA_DIGEST_LENGTH);
  return out;
}

}  // namespace

struct RawWsPeer::Impl {
  std::vector<Script> scripts;
  int listenFd = -1;
  int stopPipe[2] = {-1, -1};  // closing the write end stops everything
  unsigned short port = 0;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<Record> records;
  std::vector<bool> ended;
  std::vector<std::thread> threads;  // the acceptor first
  std::mutex threadsMu;

  // Waits until fd is readable or the peer stops; false when stopping or
  // the deadline passed.
  bool waitReadable(int fd, Clock::time_point deadline) const {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (n < 0 && errno != EINTR) return false;
      if (n <= 0) continue;
      if (fds[1].revents != 0) return false;
      if (fds[0].revents != 0) return true;
    }
  }

  void serve(int fd, size_t index) {
    const Script& script = scripts[std::min(index, scripts.size() - 1)];
    std::string request;
    char buf[4096];
    const auto upgradeBy = Clock::now() + std::chrono::seconds(10);
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!waitReadable(fd, upgradeBy)) return finish(fd, index, false);
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return finish(fd, index, true);
      request.append(buf, static_cast<size_t>(n));
    }
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " + acceptKey(request) + "\r\n\r\n";
    std::string received = request.substr(request.find("\r\n\r\n") + 4);
    if (!sendAll(fd, answer + script.bytes)) return finish(fd, index, true);
    {
      std::lock_guard lock(mu);
      records[index].answered = Clock::now();
      records[index].received = received;
    }
    const auto holdUntil = Clock::now() + script.hold;
    for (;;) {
      if (!waitReadable(fd, holdUntil)) return finish(fd, index, false);
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return finish(fd, index, true);
      std::lock_guard lock(mu);
      records[index].received.append(buf, static_cast<size_t>(n));
    }
  }

  void finish(int fd, size_t index, bool byClient) {
    ::close(fd);
    std::lock_guard lock(mu);
    records[index].clientClosed = byClient;
    records[index].ended = Clock::now();
    ended[index] = true;
    changed.notify_all();
  }

  void acceptLoop() {
    for (;;) {
      // Stopping (or an hour without a client).
      if (!waitReadable(listenFd, Clock::now() + std::chrono::hours(1))) return;
      const int fd = closeOnExec(::accept(listenFd, nullptr, nullptr));
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      size_t index;
      {
        std::lock_guard lock(mu);
        index = records.size();
        records.emplace_back();
        ended.push_back(false);
        changed.notify_all();
      }
      std::lock_guard lock(threadsMu);
      threads.emplace_back([this, fd, index] { serve(fd, index); });
    }
  }
};

RawWsPeer::RawWsPeer(std::vector<Script> scripts) : impl_(std::make_unique<Impl>()) {
  if (scripts.empty()) scripts.emplace_back();
  impl_->scripts = std::move(scripts);
  if (closeOnExecPipe(impl_->stopPipe) != 0) throw std::runtime_error("pipe");
  impl_->listenFd = closeOnExec(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (impl_->listenFd < 0 || ::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(impl_->listenFd, 16) != 0 ||
      ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  impl_->port = ntohs(addr.sin_port);
  std::lock_guard lock(impl_->threadsMu);
  impl_->threads.emplace_back([impl = impl_.get()] { impl->acceptLoop(); });
}

RawWsPeer::~RawWsPeer() {
  ::close(impl_->stopPipe[1]);
  // The acceptor adds no thread once it has stopped: join it first.
  std::thread acceptor;
  {
    std::lock_guard lock(impl_->threadsMu);
    acceptor = std::move(impl_->threads.front());
  }
  acceptor.join();
  for (size_t i = 1; i < impl_->threads.size(); ++i) impl_->threads[i].join();
  ::close(impl_->listenFd);
  ::close(impl_->stopPipe[0]);
}

std::string RawWsPeer::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

size_t RawWsPeer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records.size();
}

bool RawWsPeer::waitForEnd(size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] {
    return index < impl_->ended.size() && impl_->ended[index];
  });
}

RawWsPeer::Record RawWsPeer::record(size_t index) const {
  std::lock_guard lock(impl_->mu);
  return index < impl_->records.size() ? impl_->records[index] : Record{};
}

}  // namespace tovana::test
