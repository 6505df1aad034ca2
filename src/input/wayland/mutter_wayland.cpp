#include "input/wayland/mutter_wayland.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "input/keys_x11.h"
#include "input/wayland/pace_wayland.h"
#include "input/wayland/sdbus_wayland.h"

namespace tovana::input::wayland {
namespace {

using namespace std::chrono_literals;

// The most any call on the bus waits for its answer.
constexpr auto kCallTimeout = 5s;
// mutter writes each key event to the application on its own, and keeps
// about 230 characters so written for an application that does not read
// (seen): this pace leaves it 1.6 s to come back.
constexpr PaceLimits kTypingPace{.perSecond = 100, .burst = 64};

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kRemoteSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kCastStream = "org.gnome.Mutter.ScreenCast.Stream";

// evdev codes.
constexpr int32_t kButtonLeft = 0x110;
constexpr int32_t kButtonRight = 0x111;
constexpr uint32_t kKeyLeftShift = 42;

// The axes of NotifyPointerAxisDiscrete; positive steps go down or right.
constexpr uint32_t kAxisVertical = 0;
constexpr uint32_t kAxisHorizontal = 1;

// A path as a D-Bus address value: bytes other than the plain ones as %XX,
// so that the path cannot add keys or addresses of its own.
std::string addressValue(std::string_view path) {
  std::string out;
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || std::strchr("-_/.\\*", c)) {
      out += c;
    } else {
      out += fmt::format("%{:02x}", u);
    }
  }
  return out;
}

std::expected<std::string, std::string> busAddress(const char* const* env) {
  if (std::string address = environValue(env, "DBUS_SESSION_BUS_ADDRESS"); !address.empty())
    return address;
  if (std::string runtime = environValue(env, "XDG_RUNTIME_DIR"); !runtime.empty())
    return "unix:path=" + addressValue(runtime + "/bus");
  return std::unexpected(
      std::string("no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"));
}

// The error's name and words (from a peer), or the system's words for r.
std::string describe(const sd_bus_error& error, int r) {
  if (error.message && *error.message) return terminalText(error.message);
  if (error.name && *error.name) return terminalText(error.name);
  return std::strerror(-r);
}

// One answer on the bus; unreferenced when it goes.
class Reply {
 public:
  Reply(const Sdbus& d, sd_bus_message* m) : d_(&d), m_(m) {}
  Reply(Reply&& other) noexcept : d_(other.d_), m_(std::exchange(other.m_, nullptr)) {}
  Reply& operator=(Reply&&) = delete;
  ~Reply() {
    if (m_) d_->message_unref(m_);
  }
  sd_bus_message* get() const { return m_; }

 private:
  const Sdbus* d_;
  sd_bus_message* m_;
};

// The connection to the session bus; every call bounded by kCallTimeout.
class Bus {
 public:
  static std::expected<std::unique_ptr<Bus>, std::string> connect(const char* const* env) {
    std::string why;
    const Sdbus* d = loadSdbus(why);
    if (!d) return std::unexpected("cannot load the D-Bus library: " + why);
    auto address = busAddress(env);
    if (!address) return std::unexpected(address.error());
    sd_bus* bus = nullptr;
    int r = d->bus_new(&bus);
    if (r < 0)
      return std::unexpected(fmt::format("cannot make a D-Bus connection: {}", std::strerror(-r)));
    auto out = std::unique_ptr<Bus>(new Bus(*d, bus));
    r = d->bus_set_address(bus, address->c_str());
    if (r >= 0) r = d->bus_set_bus_client(bus, 1);
    if (r >= 0)
      r = d->bus_set_method_call_timeout(
          bus, std::chrono::duration_cast<std::chrono::microseconds>(kCallTimeout).count());
    if (r >= 0) r = d->bus_start(bus);
    if (r < 0)
      return std::unexpected(fmt::format("cannot reach the session bus at {}: {}",
                                         terminalText(*address), std::strerror(-r)));
    return out;
  }
  // Every call waited for its answer: nothing is left to flush.
  ~Bus() { d_.bus_close_unref(bus_); }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  const Sdbus& lib() const { return d_; }

