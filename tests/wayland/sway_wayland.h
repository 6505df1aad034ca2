#pragma once

// A headless sway for the Wayland backends' tests, started and ended by the test.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tovana::test {

class WlrootsDevices;

// One headless output: its mode and its place in the global space.
struct OutputSpec {
  int width = 1280, height = 720, x = 0, y = 0;
};

// sway on the headless backend (pixman), one output for each one asked for, named
// HEADLESS-1, HEADLESS-2 … in order, run as nobody (sway refuses root) in a
// runtime folder of its own, its own process group. Ready when its socket
// answers and its outputs are there; not starting is a test failure that shows
// sway's own messages. Ended and its folder removed when this goes.
//
// The headless backend has no input devices, so the seat gets a pointer and a
// keyboard of the test's own at start (devices()), idle unless a test uses
// them, as a desk has a mouse and a keyboard: clients then have the seat's
// pointer and keyboard from the start and miss none of the events of devices
// added later (a backend's), which a client could only ask for once it had
// read that the seat has them.
class Sway {
 public:
  explicit Sway(std::vector<OutputSpec> outputs = {OutputSpec{}});
  ~Sway();
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  bool running() const;
  // Its XDG_RUNTIME_DIR.
  const std::string& runtimeDir() const { return runtimeDir_; }
  // The WAYLAND_DISPLAY value, e.g. "wayland-1".
  const std::string& display() const { return display_; }
  // Its IPC socket (SWAYSOCK).
  const std::string& ipcSocket() const { return ipcSocket_; }
  // runtimeDir()/display().
  std::string socketPath() const;
  // {"XDG_RUNTIME_DIR=…", "WAYLAND_DISPLAY=…"}
  std::vector<std::string> environment() const;
  // Runs swaymsg with args against this sway and returns what it printed
  // (stdout and stderr); a failure of swaymsg is a test failure. Options come
  // first ("-t", "get_outputs"); a command with negative numbers needs "--"
  // before it.
  std::string message(const std::vector<std::string>& args) const;
  // The seat's own pointer and keyboard (US keymap).
  WlrootsDevices& devices() const { return *devices_; }
  // From fork to ready.
  std::chrono::milliseconds startTime() const { return startTime_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::chrono::milliseconds startTime_{};
  std::string folder_;  // the runtime folder, the config and the log
  std::string runtimeDir_;
  std::string display_;
  std::string ipcSocket_;
  std::string swaymsg_;
  std::unique_ptr<WlrootsDevices> devices_;
};

}  // namespace tovana::test
