#include "support/http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "base/pipe.h"

namespace tovana::test {

struct HttpServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

namespace {

std::string reasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// A connection, plain or TLS.
class Conn {
 public:
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Conn() { SSL_free(ssl_); }

  // Bytes read, 0 at the end or on failure.
  size_t read(char* buf, size_t size) {
    if (ssl_) {
      int n = SSL_read(ssl_, buf, static_cast<int>(size));
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
    ssize_t n = ::recv(fd_, buf, size, 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  bool write(std::string_view data) {
    while (!data.empty()) {
      if (ssl_) {
        int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
      } else {
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
      }
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

std::optional<HttpRequest> readRequest(Conn& conn) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    size_t n = conn.read(buf, sizeof buf);
    if (n == 0 || head.size() > (1 << 20)) return std::nullopt;
    head.append(buf, n);
  }
  HttpRequest req;
  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = lineEnd + 2;
  for (;;) {
    size_t end = head.find("\r\n", pos);
    if (end == pos || end == std::string::npos) break;
    std::string field = head.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = field.find(':');
    if (colon == std::string::npos) continue;
    std::string name = field.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    size_t v = field.find_first_not_of(' ', colon + 1);
    req.headers[name] = v == std::string::npos ? "" : field.substr(v);
  }
  return req;
}

}  // namespace

HttpServer::HttpServer(HttpHandler handler, std::optional<TlsIdentity> tls)
    : handler_(std::move(handler)) {
  if (tls) {
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    BIO* certBio = BIO_new_mem_buf(tls->certPem.data(), static_cast<int>(tls->certPem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    bool ok = cert && SSL_CTX_use_certificate(tls_->ctx, cert) == 1;
    X509_free(cert);
    while (ok) {  // the rest of the chain, if any
      X509* extra = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
      if (!extra) break;
      if (SSL_CTX_add_extra_chain_cert(tls_->ctx, extra) != 1) X509_free(extra);
    }
    ERR_clear_error();
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(tls->keyPem.data(), static_cast<int>(tls->keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    ok = ok && key && SSL_CTX_use_PrivateKey(tls_->ctx, key) == 1;
    EVP_PKEY_free(key);
    BIO_free(keyBio);
    if (!ok) throw std::runtime_error("HttpServer: unusable certificate or key");
  }

  listenFd_ = closeOnExec(::socket(AF_INET, SOCK_STREAM, 0));
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    throw std::runtime_error("HttpServer: cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::url(std::string_view path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) +
         std::string(path);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t HttpServer::count(std::string_view target) const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                           [&](const HttpRequest& r) { return r.target == target; }));
}

bool HttpServer::stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

bool HttpServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

void HttpServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listenFd_);
  {
    std::lock_guard lock(mu_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

void HttpServer::acceptLoop() {
  for (;;) {
    int fd = closeOnExec(::accept(listenFd_, nullptr, nullptr));
    if (fd < 0) {
      if (stopping()) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    openFds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpServer::serve(int fd) {
  // A client that leaves early must not end the test program with SIGPIPE.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ssl = nullptr;
    }
  }
  if (!tls_ || ssl) {
    Conn conn(fd, ssl);
    if (auto req = readRequest(conn)) {
      {
        std::lock_guard lock(mu_);
        requests_.push_back(*req);
      }
      HttpResponse res = handler_(*req);
      const std::string& body = res.content();
      std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonFor(res.status) + "\r\n";
      for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
      if (res.contentLength && res.status != 204) {
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      }
      head += "Connection: close\r\n\r\n";

      size_t limit = body.size();
      if (res.stallAfter) limit = std::min(limit, *res.stallAfter);
      if (res.closeAfter) limit = std::min(limit, *res.closeAfter);
      bool ok = conn.write(head);
      size_t sent = 0;
      const size_t chunk = res.chunkSize ? res.chunkSize : limit;
      while (ok && sent < limit) {
        if (sent > 0 && res.chunkDelay.count() > 0 && !pause(res.chunkDelay)) {
          ok = false;
          break;
        }
        size_t n = std::min(chunk, limit - sent);
        ok = conn.write(std::string_view(body).substr(sent, n));
        sent += n;
      }
      if (ok && res.stallAfter && sent == *res.stallAfter && sent < body.size()) {
        pause(std::chrono::minutes(5));  // until the server stops or the client leaves
      }
      if (ssl && ok && !res.closeAfter) SSL_shutdown(ssl);
    }
  }
  {
    std::lock_guard lock(mu_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  }
  ::close(fd);
}

HttpHandler routes(std::map<std::string, HttpResponse> table) {
  return [table = std::move(table)](const HttpRequest& req) {
    auto it = table.find(req.target);
    if (it != table.end()) return it->second;
    HttpResponse notFound;
    notFound.status = 404;
    notFound.body = "not found";
    return notFound;
  };
}

HttpResponse redirectTo(std::string location, int status) {
  HttpResponse res;
  res.status = status;
  res.headers.emplace_back("Location", std::move(location));
  res.body = "moved";
  return res;
}

}  // namespace tovana::test
