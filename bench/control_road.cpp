// The control road measured from outside, against a minimal reference client
// written here, side by side in one run (clients take turns, round after
// round):
//   latency     paced input messages (90% moves, then clicks, scrolls, keys
//               and texts), each carrying its sequence number in "text";
//               send → dry-run line read from the client's stdout pipe,
//               p50/p90/p99/max at each rate;
//   throughput  1,000,000 messages as fast as the loopback takes them, with
//               and without dry run: messages/s, peak RSS (also at
//               100,000, to show it flat) and the client's CPU time per
//               message, which the load of the machine disturbs less.
// The reference client is one thread: blocking read, decode (the program's
// own decoder), format (its dry-run line), write, and only then the next
// read. The figures are printed; nothing is asserted.
//
//   bench_control_road [--program PATH]… [--rounds N] [--latency|--throughput]
//
// Several --program options compare builds against each other and the
// reference.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "control/message.h"
#include "input/dryrun.h"
#include "process_stats.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tovana::control::Msg;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_control_road: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool writeFd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One unmasked server frame.
void appendFrame(std::string& out, std::string_view payload, int opcode = 1) {
  out += static_cast<char>(0x80 | opcode);
  const uint64_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n < 65536) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  }
  out += payload;
}

// Message i of the mix: nine moves in ten, then in turn a click, a scroll,
// a key and a text. Every one carries i in "text".
std::string message(size_t i) {
  const double x = 0.001 * static_cast<double>(i % 997), y = 0.5 + 0.0001 * static_cast<double>(i % 4001);
  const std::string seq = std::to_string(i);
  if (i % 10 != 9) {
    return fmt::format(R"({{"type":"input","ev":"move","x":{},"y":{},"text":"{}"}})", x, y, seq);
  }
  switch ((i / 10) % 4) {
    case 0:
      return fmt::format(R"({{"type":"input","ev":"click","x":{},"y":{},"text":"{}"}})", x, y, seq);
    case 1:
      return fmt::format(R"({{"type":"input","ev":"scroll","dx":0,"dy":-3,"text":"{}"}})", seq);
    case 2:
      return fmt::format(R"({{"type":"input","ev":"key","key":"enter","text":"{}"}})", seq);
    default:
      return fmt::format(R"({{"type":"input","ev":"text","text":"{}"}})", seq);
  }
}

const std::string kOff = R"({"type":"control-off","reason":"done"})";

// --- The reference client -------------------------------------------------

// Connects to 127.0.0.1:port, upgrades, then: read, decode, format, write,
// read again. Prints like the program's dry run when print, else only
// decodes. Returns the exit status.
int referenceClient(unsigned short port, bool print) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 3;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string request =
      "GET /ws?code=AB12CD&os=Mac&role=agent HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n";
  if (!writeAll(fd, request)) return 3;

  std::vector<char> buf(64 * 1024);
  size_t have = 0, at = 0;
  bool upgraded = false;
  std::string out;
  Msg msg;
  for (;;) {
    if (at == have) {
      at = have = 0;
    } else if (have == buf.size()) {
      std::memmove(buf.data(), buf.data() + at, have - at);
      have -= at;
      at = 0;
      if (have == buf.size()) buf.resize(buf.size() * 2);
    }
    const ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
    if (n <= 0) return 4;
    have += static_cast<size_t>(n);
    if (!upgraded) {
      const std::string_view head(buf.data(), have);
      const size_t end = head.find("\r\n\r\n");
      if (end == std::string_view::npos) continue;
      at = end + 4;
      upgraded = true;
    }
    out.clear();
    bool off = false;
    while (have - at >= 2) {
      const auto* p = reinterpret_cast<const unsigned char*>(buf.data() + at);
      const unsigned len7 = p[1] & 0x7f;
      const size_t extra = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
      if (have - at < 2 + extra) break;
      uint64_t len = len7;
      if (extra) {
        len = 0;
        for (size_t i = 0; i < extra; ++i) len = (len << 8) | p[2 + i];
      }
      if (have - at < 2 + extra + len) break;
      const std::string_view payload(buf.data() + at + 2 + extra, len);
      at += 2 + extra + len;
      const int op = p[0] & 0x0f;
      if (op == 8) return 5;
      if (op != 1 && op != 2) continue;
      tovana::control::reset(msg);
      if (!tovana::control::decodeMsg(payload, msg)) continue;
      const std::string_view type = msg.Type;
      if (type == "input") {
        if (print) {
          tovana::input::appendInputLine(out, msg);
          out += '\n';
        }
      } else if (type == "control-off") {
        out += "Control turned off: " + msg.Reason + "\n";
        off = true;
        break;
      }
    }
    if (!out.empty() && !writeFd(STDOUT_FILENO, out)) return 6;
    if (off) {
      ::close(fd);
      return 0;
    }
  }
}

