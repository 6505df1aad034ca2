#include "helper/download.h"

#include <cerrno>
#include <cstring>
#include <expected>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/output.h"
#include "base/text.h"
#include "helper/curl_lib.h"
#include "transport/keep_alive.h"
#include "transport/proxy.h"

namespace tovana::helper {

namespace {

constexpr int kMaxRedirects = 10;

struct CurlDeleter {
  void operator()(CURL* h) const { curlLib()->easy_cleanup(h); }
  void operator()(CURLU* u) const { curlLib()->url_cleanup(u); }
  void operator()(char* s) const { curlLib()->free(s); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter>;
using CurlText = std::unique_ptr<char, CurlDeleter>;

std::string errnoText(const char* op, const std::string& name, int err) {
  return fmt::format("{} {}: {}", op, name, std::strerror(err));
}

// Where the body goes: a path opened on the first byte of a 200 answer, or a
// file that is open already.
struct Sink {
  std::string name;
  int fd = -1;
  bool ownsFd = true;  // false: fd belongs to the caller
  bool opened = false;
  bool probe = false;  // no file: the transfer ends where the body starts

  ~Sink() {
    if (ownsFd && fd >= 0) ::close(fd);  // a failure to close is not reported
  }

  std::optional<std::string> open() {
    if (probe) {
      opened = true;
    } else if (ownsFd) {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) return errnoText("open", name, errno);
    } else if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
      return errnoText("truncate", name, errno);
    }
    opened = true;
    return std::nullopt;
  }

