#include "mutter_wayland.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/process.h"

namespace tovana::test {

using namespace std::chrono_literals;
// Named: the test files are compiled in batches.
namespace mutter_run {

using Clock = std::chrono::steady_clock;

constexpr auto kStartBound = 30s;
constexpr auto kEndBound = 5s;

int millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool alive(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

// Ends the process group: SIGTERM, a bounded wait for its leader, then SIGKILL
// for whatever of the group is left.
void endGroup(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  const auto deadline = Clock::now() + kEndBound;
  bool reaped = false;
  while (!reaped) {
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      reaped = true;
    } else if (Clock::now() > deadline) {
      break;
    } else {
      ::usleep(5000);
    }
  }
  ::kill(-pid, SIGKILL);
  if (!reaped) ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// True when the Wayland socket answers a wl_display.sync within the bound.
bool waylandAnswers(const std::string& path, Clock::time_point deadline) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // wl_display (object 1) request 0, sync, 12 bytes, new callback id 2.
    const uint32_t sync[3] = {1, (12u << 16) | 0u, 2};
    if (::write(fd, sync, sizeof sync) == static_cast<ssize_t>(sizeof sync)) {
      pollfd p{fd, POLLIN, 0};
      char reply[64];
      answered = ::poll(&p, 1, millisLeft(deadline)) == 1 && ::read(fd, reply, sizeof reply) > 0;
    }
  }
  ::close(fd);
  return answered;
}

}  // namespace mutter_run

using namespace mutter_run;

// org.freedesktop.locale1's keyboard properties, answered on a thread of the
// test's own; mutter takes its first keyboard layout from X11Layout.
struct Mutter::Locale {
  std::string layout;
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  std::atomic<bool> stop{false};
  std::thread thread;

  static int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply,
                      void* self, sd_bus_error*) {
    const auto* locale = static_cast<const Locale*>(self);
    const char* value = std::string_view(name) == "X11Layout" ? locale->layout.c_str() : "";
    return sd_bus_message_append(reply, "s", value);
  }

  static constexpr sd_bus_vtable kTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("X11Layout", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("X11Model", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("X11Variant", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("X11Options", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};

  // Owns the name before it returns; "" or why not.
  std::string start(const std::string& address) {
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus, 5'000'000);
    if (r >= 0) r = sd_bus_start(bus);
    if (r >= 0)
      r = sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/locale1",
                                   "org.freedesktop.locale1", kTable, this);
    if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.locale1", 0);
    if (r < 0) return std::strerror(-r);
    thread = std::thread([this] {
      while (!stop) {
        const int handled = sd_bus_process(bus, nullptr);
        if (handled < 0) return;
        if (handled == 0) sd_bus_wait(bus, 100'000);
      }
    });
    return "";
  }

  ~Locale() {
    stop = true;
    if (thread.joinable()) thread.join();
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
  }
};

Mutter::Mutter() : Mutter(Options{}) {}

Mutter::Mutter(Options options)
    : options_(std::move(options)), runtime_(std::make_unique<TempDir>()) {
  const auto started = Clock::now();
  const auto deadline = started + kStartBound;
  ::chmod(runtimeDir().c_str(), 0700);
  const std::string home = runtimeDir() + "/home";
  ::mkdir(home.c_str(), 0700);
  const char* path = std::getenv("PATH");
  const std::string searchPath = path ? path : "/usr/bin:/bin";
  for (const char* program : {"dbus-daemon", "pipewire", "mutter"}) {
    if (findInPath(program, searchPath).empty()) {
      ADD_FAILURE() << program << " is not installed";
      return;
    }
  }
  std::vector<std::string> env = {"PATH=" + searchPath,
                                  "HOME=" + home,
                                  "LANG=C.UTF-8",
                                  "XDG_RUNTIME_DIR=" + runtimeDir(),
                                  "GSETTINGS_BACKEND=memory",
                                  "DBUS_SESSION_BUS_ADDRESS=" + busAddress(),
                                  "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress()};

  // The bus prints its address once it accepts connections.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  ::fcntl(fds[1], F_SETFD, 0);
  bus_ =
      spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + runtimeDir() + "/bus",
             "--print-address=" + std::to_string(fds[1])},
            env, "bus.log");
  ::close(fds[1]);
  std::string printed;
  while (printed.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, millisLeft(deadline)) <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    printed.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (printed.find('\n') == std::string::npos) {
    ADD_FAILURE() << "the session bus did not start: " << readFile(runtimeDir() + "/bus.log");
    return;
  }

  locale_ = std::make_unique<Locale>();
  locale_->layout = options_.layout;
  if (std::string why = locale_->start(busAddress()); !why.empty()) {
    ADD_FAILURE() << "the keyboard layout's service did not start: " << why;
    return;
  }

  if (options_.pipewire) pipewire_ = spawn({"pipewire"}, env, "pipewire.log");
  std::vector<std::string> args = {"mutter",   "--headless",        "--wayland",
                                   "--no-x11", "--wayland-display", display_};
  for (const MonitorSpec& m : options_.monitors) {
    args.push_back("--virtual-monitor");
    args.push_back(fmt::format("{}x{}", m.width, m.height));
  }
  mutter_ = spawn(args, env, "mutter.log");
  if (!waitReady(deadline)) {
    ADD_FAILURE() << "mutter did not start: " << log();
    return;
  }
  if (options_.primary != 0) {
    if (std::string why = choosePrimary(); !why.empty()) {
      ADD_FAILURE() << "mutter did not take monitor " << options_.primary << " as primary: " << why;
      return;
    }
  }
  startTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
}