// --- The server and the runs -----------------------------------------------

struct Listener {
  int fd = -1;
  unsigned short port = 0;

  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      die("listen on 127.0.0.1");
    }
    port = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd); }

  // Accepts one client (within 10 s) and answers its upgrade; -1 otherwise.
  int accept() const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return -1;
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return -1;
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 10000) != 1) break;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    size_t k = lower.find("sec-websocket-key:");
    if (k == std::string::npos) {
      ::close(c);
      return -1;
    }
    k += 18;
    while (request[k] == ' ') ++k;
    const std::string key =
        request.substr(k, request.find("\r\n", k) - k) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    char accept[64];
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(accept), digest, SHA_DIGEST_LENGTH);
    if (!writeAll(c, std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                 "Connection: Upgrade\r\nSec-WebSocket-Accept: ") +
                         accept + "\r\n\r\n")) {
      ::close(c);
      return -1;
    }
    return c;
  }
};

// Reads until the peer ends the connection (at most 10 s), then closes.
void drainAndClose(int fd) {
  char buf[4096];
  const auto until = Clock::now() + 10s;
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) == 1 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
  }
  ::close(fd);
}

struct Client {
  std::string label;
  std::vector<std::string> argv;  // the program and its arguments; the base address is appended
  bool reference = false;
};

struct Child {
  pid_t pid = -1;
  int out = -1;  // its stdout, read end
};

std::string selfPath;