  std::optional<std::string> write(const char* data, size_t size) {
    if (!writeAll(fd, std::string_view(data, size))) return errnoText("write", name, errno);
    return std::nullopt;
  }
};

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  Sink* sink = nullptr;
  std::chrono::milliseconds stallTimeout{};
  std::optional<std::string> failure;  // set by a callback that stopped the transfer
  std::optional<std::string> socketFailure;  // the last socket the system refused
  size_t socketsOpened = 0;
  bool refused = false;                // the answer is not a 200: its body is not wanted
  bool stalled = false;
  bool headersDone = false;  // the final header block of this hop is complete
  Validators seen;           // of the latest header block
  size_t received = 0;  // header and body bytes so far
  size_t receivedAtCheck = 0;
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
};

bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Keeps the ETag and Last-Modified of the header block that line belongs to.
void noteValidator(Validators& seen, std::string_view line) {
  if (line.starts_with("HTTP/")) {  // a new block: a new answer, or the one after a 1xx
    seen = {};
    return;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string name = toLowerAscii(line.substr(0, colon));
  const std::string_view value = trimSpace(line.substr(colon + 1));
  if (name == "etag") seen.etag = value;
  if (name == "last-modified") seen.lastModified = value;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->received += n;
  noteValidator(t->seen, std::string_view(data, n));
  if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
    long code = 0;
    curlLib()->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) t->headersDone = true;  // not the end of a 1xx block
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->received += n;
  long code = 0;
  curlLib()->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code != 200) {
    if (isRedirect(code)) return n;  // the body of a redirect is dropped
    t->refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!t->sink->opened) {
    if (auto err = t->sink->open()) {
      t->failure = std::move(err);
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (t->sink->probe) return CURL_WRITEFUNC_ERROR;  // answered: nothing more wanted
  if (auto err = t->sink->write(data, n)) {
    t->failure = std::move(err);
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// libcurl calls this often while bytes flow and about once a second when none
// do; it ends a transfer that has received nothing for the stall time-out.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  if (t->received != t->receivedAtCheck) {
    t->receivedAtCheck = t->received;
    t->lastByte = now;
    return 0;
  }
  if (now - t->lastByte >= t->stallTimeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// Opens the sockets of a transfer, so that the system's reason survives
// when it refuses one (libcurl would report a refused connection).
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  const int fd = ::socket(address->family, address->socktype, address->protocol);
  if (fd < 0) {
    t->socketFailure = fmt::format("socket: {}", std::strerror(errno));
    return CURL_SOCKET_BAD;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // not for the adb commands other jobs start
  ++t->socketsOpened;
  return fd;
}

// Gives every connection of a transfer, to the server or to a proxy, the
// sessions' keep-alive settings; a socket that refuses them ends the transfer
// with the reason, as it ends a session's connection.
int onSocketOptions(void* user, curl_socket_t fd, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  if (Status st = ws::keepAlive(fd); !st) {
    static_cast<Transfer*>(user)->failure = st.error().text();
    return CURL_SOCKOPT_ERROR;
  }
  return CURL_SOCKOPT_OK;
}

std::string stallText(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms % 1000 != 0) return fmt::format("no data received for {} ms", ms);
  return fmt::format("no data received for {} second{}", ms / 1000, ms == 1000 ? "" : "s");
}

// The proxy for a request to url, in libcurl's terms; an empty url for a
// direct connection.
struct ProxySetting {
  std::string url;
  std::string user;
  std::string password;
};

std::expected<ProxySetting, Error> proxyFor(const std::string& url, const Env& env) {
  CurlUrl u(curlLib()->url());
  if (!u || curlLib()->url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK) {
    return ProxySetting{};  // libcurl reports the address itself
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* raw = nullptr;
    if (curlLib()->url_get(u.get(), which, &raw, flags) != CURLUE_OK || !raw) return "";
    CurlText text(raw);
    return text.get();
  };
  std::string scheme = part(CURLUPART_SCHEME, 0);
  std::string host = part(CURLUPART_HOST, 0);
  std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::optional<Proxy> chosen = selectProxy(scheme, host, port, env);
  if (!chosen) return ProxySetting{};
  const Proxy& proxy = *chosen;
  // The address is not shown: it may hold a password.
  if (proxy.host.empty()) return std::unexpected(Error("the proxy address cannot be read"));
  std::string proxyHost =
      proxy.host.find(':') != std::string::npos ? "[" + proxy.host + "]" : proxy.host;
  std::string proxyScheme = proxy.scheme.empty() ? "http" : proxy.scheme;
  return ProxySetting{proxyScheme + "://" + proxyHost + ":" + proxy.port, proxy.user, proxy.password};
}

// Settings that stay the same for every hop of one download.
void setCommon(CURL* h, Transfer& t, char* errorBuffer, const Env& env) {
  curlLib()->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curlLib()->easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curlLib()->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curlLib()->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, hop by hop
  curlLib()->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curlLib()->easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  curlLib()->easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curlLib()->easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curlLib()->easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curlLib()->easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curlLib()->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curlLib()->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curlLib()->easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curlLib()->easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curlLib()->easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
  // Keep-alive as on the sessions' connections, beside the stall time-out:
  // set here, not by libcurl, whose options lack the probe count on some
  // systems (macOS's) and the bound on unacknowledged data on all.
  curlLib()->easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, onSocketOptions);
  curlLib()->easy_setopt(h, CURLOPT_SOCKOPTDATA, &t);
  // The proxy is chosen here for every hop; libcurl must not apply its own
  // reading of the environment on top.
  curlLib()->easy_setopt(h, CURLOPT_NOPROXY, "");
  // Built with OpenSSL, libcurl does not read these by itself.
  if (std::string file = envValue(env, "SSL_CERT_FILE"); !file.empty()) {
    curlLib()->easy_setopt(h, CURLOPT_CAINFO, file.c_str());
    curlLib()->easy_setopt(h, CURLOPT_PROXY_CAINFO, file.c_str());
  }
  if (std::string dir = envValue(env, "SSL_CERT_DIR"); !dir.empty()) {
    curlLib()->easy_setopt(h, CURLOPT_CAPATH, dir.c_str());
    curlLib()->easy_setopt(h, CURLOPT_PROXY_CAPATH, dir.c_str());
  }
}

// The condition of a request that asks whether a copy changed, and what its
// answer said.
struct Revalidation {
  Validators known;      // of the copy; empty: no condition is sent
  Validators seen;       // of the final answer
  bool unchanged = false;  // the final answer was 304
};

// The header that asks whether the copy known describes has changed; empty
// when known gives nothing to ask with.
std::string conditionHeader(const Validators& known) {
  if (!known.etag.empty()) return "If-None-Match: " + known.etag;
  if (!known.lastModified.empty()) return "If-Modified-Since: " + known.lastModified;
  return "";
}

Status run(const std::string& address, Sink& sink, const DownloadOptions& options,
           Revalidation* check = nullptr) {
  if (auto lib = loadCurlLib(); !lib) {
    return fail("could not load the HTTP client (libcurl): " + lib.error().text());
  }
  CurlHandle handle(curlLib()->easy_init());
  if (!handle) return fail("could not initialise the HTTP client");
  CURL* h = handle.get();

  Transfer t;
  t.curl = h;
  t.sink = &sink;
  t.stallTimeout = options.stallTimeout;
  char errorBuffer[CURL_ERROR_SIZE];
  setCommon(h, t, errorBuffer, options.env);

  // A list of one node, built here: libcurl only reads it, for every hop.
  std::string condition = check ? conditionHeader(check->known) : "";
  curl_slist conditionList{condition.data(), nullptr};
  if (!condition.empty()) curlLib()->easy_setopt(h, CURLOPT_HTTPHEADER, &conditionList);

  std::string url = address;
  for (int hop = 0;; ++hop) {
    auto chosen = proxyFor(url, options.env);
    if (!chosen) return std::unexpected(chosen.error());
    const ProxySetting& proxy = *chosen;
    curlLib()->easy_setopt(h, CURLOPT_URL, url.c_str());
    curlLib()->easy_setopt(h, CURLOPT_PROXY, proxy.url.c_str());  // "": no proxy
    curlLib()->easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.user.empty() ? nullptr : proxy.user.c_str());
    curlLib()->easy_setopt(h, CURLOPT_PROXYPASSWORD,
                     proxy.user.empty() ? nullptr : proxy.password.c_str());

    errorBuffer[0] = '\0';
    t.refused = t.headersDone = false;
    t.socketFailure.reset();
    t.socketsOpened = 0;
    t.received = t.receivedAtCheck = 0;
    t.lastByte = std::chrono::steady_clock::now();
    CURLcode rc = curlLib()->easy_perform(h);
    if (sink.probe && sink.opened) return {};

    if (t.failure) return fail(*t.failure);
    if (t.stalled) return fail(stallText(options.stallTimeout));
    // No socket at all: the system's reason, not a refused connection.
    if (rc == CURLE_COULDNT_CONNECT && t.socketFailure && t.socketsOpened == 0) {
      return fail(*t.socketFailure);
    }
    long code = 0;
    curlLib()->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    // Once the head of an answer other than 200 has arrived, its status is
    // what counts, even when its body broke off.
    bool statusFinal = t.refused || (t.headersDone && code != 200);
    if (rc != CURLE_OK && !statusFinal) {
      return fail(errorBuffer[0] ? errorBuffer : curlLib()->easy_strerror(rc));
    }
    if (isRedirect(code)) {
      char* next = nullptr;
      curlLib()->easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
      if (next) {
        if (hop + 1 >= kMaxRedirects) {
          return fail(fmt::format("stopped after {} redirects", kMaxRedirects));
        }
        url = next;
        continue;
      }
    }
    if (code == 304 && !condition.empty()) {
      check->unchanged = true;
      return {};
    }
    if (code != 200) return fail(fmt::format("HTTP {}", code));
    if (check) check->seen = std::move(t.seen);
    if (!sink.opened) {  // an empty body still makes an empty file
      if (auto err = sink.open()) return fail(*err);
    }
    return {};
  }
}

}  // namespace

Status download(const std::string& address, const std::string& path,
                const DownloadOptions& options) {
  Sink sink;
  sink.name = path;
  return run(address, sink, options);
}

Status downloadToFd(const std::string& address, int fd, const std::string& name,
                    const DownloadOptions& options) {
  Sink sink;
  sink.name = name;
  sink.fd = fd;
  sink.ownsFd = false;
  return run(address, sink, options);
}

Status probeDownload(const std::string& address, const DownloadOptions& options) {
  Sink sink;
  sink.name = address;
  sink.probe = true;
  return run(address, sink, options);
}

std::expected<Fetched, Error> downloadIfChanged(const std::string& address, int fd,
                                                const std::string& name, const Validators& known,
                                                const DownloadOptions& options) {
  Sink sink;
  sink.name = name;
  sink.fd = fd;
  sink.ownsFd = false;
  Revalidation check;
  check.known = known;
  if (Status st = run(address, sink, options, &check); !st) return std::unexpected(st.error());
  Fetched fetched;
  if (check.unchanged) {
    fetched.freshness = Freshness::unchanged;
  } else {
    fetched.validators = std::move(check.seen);
  }
  return fetched;
}

}  // namespace tovana::helper