  template <typename... Args>
  std::expected<Reply, std::string> call(const char* destination, const char* path,
                                         const char* interface, const char* member,
                                         const char* types, Args... args) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = d_.bus_call_method(bus_, destination, path, interface, member, &error, &reply,
                                     types, args...);
    if (r < 0) {
      std::string why = describe(error, r);
      d_.error_free(&error);
      return std::unexpected(std::move(why));
    }
    return Reply(d_, reply);
  }

  // The property's value, entered: read it with the type it has.
  std::expected<Reply, std::string> property(const char* destination, const char* path,
                                             const char* interface, const char* name,
                                             const char* type) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r =
        d_.bus_get_property(bus_, destination, path, interface, name, &error, &reply, type);
    if (r < 0) {
      std::string why = describe(error, r);
      d_.error_free(&error);
      return std::unexpected(std::move(why));
    }
    return Reply(d_, reply);
  }

  // Calls before, then waits, within the bound, for the signal from the
  // object; false when before failed or the signal did not come.
  bool awaitSignal(const char* path, const char* interface, const char* member,
                   const std::function<bool()>& before, std::chrono::milliseconds bound) {
    bool seen = false;
    sd_bus_slot* slot = nullptr;
    auto handler = [](sd_bus_message*, void* flag, sd_bus_error*) {
      *static_cast<bool*>(flag) = true;
      return 0;
    };
    if (d_.bus_match_signal(bus_, &slot, nullptr, path, interface, member, handler, &seen) < 0)
      return false;
    if (!before()) {
      d_.slot_unref(slot);
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!seen) {
      const int r = d_.bus_process(bus_, nullptr);
      if (r < 0) break;
      if (r > 0) continue;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || d_.bus_wait(bus_, static_cast<uint64_t>(left.count())) < 0) break;
    }
    d_.slot_unref(slot);
    return seen;
  }

  // Handles what arrived unasked (signals to this connection), so that it
  // does not pile up.
  void drain() {
    for (int i = 0; i < 1000 && d_.bus_process(bus_, nullptr) > 0; ++i) {
    }
  }

 private:
  Bus(const Sdbus& d, sd_bus* bus) : d_(d), bus_(bus) {}
  const Sdbus& d_;
  sd_bus* bus_;
};

// The object path of a reply that is one.
std::expected<std::string, std::string> readPath(const Bus& bus,
                                                 std::expected<Reply, std::string> reply) {
  if (!reply) return std::unexpected(reply.error());
  const char* path = nullptr;
  const int r = bus.lib().message_read(reply->get(), "o", &path);
  if (r < 0 || !path) return std::unexpected(std::string("an answer without an object path"));
  return std::string(path);
}

// The "size" of a stream's Parameters (a{sv}).
std::expected<std::pair<int, int>, std::string> streamSize(Bus& bus, const std::string& stream) {
  auto reply = bus.property(kScreenCast, stream.c_str(), kCastStream, "Parameters", "a{sv}");
  if (!reply) return std::unexpected(reply.error());
  const Sdbus& d = bus.lib();
  sd_bus_message* m = reply->get();
  if (d.message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0)
    return std::unexpected(std::string("the stream's parameters cannot be read"));
  for (;;) {
    int r = d.message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
    if (r <= 0) break;
    const char* key = nullptr;
    if (d.message_read(m, "s", &key) < 0) break;
    if (key && std::string_view(key) == "size") {
      int32_t width = 0;
      int32_t height = 0;
      if (d.message_read(m, "v", "(ii)", &width, &height) >= 0 && width > 0 && height > 0)
        return std::pair{width, height};
      break;
    }
    if (d.message_skip(m, "v") < 0) break;
    d.message_exit_container(m);
  }
  return std::unexpected(std::string("the screen-cast stream does not give its size"));
}

// xkbcommon's keysym of a character: the layouts' own (EuroSign for €,
// Cyrillic_a …) where one exists. Null when libxkbcommon is not there.
using Utf32ToKeysym = uint32_t (*)(uint32_t);
Utf32ToKeysym loadUtf32ToKeysym() {
  static const Utf32ToKeysym f = [] {
    void* xkb = ::dlopen("libxkbcommon.so.0", RTLD_NOW | RTLD_LOCAL);
    return xkb ? reinterpret_cast<Utf32ToKeysym>(::dlsym(xkb, "xkb_utf32_to_keysym")) : nullptr;
  }();
  return f;
}

