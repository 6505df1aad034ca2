#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <thread>

namespace tovana::test {

namespace {

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Connects to a loopback host:port; -1 otherwise or on failure.
int connectLoopback(const std::string& target) {
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = target.substr(0, colon);
  const std::string port = target.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  if (host != "127.0.0.1" && host != "localhost" && host != "::1") return -1;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace

std::optional<std::string> ConnectProxy::Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

struct ConnectProxy::Impl {
  Options options;
  int listener = -1;
  int stopPipe[2] = {-1, -1};
  unsigned short port = 0;
  std::thread acceptor;
  mutable std::mutex mu;
  std::vector<std::thread> workers;
  std::vector<Request> requests;

  // Waits until fd is readable; false when the proxy stops.
  bool waitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents) return false;
      return true;
    }
  }

  void acceptLoop() {
    for (;;) {
      if (!waitReadable(listener)) return;
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mu);
      workers.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  void serve(int client) {
    // The request head, read byte by byte so nothing of the tunnel is taken.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!waitReadable(client)) return;
      char c;
      ssize_t n = ::recv(client, &c, 1, 0);
      if (n <= 0) return;
      head.push_back(c);
      if (head.size() > 64 * 1024) return;
    }
    Request request;
    size_t lineEnd = head.find("\r\n");
    std::string_view line(head.data(), lineEnd);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return;
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    for (size_t pos = lineEnd + 2; pos < head.size();) {
      size_t end = head.find("\r\n", pos);
      if (end == pos) break;
      std::string_view h(head.data() + pos, end - pos);
      size_t colon = h.find(':');
      if (colon != std::string_view::npos) {
        request.headers.emplace_back(std::string(trim(h.substr(0, colon))),
                                     std::string(trim(h.substr(colon + 1))));
      }
      pos = end + 2;
    }

    int status = 200;
    int upstream = -1;
    if (options.refuseWith) {
      status = options.refuseWith;
    } else if (request.method != "CONNECT") {
      status = 405;
    } else if (!options.user.empty() &&
               request.header("Proxy-Authorization") !=
                   "Basic " + base64(options.user + ":" + options.password)) {
      status = 407;
    } else if ((upstream = connectLoopback(request.target)) < 0) {
      status = 502;
    }
    request.status = status;
    {
      std::lock_guard lock(mu);
      requests.push_back(request);
    }
    if (status != 200) {
      std::string answer = "HTTP/1.1 " + std::to_string(status) + " Refused\r\n";
      if (status == 407) answer += "Proxy-Authenticate: Basic realm=\"test\"\r\n";
      answer += "Content-Length: 8\r\nConnection: close\r\n\r\nrefused\n";
      sendAll(client, answer);
      return;
    }
    sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    relay(client, upstream);
    ::close(upstream);
  }

  void relay(int a, int b) {
    char buf[64 * 1024];
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 3, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[2].revents) return;
      for (int i = 0; i < 2; ++i) {
        if (!fds[i].revents) continue;
        ssize_t got = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (got <= 0) return;
        if (!sendAll(fds[1 - i].fd, std::string_view(buf, static_cast<size_t>(got)))) return;
      }
    }
  }
};

ConnectProxy::ConnectProxy() : ConnectProxy(Options{}) {}

ConnectProxy::ConnectProxy(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (::pipe(impl_->stopPipe) != 0) throw std::runtime_error("pipe failed");
  impl_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listener, 64) != 0) {
    throw std::runtime_error("proxy: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  char c = 'x';
  (void)!::write(impl_->stopPipe[1], &c, 1);
  impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  ::close(impl_->listener);
  ::close(impl_->stopPipe[0]);
  ::close(impl_->stopPipe[1]);
}

unsigned short ConnectProxy::port() const { return impl_->port; }

std::string ConnectProxy::url(std::string_view user, std::string_view password) const {
  std::string credentials;
  if (!user.empty() || !password.empty()) {
    credentials = std::string(user) + ":" + std::string(password) + "@";
  }
  return "http://" + credentials + "127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<ConnectProxy::Request> ConnectProxy::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace tovana::test
