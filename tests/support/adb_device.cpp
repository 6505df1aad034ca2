#include "support/adb_device.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/pipe.h"
#include "support/adb_device_tv.h"
#include "support/adb_wire.h"
#include "support/temp_dir.h"

namespace tovana::test {

namespace adb {

namespace {

// How a stream's bytes are framed and where they go.
enum class Kind {
  shell,    // the old shell: the program's output as it comes, stdin dropped
  shellV2,  // shell v2 packets: output, then the exit status
  program,  // exec: and abb_exec:, raw both ways
  sync,     // file transfer, served here
};

// A file on its way in by sync's SEND.
struct Arriving {
  std::string path;
  std::string data;
};

// One open stream. Guarded by its connection's lock.
struct Stream {
  ~Stream() {
    if (input >= 0) ::close(input);
  }

  uint32_t local = 0;
  uint32_t remote = 0;
  Kind kind = Kind::shell;
  // Payloads for the host, written one at a time: each after the host's
  // OKAY for the one before.
  std::deque<std::string> pending;
  bool awaitingOkay = false;
  bool closing = false;  // close once pending is written
  bool closed = false;
  int input = -1;  // the program's standard input (program streams)
  std::string syncIn;  // sync requests not yet whole
  std::optional<Arriving> arriving;
};

// A host that leaves early must not end the test program with SIGPIPE.
void blockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool writeToPipe(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string syncReply(const char (&id)[5], std::string_view text = {}) {
  std::string out;
  putLe32(out, word(id));
  putLe32(out, static_cast<uint32_t>(text.size()));
  out += text;
  return out;
}

// A device path under the TV's file system; nullopt for one that climbs out.
std::optional<std::string> onTv(const std::string& tv, const std::string& path) {
  if (!path.starts_with("/") || path.find("/../") != std::string::npos || path.ends_with("/..")) {
    return std::nullopt;
  }
  return tv + "/fs" + path;
}

std::string bannerOf(const AdbDeviceOptions& options) {
  std::string features;
  for (const std::string& f : options.features) features += (features.empty() ? "" : ",") + f;
  return "device::ro.product.name=standin;ro.product.model=Stand-in_TV;ro.product.device=standin;"
         "features=" +
         features;
}

// Starts argv in the TV's environment and a process group of its own, with
// standard input from in (-1: /dev/null) and standard output and error on
// out. Returns the pid, or -1.
pid_t spawnOnTv(const std::vector<std::string>& argv, const std::string& tv, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  // Signals as at a terminal, whatever the test's threads block.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> env = tvEnvironment(tv);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// What an OPEN asks for: the stream's kind and the program it runs.
struct Service {
  Kind kind = Kind::shell;
  std::vector<std::string> argv;  // empty for sync
};

std::optional<Service> serviceOf(const std::string& name, const std::string& tv) {
  if (name.starts_with("shell,") || name.starts_with("shell:")) {
    const size_t colon = name.find(':');
    const std::string options = "," + name.substr(0, colon) + ",";
    const std::string command = name.substr(colon + 1);
    if (command.empty()) return std::nullopt;  // no interactive shell here
    const Kind kind = options.find(",v2,") != std::string::npos ? Kind::shellV2 : Kind::shell;
    return Service{kind, {"/bin/sh", "-c", command}};
  }
  if (name.starts_with("exec:")) return Service{Kind::program, {"/bin/sh", "-c", name.substr(5)}};
  if (name.starts_with("abb_exec:")) {
    // The words, NUL-separated, go to the service without a shell.
    Service s{Kind::program, {tv + "/bin/cmd"}};
    std::string_view rest = std::string_view(name).substr(9);
    while (!rest.empty()) {
      const size_t end = std::min(rest.find('\0'), rest.size());
      s.argv.emplace_back(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return s;
  }
  if (name == "sync:") return Service{Kind::sync, {}};
  return std::nullopt;
}

}  // namespace

class Connection;

}  // namespace adb

struct AdbDevice::State {
  explicit State(AdbDeviceOptions o) : options(std::move(o)), tv(dir.path()) {}

  void acceptLoop();
  void stop();
  bool trusted() const {
    std::lock_guard lock(mu);
    return !options.prompt || accepted;
  }
  // Runs body on a thread of its own, joined by stop; false once stopping.
  bool startThread(std::function<void()> body);

  const AdbDeviceOptions options;
  TempDir dir;
  const std::string tv;
  int listenFd = -1;
  unsigned short port = 0;
  std::thread acceptor;

  mutable std::mutex mu;
  bool stopping = false;
  bool accepted = false;
  bool keyOffered = false;
  std::vector<std::string> services;
  std::vector<std::shared_ptr<adb::Connection>> connections;
  std::vector<std::thread> threads;
  std::set<pid_t> children;  // each leads a process group of its own
};

namespace adb {

// One TCP connection from adb: the handshake, then its streams.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(AdbDevice::State& device, int fd) : device_(device), fd_(fd) {}
  ~Connection() { ::close(fd_); }

  // Reads and answers messages until the host leaves or breaks the protocol.
  void run();
  // The prompt was accepted: a host that offered its key is let in.
  void letIn();
  void shutdown() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  void onConnect(const Message& m);
  void onAuth(const Message& m);
  void onOpen(const Message& m);
  void onWrite(const Message& m);
  void onOkay(const Message& m);
  void onClose(const Message& m);

  // The callers hold mu_.
  void send(const Message& m) { writeAll(fd_, encode(m)); }
  void challenge();
  void greet();
  void queue(Stream& s, std::string data);
  void finish(Stream& s);
  void flush(Stream& s);
  std::shared_ptr<Stream> find(uint32_t local);
  void onSync(Stream& s, std::string_view data);
  bool syncStep(Stream& s);
  std::string stat(const std::string& path) const;
  std::string store(const Arriving& file) const;

  void runProgram(const std::shared_ptr<Stream>& s, const std::vector<std::string>& argv);
  void pump(std::shared_ptr<Stream> s, int out, pid_t pid);

  AdbDevice::State& device_;
  const int fd_;
  std::mutex mu_;
  bool online_ = false;   // CNXN sent: the host must sum its payloads
  bool waiting_ = false;  // offered its key, waits for the prompt
  uint32_t maxPayload_ = 4096;
  uint32_t nextLocal_ = 1;
  std::map<uint32_t, std::shared_ptr<Stream>> streams_;
};

void Connection::run() {
  blockSigpipe();
  for (;;) {
    Sums sums;
    {
      std::lock_guard lock(mu_);
      sums = online_ ? Sums::required : Sums::optional;
    }
    std::optional<Message> m = readMessage(fd_, sums);
    if (!m) break;
    switch (m->command) {
      case kCnxn: onConnect(*m); break;
      case kAuth: onAuth(*m); break;
      case kOpen: onOpen(*m); break;
      case kWrte: onWrite(*m); break;
      case kOkay: onOkay(*m); break;
      case kClse: onClose(*m); break;
      default: shutdown(); return;  // not a message of this protocol
    }
  }
  shutdown();
}

void Connection::onConnect(const Message& m) {
  std::lock_guard lock(mu_);
  maxPayload_ = std::min(m.arg1 == 0 ? 4096u : m.arg1, kMaxPayload);
  challenge();
}

void Connection::challenge() {
  static std::mutex rngMu;
  static std::mt19937 rng{std::random_device{}()};
  std::string token(20, '\0');
  {
    std::lock_guard lock(rngMu);
    for (char& c : token) c = static_cast<char>(rng());
  }
  send({kAuth, kAuthToken, 0, token});
}

void Connection::greet() {
  send({kCnxn, kVersion, kMaxPayload, bannerOf(device_.options)});
  online_ = true;
  waiting_ = false;
}

// The signature is not checked: a TV without the prompt trusts every key,
// and one whose prompt was accepted every key from then on.
void Connection::onAuth(const Message& m) {
  if (m.arg0 == kAuthSignature) {
    std::lock_guard lock(mu_);
    if (online_) return;
    if (device_.trusted()) {
      greet();
    } else {
      challenge();  // another key, if the host has one
    }
  } else if (m.arg0 == kAuthPublicKey) {
    {
      std::lock_guard lock(device_.mu);
      device_.keyOffered = true;
    }
    std::lock_guard lock(mu_);
    if (online_) return;
    waiting_ = true;
    if (device_.trusted()) greet();
  }
}

void Connection::letIn() {
  std::lock_guard lock(mu_);
  if (waiting_ && !online_) greet();
}

std::shared_ptr<Stream> Connection::find(uint32_t local) {
  auto it = streams_.find(local);
  return it == streams_.end() ? nullptr : it->second;
}

void Connection::onOpen(const Message& m) {
  std::string name = m.data;
  while (!name.empty() && name.back() == '\0') name.pop_back();
  {
    std::lock_guard lock(device_.mu);
    device_.services.push_back(name);
  }
  const std::optional<Service> service = serviceOf(name, device_.tv);
  std::shared_ptr<Stream> s;
  {
    std::lock_guard lock(mu_);
    if (!online_) return;
    if (!service) {
      send({kClse, 0, m.arg0, {}});  // refused
      return;
    }
    s = std::make_shared<Stream>();
    s->local = nextLocal_++;
    s->remote = m.arg0;
    s->kind = service->kind;
    streams_[s->local] = s;
    send({kOkay, s->local, s->remote, {}});
  }
  if (service->kind != Kind::sync) runProgram(s, service->argv);
}

void Connection::onOkay(const Message& m) {
  std::lock_guard lock(mu_);
  if (auto s = find(m.arg1)) {
    s->awaitingOkay = false;
    flush(*s);
  }
}

void Connection::onWrite(const Message& m) {
  std::shared_ptr<Stream> s;
  {
    std::lock_guard lock(mu_);
    s = find(m.arg1);
    if (!s) return;
    if (s->kind == Kind::sync) onSync(*s, m.data);
  }
  // Outside the lock: the program may take a while to read it, and its
  // output goes on meanwhile. Only this thread closes the input.
  if (s->kind == Kind::program && s->input >= 0) writeToPipe(s->input, m.data);
  std::lock_guard lock(mu_);
  send({kOkay, s->local, s->remote, {}});
}

void Connection::onClose(const Message& m) {
  std::lock_guard lock(mu_);
  if (auto s = find(m.arg1)) {
    s->closed = true;
    if (s->input >= 0) ::close(s->input);
    s->input = -1;
    streams_.erase(s->local);
  }
}

void Connection::queue(Stream& s, std::string data) {
  if (s.closed) return;
  s.pending.push_back(std::move(data));
  flush(s);
}

void Connection::finish(Stream& s) {
  s.closing = true;
  flush(s);
}

void Connection::flush(Stream& s) {
  if (s.closed || s.awaitingOkay) return;
  if (!s.pending.empty()) {
    send({kWrte, s.local, s.remote, std::move(s.pending.front())});
    s.pending.pop_front();
    s.awaitingOkay = true;
  } else if (s.closing) {
    send({kClse, s.local, s.remote, {}});
    s.closed = true;
    streams_.erase(s.local);
  }
}

void Connection::runProgram(const std::shared_ptr<Stream>& s,
                            const std::vector<std::string>& argv) {
  int out[2], in[2] = {-1, -1};
  const bool input = s->kind == Kind::program;
  if (closeOnExecPipe(out) != 0 || (input && closeOnExecPipe(in) != 0)) {
    std::lock_guard lock(mu_);
    finish(*s);
    return;
  }
  pid_t pid = -1;
  {
    // Recorded in the same step, so that stop finds every program.
    std::lock_guard lock(device_.mu);
    if (!device_.stopping) pid = spawnOnTv(argv, device_.tv, in[0], out[1]);
    if (pid > 0) device_.children.insert(pid);
  }
  ::close(out[1]);
  if (input) ::close(in[0]);
  {
    std::lock_guard lock(mu_);
    s->input = in[1];
    if (pid <= 0) {
      ::close(out[0]);
      queue(*s, "stand-in TV: cannot run " + argv[0] + "\n");
      finish(*s);
      return;
    }
  }
  auto self = shared_from_this();
  // Once stopping, stop has killed the program's group; it is reaped here.
  if (!device_.startThread([self, s, fd = out[0], pid] { self->pump(s, fd, pid); })) {
    ::close(out[0]);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
}

// Sends the program's output as it comes, then its exit status (shell v2)
// and the close.
void Connection::pump(std::shared_ptr<Stream> s, int out, pid_t pid) {
  blockSigpipe();
  size_t chunk;
  {
    std::lock_guard lock(mu_);
    chunk = maxPayload_ - (s->kind == Kind::shellV2 ? 5 : 0);
  }
  std::string buf(chunk, '\0');
  for (;;) {
    ssize_t n = ::read(out, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string data = buf.substr(0, static_cast<size_t>(n));
    std::lock_guard lock(mu_);
    queue(*s, s->kind == Kind::shellV2 ? shellPacket(kShellStdout, data) : data);
  }
  ::close(out);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  {
    std::lock_guard lock(device_.mu);
    device_.children.erase(pid);
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::lock_guard lock(mu_);
  if (s->kind == Kind::shellV2) queue(*s, shellPacket(kShellExit, std::string(1, char(code))));
  finish(*s);
}

void Connection::onSync(Stream& s, std::string_view data) {
  s.syncIn.append(data);
  while (syncStep(s)) {}
}

// Takes one whole request off the front, if there is one, and answers it.
bool Connection::syncStep(Stream& s) {
  if (s.syncIn.size() < 8) return false;
  const uint32_t id = getLe32(s.syncIn, 0);
  const uint32_t length = getLe32(s.syncIn, 4);
  if (s.arriving && id == word("DONE")) {  // length: the file's time
    s.syncIn.erase(0, 8);
    queue(s, store(*s.arriving));
    s.arriving.reset();
    return true;
  }
  if (s.syncIn.size() < 8 + size_t(length)) return false;
  std::string body = s.syncIn.substr(8, length);
  s.syncIn.erase(0, 8 + size_t(length));
  if (s.arriving && id == word("DATA")) {
    s.arriving->data += body;
  } else if (s.arriving) {
    queue(s, syncReply("FAIL", "expected DATA or DONE"));
    s.arriving.reset();
  } else if (id == word("STAT")) {
    queue(s, stat(body));
  } else if (id == word("SEND")) {  // "PATH,MODE"
    s.arriving = Arriving{body.substr(0, body.rfind(',')), {}};
  } else if (id == word("QUIT")) {
    finish(s);
  } else {
    queue(s, syncReply("FAIL", "not served by this TV"));
  }
  return true;
}

// STAT's answer: mode, size and time, all 0 for a missing file.
std::string Connection::stat(const std::string& path) const {
  struct stat st{};
  const std::optional<std::string> file = onTv(device_.tv, path);
  if (!file || ::stat(file->c_str(), &st) != 0) st = {};
  std::string out;
  putLe32(out, word("STAT"));
  putLe32(out, static_cast<uint32_t>(st.st_mode));
  putLe32(out, static_cast<uint32_t>(st.st_size));
  putLe32(out, static_cast<uint32_t>(st.st_mtime));
  return out;
}

// Writes the file that arrived; OKAY or FAIL.
std::string Connection::store(const Arriving& file) const {
  const std::optional<std::string> path = onTv(device_.tv, file.path);
  if (!path) return syncReply("FAIL", "no such place on this TV: " + file.path);
  std::ofstream f(*path, std::ios::binary | std::ios::trunc);
  f.write(file.data.data(), static_cast<std::streamsize>(file.data.size()));
  f.close();
  if (!f) return syncReply("FAIL", "cannot write " + file.path);
  return syncReply("OKAY");
}

}  // namespace adb

bool AdbDevice::State::startThread(std::function<void()> body) {
  std::lock_guard lock(mu);
  if (stopping) return false;
  threads.emplace_back(std::move(body));
  return true;
}

void AdbDevice::State::acceptLoop() {
  for (;;) {
    const int fd = closeOnExec(::accept(listenFd, nullptr, nullptr));
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // stopped
    }
    auto conn = std::make_shared<adb::Connection>(*this, fd);
    std::lock_guard lock(mu);
    if (stopping) return;
    connections.push_back(conn);
    threads.emplace_back([conn] { conn->run(); });
  }
}

void AdbDevice::State::stop() {
  {
    std::lock_guard lock(mu);
    stopping = true;
    for (const auto& c : connections) c->shutdown();
    for (pid_t pid : children) ::kill(-pid, SIGKILL);
  }
  ::shutdown(listenFd, SHUT_RDWR);
  if (acceptor.joinable()) acceptor.join();
  ::close(listenFd);
  for (;;) {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mu);
      ended.swap(threads);
    }
    if (ended.empty()) break;
    for (std::thread& t : ended) t.join();
  }
  std::lock_guard lock(mu);
  connections.clear();
}

AdbDevice::AdbDevice(AdbDeviceOptions options) : state_(std::make_unique<State>(std::move(options))) {
  adb::writeTvPrograms(state_->tv);
  State& s = *state_;
  s.listenFd = closeOnExec(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listenFd, 16) != 0) {
    ::close(s.listenFd);
    throw std::runtime_error("AdbDevice: cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(addr.sin_port);
  s.acceptor = std::thread([&s] { s.acceptLoop(); });
}

AdbDevice::~AdbDevice() { state_->stop(); }

unsigned short AdbDevice::port() const { return state_->port; }

std::string AdbDevice::address() const { return "127.0.0.1:" + std::to_string(state_->port); }

const std::string& AdbDevice::tv() const { return state_->tv; }

void AdbDevice::accept() {
  std::vector<std::shared_ptr<adb::Connection>> waiting;
  {
    std::lock_guard lock(state_->mu);
    state_->accepted = true;
    waiting = state_->connections;
  }
  for (const auto& c : waiting) c->letIn();
}

bool AdbDevice::keyOffered() const {
  std::lock_guard lock(state_->mu);
  return state_->keyOffered;
}

std::vector<std::string> AdbDevice::services() const {
  std::lock_guard lock(state_->mu);
  return state_->services;
}

namespace {

// The files of dir whose names are prefix and a number, in number order.
std::vector<std::string> numbered(const std::string& dir, const std::string& prefix,
                                  const std::string& suffix) {
  std::map<long, std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    found[std::stol(number)] = e.path();
  }
  std::vector<std::string> out;
  for (const auto& [n, path] : found) out.push_back(readFile(path));
  return out;
}

}  // namespace

std::vector<std::string> AdbDevice::installed() const {
  return numbered(state_->tv, "installed-", ".apk");
}

std::vector<std::vector<std::string>> AdbDevice::amRuns() const {
  std::vector<std::vector<std::string>> runs;
  for (const std::string& text : numbered(state_->tv + "/am", "", "")) {
    std::vector<std::string> args;
    for (size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
      args.push_back(text.substr(at, end - at));
    }
    runs.push_back(args);
  }
  return runs;
}

}  // namespace tovana::test
