#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <thread>

#include "support/ports.h"
#include "support/test_ca.h"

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
  if (host.ends_with(".test") || host.ends_with(".test.")) host = "127.0.0.1";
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
  SSL_CTX* tls = nullptr;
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
        if (tls) {
          serveTls(fd);
        } else {
          serve(fd);
        }
        ::close(fd);
      });
    }
  }

  // TLS in front: the plain side is served through a socket pair.
  void serveTls(int client) {
    SSL* ssl = SSL_new(tls);
    SSL_set_fd(ssl, client);
    int pair[2];
    if (SSL_accept(ssl) != 1 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
      SSL_free(ssl);
      return;
    }
    std::thread plain([this, fd = pair[1]] {
      serve(fd);
      ::shutdown(fd, SHUT_RDWR);
    });
    char buf[16 * 1024];
    pollfd fds[3] = {{client, POLLIN, 0}, {pair[0], POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    for (bool open = true; open;) {
      if (SSL_pending(ssl) == 0) {
        int n = ::poll(fds, 3, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[2].revents) break;
      } else {
        fds[0].revents = POLLIN;
        fds[1].revents = 0;
      }
      if (fds[0].revents) {
        int got = SSL_read(ssl, buf, sizeof buf);
        open = got > 0 && sendAll(pair[0], std::string_view(buf, static_cast<size_t>(got)));
      }
      if (open && fds[1].revents) {
        ssize_t got = ::recv(pair[0], buf, sizeof buf, 0);
        open = got > 0 && SSL_write(ssl, buf, static_cast<int>(got)) == got;
      }
    }
    ::shutdown(pair[0], SHUT_RDWR);
    plain.join();
    ::close(pair[0]);
    ::close(pair[1]);
    SSL_free(ssl);
  }

  // Reads exactly n bytes; false when the client went or the proxy stops.
  bool readExact(int fd, unsigned char* into, size_t n) {
    while (n > 0) {
      if (!waitReadable(fd)) return false;
      ssize_t got = ::recv(fd, into, n, 0);
      if (got <= 0) return false;
      into += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  // Reads up to a NUL byte, which is dropped.
  bool readText(int fd, std::string& out) {
    for (unsigned char c; readExact(fd, &c, 1);) {
      if (c == 0) return true;
      out.push_back(static_cast<char>(c));
      if (out.size() > 1024) return false;
    }
    return false;
  }

  void record(const Request& request) {
    std::lock_guard lock(mu);
    requests.push_back(request);
  }

  static std::string portText(const unsigned char* p) { return std::to_string(p[0] << 8 | p[1]); }

  void serve(int client) {
    unsigned char first = 0;
    if (!waitReadable(client) || ::recv(client, &first, 1, MSG_PEEK) != 1) return;
    if (first == 4) return serveSocks4(client);
    if (first == 5) return serveSocks5(client);
    serveHttp(client);
  }

  void serveSocks4(int client) {
    unsigned char head[8];
    if (!readExact(client, head, 8)) return;
    Request request;
    request.method = "SOCKS4";
    if (!readText(client, request.user)) return;
    std::string host;
    if (head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] != 0) {
      request.method = "SOCKS4a";
      request.byName = true;
      if (!readText(client, host)) return;
    } else {
      host = std::to_string(head[4]) + "." + std::to_string(head[5]) + "." +
             std::to_string(head[6]) + "." + std::to_string(head[7]);
    }
    request.target = host + ":" + portText(head + 2);
    int upstream = -1;
    int status = 90;
    if (options.refuseWith || head[1] != 1) {
      status = 91;
    } else if (!options.user.empty() && request.user != options.user) {
      status = 93;
    } else if ((upstream = connectLoopback(request.target)) < 0) {
      status = 91;
    }
    request.status = status;
    record(request);
    const unsigned char answer[8] = {0, static_cast<unsigned char>(status), 0, 0, 0, 0, 0, 0};
    sendAll(client, std::string_view(reinterpret_cast<const char*>(answer), 8));
    if (upstream < 0) return;
    relay(client, upstream);
    ::close(upstream);
  }

  void serveSocks5(int client) {
    unsigned char hello[2];
    unsigned char methods[255];
    if (!readExact(client, hello, 2) || !readExact(client, methods, hello[1])) return;
    const unsigned char want = options.user.empty() ? 0 : 2;
    bool offered = false;
    for (int i = 0; i < hello[1]; ++i) offered = offered || methods[i] == want;
    // Each request is recorded before the answer that ends it goes out: the
    // client may look at the records as soon as it has the answer.
    Request request;
    request.method = "SOCKS5";
    if (!offered) {
      request.status = -1;
      record(request);
      sendAll(client, std::string("\x05\xff"));
      return;
    }
    if (!sendAll(client, std::string{5, static_cast<char>(want)})) return;
    if (want == 2) {
      unsigned char version, length;
      char text[255];
      if (!readExact(client, &version, 1) || !readExact(client, &length, 1) ||
          !readExact(client, reinterpret_cast<unsigned char*>(text), length)) {
        return;
      }
      request.user.assign(text, length);
      if (!readExact(client, &length, 1) ||
          !readExact(client, reinterpret_cast<unsigned char*>(text), length)) {
        return;
      }
      request.password.assign(text, length);
      const bool ok = request.user == options.user && request.password == options.password;
      if (!ok) {
        request.status = -1;
        record(request);
        sendAll(client, std::string{1, 1});
        return;
      }
      sendAll(client, std::string{1, 0});
    }
    unsigned char head[4];
    if (!readExact(client, head, 4)) return;
    std::string host;
    unsigned char address[257];
    if (head[3] == 1) {
      if (!readExact(client, address, 4)) return;
      host = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
             std::to_string(address[2]) + "." + std::to_string(address[3]);
    } else if (head[3] == 4) {
      if (!readExact(client, address, 16)) return;
      char text[INET6_ADDRSTRLEN];
      ::inet_ntop(AF_INET6, address, text, sizeof text);
      host = std::string("[") + text + "]";
    } else if (head[3] == 3) {
      unsigned char length;
      if (!readExact(client, &length, 1) || !readExact(client, address, length)) return;
      host.assign(reinterpret_cast<const char*>(address), length);
      request.byName = true;
    } else {
      return;
    }
    unsigned char port[2];
    if (!readExact(client, port, 2)) return;
    request.target = host + ":" + portText(port);
    int upstream = -1;
    int status = 0;
    if (options.refuseWith) {
      status = 2;
    } else if (head[1] != 1) {
      status = 7;
    } else if ((upstream = connectLoopback(request.target)) < 0) {
      status = 5;
    }
    request.status = status;
    record(request);
    const unsigned char answer[10] = {5, static_cast<unsigned char>(status), 0, 1, 127, 0, 0, 1, 0, 0};
    sendAll(client, std::string_view(reinterpret_cast<const char*>(answer), 10));
    if (upstream < 0) return;
    relay(client, upstream);
    ::close(upstream);
  }

  void serveHttp(int client) {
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
    record(request);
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
  if (impl_->options.tls) {
    const CertFiles& cert = TestCa::instance().server();
    const std::string& certFile =
        impl_->options.certFile.empty() ? cert.certFile : impl_->options.certFile;
    const std::string& keyFile =
        impl_->options.keyFile.empty() ? cert.keyFile : impl_->options.keyFile;
    impl_->tls = SSL_CTX_new(TLS_server_method());
    if (!impl_->tls ||
        SSL_CTX_use_certificate_chain_file(impl_->tls, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->tls, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("proxy: cannot load its certificate");
    }
  }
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
  SSL_CTX_free(impl_->tls);
}

unsigned short ConnectProxy::port() const { return impl_->port; }

std::string ConnectProxy::url(std::string_view user, std::string_view password) const {
  return schemeUrl(impl_->tls ? "https" : "http", user, password);
}

std::string ConnectProxy::schemeUrl(std::string_view scheme, std::string_view user,
                                    std::string_view password) const {
  std::string credentials;
  if (!user.empty() || !password.empty()) {
    credentials = std::string(user) + ":" + std::string(password) + "@";
  }
  // The certificate names localhost; a name also checks SNI.
  const char* host = impl_->tls ? "localhost:" : "127.0.0.1:";
  return std::string(scheme) + "://" + credentials + host + std::to_string(impl_->port);
}

std::vector<ConnectProxy::Request> ConnectProxy::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace tovana::test