Mutter::~Mutter() {
  endGroup(mutter_);
  endGroup(pipewire_);
  locale_.reset();
  endGroup(bus_);
}

pid_t Mutter::spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& logName) {
  const std::string program = findInPath(args[0], env[0].substr(5));
  const std::string logPath = runtimeDir() + "/" + logName;
  std::vector<std::string> argStore = args;
  std::vector<std::string> envStore = env;
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // Also when the test is killed, the child goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDONLY);
    const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  // Also set here, so that the group exists before anyone signals it.
  if (pid > 0) ::setpgid(pid, pid);
  return pid;
}

bool Mutter::waitReady(Clock::time_point deadline) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, busAddress().c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_set_method_call_timeout(bus, 5'000'000);
  if (r >= 0) r = sd_bus_start(bus);
  bool owned = false;
  while (r >= 0 && !owned && Clock::now() < deadline && alive(mutter_)) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                           "org.gnome.Mutter.RemoteDesktop") >= 0) {
      int has = 0;
      owned = sd_bus_message_read(reply, "b", &has) >= 0 && has;
      sd_bus_message_unref(reply);
    }
    if (!owned) ::usleep(20'000);
  }
  sd_bus_flush_close_unref(bus);
  while (owned && Clock::now() < deadline && (!options_.pipewire || alive(pipewire_))) {
    if (!options_.pipewire || ::access((runtimeDir() + "/pipewire-0").c_str(), F_OK) == 0)
      return waylandAnswers(socketPath(), deadline);
    ::usleep(20'000);
  }
  return false;
}

void Mutter::endCompositor() { endGroup(mutter_); }

