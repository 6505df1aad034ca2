#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;

namespace tovana::input::wayland {

struct WaylandLib;

// Where WAYLAND_DISPLAY says the compositor is (env as environ has it): the
// value itself when it is an absolute path, else under XDG_RUNTIME_DIR. Empty
// when WAYLAND_DISPLAY is not set (or is relative with no XDG_RUNTIME_DIR).
std::string socketPath(const char* const* env);

// One output of the compositor's layout, in its global coordinates.
struct Output {
  void* proxy = nullptr;  // wl_output
  void* xdg = nullptr;    // its zxdg_output_v1, when the compositor has them
  uint32_t name = 0;      // the registry's
  // Position in the layout: xdg-output's logical position (wl_output's
  // geometry carries none on some compositors, wlroots' among them).
  int x = 0, y = 0;
  int modeWidth = 0, modeHeight = 0;
  int scale = 1;
  int transform = 0;
  int logicalWidth = 0, logicalHeight = 0;  // xdg-output's, 0 until it says
  // Logical size: xdg-output's, else the mode turned by the transform,
  // divided by the scale.
  int width() const;
  int height() const;
};

// One client connection to a Wayland compositor: its globals, the first seat
// and the outputs, kept up to date by takeEvents().
class Connection {
 public:
  // The error says why the compositor cannot be reached.
  static std::expected<std::unique_ptr<Connection>, std::string> open(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const WaylandLib& lib() const { return wl_; }
  wl_display* display() const { return display_; }

  // The global of that interface the compositor offers: its registry name
  // and version; version 0 when it offers none.
  struct Global {
    uint32_t name = 0;
    std::string interface;
    uint32_t version = 0;
  };
  Global global(const std::string& interface) const;
  const std::vector<Global>& globals() const { return globals_; }
  // Binds that global at up to maxVersion; null when it is not offered.
  void* bind(const wl_interface& interface, uint32_t maxVersion);

  // The first seat (null when there is none), what it has now
  // (WL_SEAT_CAPABILITY_*), and what is called when that changes.
  void* seat() const { return seat_; }
  uint32_t seatCapabilities() const { return capabilities_; }
  std::function<void()> onSeatChange;
  const std::vector<Output>& outputs() const { return outputs_; }
  // The main display: the output at the layout's origin, else the first.
  // Null when there is no output.
  const Output* mainOutput() const;

  // Handles what the compositor has sent, without waiting.
  void takeEvents();
  // Sends what is queued and returns once the compositor has handled it;
  // false when the connection is broken.
  bool roundtrip();
  // Sends what is queued; false when the connection is broken.
  bool flush();
  bool broken() const;

 private:
  Connection(const WaylandLib& wl, wl_display* display);
  static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);
  static void onGlobalRemove(void* data, wl_registry* registry, uint32_t name);
  static void onCapabilities(void* data, wl_seat* seat, uint32_t capabilities);
  void addOutput(uint32_t name, uint32_t version);
  void describe(Output& output);

  const WaylandLib& wl_;
  wl_display* display_;
  wl_registry* registry_ = nullptr;
  void* seat_ = nullptr;
  uint32_t capabilities_ = 0;
  void* xdgOutputs_ = nullptr;  // zxdg_output_manager_v1
  std::vector<Global> globals_;
  std::vector<Output> outputs_;
};

}  // namespace tovana::input::wayland