// The keysym that types the character through a layout: control characters
// as characterKeysym has them, the rest as the layouts name them.
uint32_t layoutKeysym(char32_t ch) {
  const uint32_t plain = x11::characterKeysym(ch);
  if (ch < 0x20 || ch == 0x7F) return plain;
  if (Utf32ToKeysym f = loadUtf32ToKeysym()) {
    const uint32_t named = f(static_cast<uint32_t>(ch));
    if (named != 0) return named;
  }
  return plain;
}

class MutterInjector final : public Injector {
 public:
  MutterInjector(std::unique_ptr<Bus> bus, MutterOptions options)
      : bus_(std::move(bus)), options_(std::move(options)) {}

  ~MutterInjector() override {
    releaseHeld();
    sayNotTyped();
    if (started_) (void)session("Stop", "");
  }

  std::expected<void, std::string> open() {
    auto rd = readPath(
        *bus_, bus_->call(kRemoteDesktop, kRemoteDesktopPath, kRemoteDesktop, "CreateSession", ""));
    if (!rd) return std::unexpected("GNOME's remote desktop cannot start a session: " + rd.error());
    remoteSession_ = *rd;
    auto id =
        bus_->property(kRemoteDesktop, remoteSession_.c_str(), kRemoteSession, "SessionId", "s");
    const char* sessionId = nullptr;
    if (!id || bus_->lib().message_read(id->get(), "s", &sessionId) < 0 || !sessionId)
      return std::unexpected("GNOME's remote desktop session has no id: " +
                             (id ? std::string("unreadable") : id.error()));
    auto cast =
        readPath(*bus_, bus_->call(kScreenCast, kScreenCastPath, kScreenCast, "CreateSession",
                                   "a{sv}", 1, "remote-desktop-session-id", "s", sessionId));
    if (!cast)
      return std::unexpected("GNOME's screen cast cannot start a session: " + cast.error());
    // The empty connector is the primary monitor.
    auto stream = readPath(*bus_, bus_->call(kScreenCast, cast->c_str(), kCastSession,
                                             "RecordMonitor", "sa{sv}", "", 0));
    if (!stream)
      return std::unexpected("GNOME's screen cast cannot record the primary monitor: " +
                             stream.error());
    stream_ = *stream;
    auto size = streamSize(*bus_, stream_);
    if (!size) return std::unexpected(size.error());
    width_ = size->first;
    height_ = size->second;
    // Points are placed right only once the stream runs: when it is on PipeWire.
    std::optional<std::string> notStarted;
    const bool streaming = bus_->awaitSignal(
        stream_.c_str(), kCastStream, "PipeWireStreamAdded",
        [&] {
          auto r = session("Start", "");
          if (!r) notStarted = r.error();
          return r.has_value();
        },
        kCallTimeout);
    if (notStarted)
      return std::unexpected("GNOME's remote desktop session does not start: " + *notStarted);
    started_ = true;
    if (!streaming)
      return std::unexpected(
          std::string("GNOME's screen cast of the primary monitor did not reach PipeWire (is "
                      "pipewire running?)"));
    // The first event of each kind only makes its device: a Shift tap and a
    // move by nothing.
    (void)session("NotifyKeyboardKeycode", "ub", kKeyLeftShift, 1);
    (void)session("NotifyKeyboardKeycode", "ub", kKeyLeftShift, 0);
    if (auto r = session("NotifyPointerMotionRelative", "dd", 0.0, 0.0); !r)
      return std::unexpected("GNOME's remote desktop takes no pointer events: " + r.error());
    return {};
  }

  void mouseMove(double x, double y) override {
    (void)session("NotifyPointerMotionAbsolute", "sdd", stream_.c_str(), x * width_, y * height_);
  }

  void mouseButton(Button button, Press press, double x, double y) override {
    mouseMove(x, y);
    const int32_t code = button == Button::left ? kButtonLeft : kButtonRight;
    const bool down = press == Press::down;
    if (session("NotifyPointerButton", "ib", code, down ? 1 : 0)) {
      if (down) {
        buttonsDown_.insert(code);
      } else {
        buttonsDown_.erase(code);
      }
    }
  }