std::string Mutter::choosePrimary() {
  sd_bus* bus = nullptr;
  sd_bus_message* state = nullptr;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::string why;
  uint32_t serial = 0;
  std::vector<std::pair<std::string, std::string>> monitors;  // connector, mode
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, busAddress().c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_set_method_call_timeout(bus, 5'000'000);
  if (r >= 0) r = sd_bus_start(bus);
  constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";
  constexpr const char* kPath = "/org/gnome/Mutter/DisplayConfig";
  if (r >= 0)
    r = sd_bus_call_method(bus, kDisplayConfig, kPath, kDisplayConfig, "GetCurrentState", &error,
                           &state, "");
  // (u serial, a((ssss)a(siiddada{sv})a{sv}) monitors, …): each connector with
  // its first mode, the only one a virtual monitor has.
  if (r >= 0) r = sd_bus_message_read(state, "u", &serial);
  if (r >= 0) r = sd_bus_message_enter_container(state, 'a', "((ssss)a(siiddada{sv})a{sv})");
  while (r >= 0 && sd_bus_message_enter_container(state, 'r', "(ssss)a(siiddada{sv})a{sv}") > 0) {
    const char* connector = nullptr;
    const char* mode = nullptr;
    r = sd_bus_message_read(state, "(ssss)", &connector, nullptr, nullptr, nullptr);
    if (r >= 0) r = sd_bus_message_enter_container(state, 'a', "(siiddada{sv})");
    if (r >= 0) r = sd_bus_message_enter_container(state, 'r', "siiddada{sv}");
    if (r >= 0) r = sd_bus_message_read(state, "s", &mode);
    if (r >= 0 && connector && mode) monitors.emplace_back(connector, mode);
    if (r >= 0) r = sd_bus_message_skip(state, "iiddada{sv}");
    if (r >= 0) r = sd_bus_message_exit_container(state);
    if (r >= 0) r = sd_bus_message_skip(state, "a(siiddada{sv})");
    if (r >= 0) r = sd_bus_message_exit_container(state);
    if (r >= 0) r = sd_bus_message_skip(state, "a{sv}");
    if (r >= 0) r = sd_bus_message_exit_container(state);
  }
  if (r >= 0 && monitors.size() != options_.monitors.size()) why = "another number of monitors";
  // ApplyMonitorsConfig(serial, temporary, a(iiduba(ssa{sv})) logical monitors, a{sv}).
  if (r >= 0 && why.empty())
    r = sd_bus_message_new_method_call(bus, &call, kDisplayConfig, kPath, kDisplayConfig,
                                       "ApplyMonitorsConfig");
  if (r >= 0 && why.empty()) r = sd_bus_message_append(call, "uu", serial, 1u);
  if (r >= 0 && why.empty()) r = sd_bus_message_open_container(call, 'a', "(iiduba(ssa{sv}))");
  int x = 0;
  for (size_t i = 0; r >= 0 && why.empty() && i < monitors.size(); ++i) {
    r = sd_bus_message_open_container(call, 'r', "iiduba(ssa{sv})");
    if (r >= 0)
      r = sd_bus_message_append(call, "iidub", x, 0, 1.0, 0u, i == options_.primary ? 1 : 0);
    if (r >= 0)
      r = sd_bus_message_append(call, "a(ssa{sv})", 1, monitors[i].first.c_str(),
                                monitors[i].second.c_str(), 0);
    if (r >= 0) r = sd_bus_message_close_container(call);
    x += options_.monitors[i].width;
  }
  if (r >= 0 && why.empty()) r = sd_bus_message_close_container(call);
  if (r >= 0 && why.empty()) r = sd_bus_message_append(call, "a{sv}", 0);
  if (r >= 0 && why.empty()) r = sd_bus_call(bus, call, 5'000'000, &error, &reply);
  if (r < 0) why = error.message ? error.message : std::strerror(-r);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_message_unref(state);
  sd_bus_flush_close_unref(bus);
  return why;
}

bool Mutter::running() const {
  return alive(bus_) && (!options_.pipewire || alive(pipewire_)) && alive(mutter_);
}

std::string Mutter::socketPath() const { return runtimeDir() + "/" + display_; }

std::string Mutter::busAddress() const { return "unix:path=" + runtimeDir() + "/bus"; }

std::vector<std::string> Mutter::environment() const {
  return {"XDG_RUNTIME_DIR=" + runtimeDir(), "WAYLAND_DISPLAY=" + display_,
          "DBUS_SESSION_BUS_ADDRESS=" + busAddress()};
}

std::string Mutter::log() const { return readFile(runtimeDir() + "/mutter.log"); }

}  // namespace tovana::test
