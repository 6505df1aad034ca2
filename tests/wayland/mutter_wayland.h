#pragma once

// A headless GNOME compositor (mutter) for the Wayland backends' tests, with
// the session bus and the PipeWire daemon it needs, started and ended by the
// test.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tovana::test {

// One virtual monitor; they are placed left to right, tops aligned.
struct MonitorSpec {
  int width = 1280, height = 720;
};

// In a fresh runtime folder (mode 0700): a session bus (dbus-daemon), pipewire
// and mutter --headless with one virtual monitor for each one asked for, each in its own
// process group. The keyboard layout is what mutter reads from
// org.freedesktop.locale1 on the system bus: here the same bus, where a
// service of the test's own (a thread) answers with the layout. Ready when
// mutter owns org.gnome.Mutter.RemoteDesktop and its Wayland socket answers;
// not starting is a test failure that shows mutter's messages. Everything is
// ended (bounded waits, then SIGKILL) and the folder removed when this goes.
class Mutter {
 public:
  struct Options {
    std::vector<MonitorSpec> monitors{MonitorSpec{}};
    std::string layout = "us";  // an XKB layout name
    size_t primary = 0;         // which monitor is the primary one
    bool pipewire = true;       // whether pipewire runs
  };
  // (Two constructors: g++ takes no default argument of a nested struct with
  // member initializers.)
  Mutter();
  explicit Mutter(Options options);
  ~Mutter();
  Mutter(const Mutter&) = delete;
  Mutter& operator=(const Mutter&) = delete;

  const Options& options() const { return options_; }
  // The processes run (pipewire when it should).
  bool running() const;
  // Its XDG_RUNTIME_DIR.
  const std::string& runtimeDir() const { return runtime_->path(); }
  // The WAYLAND_DISPLAY value.
  const std::string& display() const { return display_; }
  // runtimeDir()/display().
  std::string socketPath() const;
  // "unix:path=…/bus"
  std::string busAddress() const;
  // {"XDG_RUNTIME_DIR=…", "WAYLAND_DISPLAY=…", "DBUS_SESSION_BUS_ADDRESS=…"}
  std::vector<std::string> environment() const;
  // From the start of the bus to ready.
  std::chrono::milliseconds startTime() const { return startTime_; }
  // Ends mutter alone; the bus and pipewire stay.
  void endCompositor();
  // mutter's messages so far.
  std::string log() const;

  struct Locale;

 private:
  pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& logName);
  bool waitReady(std::chrono::steady_clock::time_point deadline);
  // Makes options_.primary the primary monitor; "" or why not.
  std::string choosePrimary();

  Options options_;
  std::unique_ptr<TempDir> runtime_;
  std::string display_ = "wayland-0";
  pid_t bus_ = -1;
  pid_t pipewire_ = -1;
  pid_t mutter_ = -1;
  std::unique_ptr<Locale> locale_;
  std::chrono::milliseconds startTime_{0};
};

}  // namespace tovana::test