  void scroll(int64_t dx, int64_t dy) override {
    const x11::WheelClicks clicks = x11::wheelClicks(dx, dy);
    // Button 4 is up (negative steps), 6 left.
    if (clicks.vertical > 0)
      (void)session(
          "NotifyPointerAxisDiscrete", "ui", kAxisVertical,
          static_cast<int32_t>(clicks.verticalButton == 4 ? -clicks.vertical : clicks.vertical));
    if (clicks.horizontal > 0)
      (void)session("NotifyPointerAxisDiscrete", "ui", kAxisHorizontal,
                    static_cast<int32_t>(clicks.horizontalButton == 6 ? -clicks.horizontal
                                                                      : clicks.horizontal));
  }

  void pressKey(std::string_view name) override {
    const uint32_t keysym = x11::namedKeysym(name);
    if (keysym != 0) tap(keysym);
  }

  void typeText(std::string_view text, const Stop& stop) override {
    char32_t previous = 0;
    while (!text.empty()) {
      const utf8::Decoded d = utf8::decode(text);
      text.remove_prefix(d.size);
      const bool crlf = d.ch == U'\n' && previous == U'\r';
      previous = d.ch;
      if (crlf) continue;
      if (stop && stop()) return;
      const uint32_t keysym = layoutKeysym(d.ch);
      if (options_.onLayout && !options_.onLayout(keysym)) {
        if (notTyped_.find(d.ch) == std::u32string::npos) notTyped_ += d.ch;
        continue;
      }
      waitFor(pace_.take(1, Pace::Clock::now()));
      tap(keysym);
    }
  }

  void endSession() override {
    releaseHeld();
    sayNotTyped();
  }

  void sync() override {
    (void)bus_->call(kRemoteDesktop, kRemoteDesktopPath, "org.freedesktop.DBus.Peer", "Ping", "");
    bus_->drain();
  }

 private:
  template <typename... Args>
  std::expected<Reply, std::string> session(const char* member, const char* types, Args... args) {
    return bus_->call(kRemoteDesktop, remoteSession_.c_str(), kRemoteSession, member, types,
                      args...);
  }

  void tap(uint32_t keysym) {
    if (!session("NotifyKeyboardKeysym", "ub", keysym, 1)) return;
    keysDown_.insert(keysym);
    if (session("NotifyKeyboardKeysym", "ub", keysym, 0)) keysDown_.erase(keysym);
  }

  void releaseHeld() {
    for (const uint32_t keysym : std::exchange(keysDown_, {}))
      (void)session("NotifyKeyboardKeysym", "ub", keysym, 0);
    for (const int32_t button : std::exchange(buttonsDown_, {}))
      (void)session("NotifyPointerButton", "ib", button, 0);
  }

  void sayNotTyped() {
    if (notTyped_.empty()) return;
    std::string characters;
    for (const char32_t ch : std::exchange(notTyped_, {})) utf8::append(characters, ch);
    const std::string line = fmt::format("Not typed, not on this computer's keyboard layout: “{}”",
                                         terminalText(characters));
    if (options_.say) {
      options_.say(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  std::unique_ptr<Bus> bus_;
  MutterOptions options_;
  std::string remoteSession_;
  std::string stream_;
  int width_ = 0;
  int height_ = 0;
  bool started_ = false;
  std::set<int32_t> buttonsDown_;
  std::set<uint32_t> keysDown_;
  std::u32string notTyped_;  // in order of first appearance, each once
  Pace pace_{kTypingPace};
};

}  // namespace

std::expected<std::unique_ptr<Injector>, std::string> openMutter(const char* const* env,
                                                                 MutterOptions options) {
  auto bus = Bus::connect(env);
  if (!bus) return std::unexpected(bus.error());
  auto injector = std::make_unique<MutterInjector>(std::move(*bus), std::move(options));
  if (auto r = injector->open(); !r) return std::unexpected(r.error());
  return injector;
}

std::expected<void, std::string> mutterOffered(const char* const* env) {
  auto bus = Bus::connect(env);
  if (!bus) return std::unexpected(bus.error());
  auto reply = (*bus)->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner", "s", kRemoteDesktop);
  if (!reply) return std::unexpected("the session bus does not answer: " + reply.error());
  int owned = 0;
  if ((*bus)->lib().message_read(reply->get(), "b", &owned) < 0)
    return std::unexpected(std::string("the session bus gives an unreadable answer"));
  if (!owned)
    return std::unexpected(std::string(
        "GNOME's remote desktop (org.gnome.Mutter.RemoteDesktop) is not on the session bus"));
  return {};
}

}  // namespace tovana::input::wayland
