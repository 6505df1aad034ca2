#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tovana::test {

// One request as the server read it.
struct HttpRequest {
  std::string method;
  std::string target;                         // as sent: "/path", or "http://host/path" via a proxy
  std::map<std::string, std::string> headers;  // names in lower case
};

// One scripted answer. The server closes the connection after every answer.
struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::shared_ptr<const std::string> sharedBody{};  // used instead of body when set (large bodies)
  bool contentLength = true;                      // announce the whole body's length

  // How the body goes out: in chunks of chunkSize bytes (0: at once) with a
  // pause before every chunk but the first.
  size_t chunkSize = 0;
  std::chrono::milliseconds chunkDelay{0};
  // After this many body bytes: send nothing more until the server stops.
  std::optional<size_t> stallAfter{};
  // After this many body bytes: close the connection.
  std::optional<size_t> closeAfter{};

  const std::string& content() const { return sharedBody ? *sharedBody : body; }
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// A certificate chain and key in PEM, for serving HTTPS.
struct TlsIdentity {
  std::string certPem;
  std::string keyPem;
};

// A scripted HTTP/1.1 server on 127.0.0.1 with a free port, one thread per
// connection. Stops (and ends stalled answers) when destroyed.
class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler, std::optional<TlsIdentity> tls = std::nullopt);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with TLS) followed by path.
  std::string url(std::string_view path = "") const;

  // Requests read so far, in order.
  std::vector<HttpRequest> requests() const;
  // How many requests had this target.
  size_t count(std::string_view target) const;

  void stop();

 private:
  struct Tls;
  void acceptLoop();
  void serve(int fd);
  bool stopping() const;
  // Waits up to d; false when the server is stopping.
  bool pause(std::chrono::milliseconds d);

  HttpHandler handler_;
  std::unique_ptr<Tls> tls_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::vector<int> openFds_;
  std::vector<HttpRequest> requests_;
};

// A handler that answers by target from a table and 404 for anything else.
HttpHandler routes(std::map<std::string, HttpResponse> table);

// A redirect answer to location.
HttpResponse redirectTo(std::string location, int status = 302);

}  // namespace tovana::test