Child start(const Client& client, unsigned short port, bool dryRun) {
  int fds[2];
  if (::pipe(fds) != 0) die("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    if (dryRun) {
      ::setenv("TOVANA_CONTROL_DRYRUN", "1", 1);
      // A dry run asks the Accessibility check too: the stand-in answers it.
      ::setenv("TOVANA_SIM_TRUSTED", "1", 1);
    } else {
      ::unsetenv("TOVANA_CONTROL_DRYRUN");
    }
    ::unsetenv("TOVANA_SIM_EVENTS");
    std::vector<std::string> args;
    if (client.reference) {
      args = {selfPath, "--reference", std::to_string(port), dryRun ? "print" : "quiet"};
    } else {
      args = client.argv;
      args.insert(args.end(), {"-server", "http://127.0.0.1:" + std::to_string(port), "AB12CD"});
    }
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    ::execv(cargs[0], cargs.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

struct Ended {
  bool ok = false;
  long peakRssKb = 0;
  double cpuSeconds = 0;  // user and system
};

Ended finish(const Child& child) {
  ::close(child.out);
  int status = 0;
  rusage ru{};
  ::wait4(child.pid, &status, 0, &ru);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, bench::maxRssKiB(ru),
          seconds(ru.ru_utime) + seconds(ru.ru_stime)};
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

struct Latency {
  double p50 = 0, p90 = 0, p99 = 0, max = 0;
  size_t got = 0;
  bool ok = false;
};

// One paced run: count messages at rate per second to a fresh client.
Latency paced(const Client& client, double rate, size_t count) {
  Listener listener;
  Child child = start(client, listener.port, true);
  std::vector<Clock::time_point> sent(count), seen(count);
  std::vector<char> got(count, 0);
  std::thread reader([&] {
    std::string pending;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(child.out, buf, sizeof buf);
      if (n <= 0) break;
      const auto now = Clock::now();
      pending.append(buf, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string_view line(pending.data() + start, nl - start);
        const size_t t = line.find("text=\"");
        if (!line.starts_with("input ") || t == std::string_view::npos) continue;
        const size_t i = std::strtoull(line.data() + t + 6, nullptr, 10);
        if (i < count && !got[i]) {
          got[i] = 1;
          seen[i] = now;
        }
      }
      pending.erase(0, start);
    }
  });
  const int c = listener.accept();
  Latency result;
  if (c >= 0) {
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const auto begin = Clock::now() + 50ms;
    std::string frame;
    for (size_t i = 0; i < count; ++i) {
      std::this_thread::sleep_until(begin + period * static_cast<long>(i));
      frame.clear();
      appendFrame(frame, message(i));
      sent[i] = Clock::now();
      if (!writeAll(c, frame)) break;
    }
    frame.clear();
    appendFrame(frame, kOff);
    writeAll(c, frame);
    drainAndClose(c);
  }
  reader.join();
  const Ended ended = finish(child);
  std::vector<double> us;
  for (size_t i = 0; i < count; ++i) {
    if (got[i]) us.push_back(std::chrono::duration<double, std::micro>(seen[i] - sent[i]).count());
  }
  result.got = us.size();
  result.ok = ended.ok && us.size() == count;
  result.p50 = percentile(us, 0.5);
  result.p90 = percentile(us, 0.9);
  result.p99 = percentile(us, 0.99);
  result.max = us.empty() ? 0 : *std::max_element(us.begin(), us.end());
  return result;
}

struct Throughput {
  double rate = 0;
  long peakRssKb = 0;
  double cpuNsPerMessage = 0;  // the client's CPU time, start-up included
  bool ok = false;
};

// count messages as fast as the client takes them.
Throughput flood(const Client& client, size_t count, bool dryRun) {
  Listener listener;
  Child child = start(client, listener.port, dryRun);
  size_t lines = 0;
  bool off = false;
  Clock::time_point offAt;
  std::thread reader([&] {
    char buf[65536];
    std::string tail;
    for (;;) {
      const ssize_t n = ::read(child.out, buf, sizeof buf);
      if (n <= 0) break;
      lines += static_cast<size_t>(std::count(buf, buf + n, '\n'));
      tail.append(buf, static_cast<size_t>(n));
      if (tail.find("Control turned off: done\n") != std::string::npos && !off) {
        off = true;
        offAt = Clock::now();
      }
      if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    }
  });
  const int c = listener.accept();
  Throughput result;
  Clock::time_point begin;
  if (c >= 0) {
    // Whole batches of frames, built before the clock starts.
    constexpr size_t kBatch = 4096;
    std::vector<std::string> batches;
    for (size_t i = 0; i < std::min(count, 16 * kBatch); i += kBatch) {
      std::string b;
      for (size_t j = i; j < std::min(count, i + kBatch); ++j) appendFrame(b, message(j));
      batches.push_back(std::move(b));
    }
    begin = Clock::now();
    for (size_t i = 0, k = 0; i < count; i += kBatch, ++k) {
      const std::string& b = batches[k % batches.size()];
      if (count - i < kBatch) {
        std::string last;
        for (size_t j = i; j < count; ++j) appendFrame(last, message(j));
        if (!writeAll(c, last)) break;
      } else if (!writeAll(c, b)) {
        break;
      }
    }
    std::string frame;
    appendFrame(frame, kOff);
    writeAll(c, frame);
    drainAndClose(c);
  }
  reader.join();
  const Ended ended = finish(child);
  result.ok = ended.ok && off && (!dryRun || lines >= count);
  result.peakRssKb = ended.peakRssKb;
  result.cpuNsPerMessage = 1e9 * ended.cpuSeconds / static_cast<double>(count);
  if (off) result.rate = static_cast<double>(count) / std::chrono::duration<double>(offAt - begin).count();
  return result;
}

std::string loadAverage() {
  double l[3];
  if (::getloadavg(l, 3) == 3) return fmt::format("{:.2f} {:.2f} {:.2f}", l[0], l[1], l[2]);
  return "unknown";
}

void latencyPart(const std::vector<Client>& clients, int rounds) {
  struct Rate {
    double perSecond;
    size_t count;
  };
  const Rate rates[] = {{120, 600}, {1000, 3000}};
  std::printf("latency, send → dry-run line, µs (load average %s)\n", loadAverage().c_str());
  std::printf("%-8s %-24s %5s %6s %8s %8s %8s %8s\n", "rate", "client", "round", "n", "p50", "p90",
              "p99", "max");
  for (const Rate& rate : rates) {
    std::map<std::string, std::vector<double>> p50s, p99s;
    for (int round = 1; round <= rounds; ++round) {
      for (const Client& client : clients) {
        const Latency l = paced(client, rate.perSecond, rate.count);
        std::printf("%-8s %-24s %5d %6zu %8.0f %8.0f %8.0f %8.0f%s\n",
                    fmt::format("{}/s", rate.perSecond).c_str(), client.label.c_str(), round, l.got,
                    l.p50, l.p90, l.p99, l.max, l.ok ? "" : "  (incomplete)");
        std::fflush(stdout);
        p50s[client.label].push_back(l.p50);
        p99s[client.label].push_back(l.p99);
      }
    }
    const double ref50 = median(p50s["reference"]), ref99 = median(p99s["reference"]);
    for (const Client& client : clients) {
      if (client.reference) continue;
      const double p50 = median(p50s[client.label]), p99 = median(p99s[client.label]);
      std::printf("%-8s %-24s median p50 %.0f µs = %.2f× reference (%.0f); median p99 %.0f µs = "
                  "%.2f× (%.0f)\n",
                  fmt::format("{}/s", rate.perSecond).c_str(), client.label.c_str(), p50, p50 / ref50,
                  ref50, p99, p99 / ref99, ref99);
    }
  }
  std::printf("\n");
}

void throughputPart(const std::vector<Client>& clients, int rounds) {
  std::printf("throughput (load average %s)\n", loadAverage().c_str());
  std::printf("%-10s %-24s %5s %9s %12s %10s %11s\n", "mode", "client", "round", "messages", "msgs/s",
              "peak RSS", "CPU ns/msg");
  for (bool dryRun : {true, false}) {
    const char* mode = dryRun ? "dry run" : "no dry run";
    std::map<std::string, std::vector<double>> rates, cpu;
    for (int round = 1; round <= rounds; ++round) {
      for (const Client& client : clients) {
        for (size_t count : {size_t{100000}, size_t{1000000}}) {
          const Throughput t = flood(client, count, dryRun);
          std::printf("%-10s %-24s %5d %9zu %12.0f %7ld kB %11.0f%s\n", mode, client.label.c_str(),
                      round, count, t.rate, t.peakRssKb, t.cpuNsPerMessage, t.ok ? "" : "  (incomplete)");
          std::fflush(stdout);
          if (count == 1000000) {
            rates[client.label].push_back(t.rate);
            cpu[client.label].push_back(t.cpuNsPerMessage);
          }
        }
      }
    }
    const double ref = median(rates["reference"]), refCpu = median(cpu["reference"]);
    for (const Client& client : clients) {
      if (client.reference) continue;
      const double r = median(rates[client.label]), c = median(cpu[client.label]);
      // The machine's speed drifts between rounds: the ratio within each
      // round, where the clients ran one after the other, drifts less.
      std::vector<double> paired, pairedCpu;
      for (size_t i = 0; i < rates[client.label].size(); ++i) {
        paired.push_back(rates[client.label][i] / rates["reference"][i]);
        pairedCpu.push_back(cpu["reference"][i] / cpu[client.label][i]);
      }
      std::printf("%-10s %-24s median %.0f msgs/s = %.2f× reference (%.0f), round by round "
                  "%.2f×; CPU %.0f ns/msg = %.2f× reference's speed (%.0f), round by round %.2f×\n",
                  mode, client.label.c_str(), r, r / ref, ref, median(paired), c, refCpu / c, refCpu,
                  median(pairedCpu));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 4 && std::string_view(argv[1]) == "--reference") {
    return referenceClient(static_cast<unsigned short>(std::atoi(argv[2])),
                           std::string_view(argv[3]) == "print");
  }
  char resolved[PATH_MAX];
  if (!::realpath(argv[0], resolved)) die("realpath");
  selfPath = resolved;

  std::vector<Client> clients = {{"reference", {}, true}};
  std::vector<std::string> programs;
  int rounds = 3;
  bool latency = true, throughput = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--program" && i + 1 < argc) {
      programs.push_back(argv[++i]);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--latency") {
      throughput = false;
    } else if (a == "--throughput") {
      latency = false;
    } else {
      std::fprintf(stderr,
                   "usage: bench_control_road [--program PATH]… [--rounds N] [--latency|--throughput]\n");
      return 2;
    }
  }
  if (programs.empty()) programs.push_back(TOVANA_BINARY);
  for (size_t i = 0; i < programs.size(); ++i) {
    clients.push_back({programs.size() == 1 ? "program" : fmt::format("program {}", i + 1),
                       {programs[i]}, false});
    if (programs.size() > 1) std::printf("program %zu: %s\n", i + 1, programs[i].c_str());
  }
  if (latency) latencyPart(clients, rounds);
  if (throughput) throughputPart(clients, rounds);
  return 0;
}
