// A client connection to the compositor: globals, seat and outputs.

#include "input/wayland/connection_wayland.h"

#include <poll.h>
#include <wayland-client-protocol.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "base/env.h"
#include "input/wayland/libs_wayland.h"
#include "xdg-output-client.h"

namespace tovana::input::wayland {
namespace {

Output* find(std::vector<Output>& outputs, void* proxy) {
  for (Output& o : outputs) {
    if (o.proxy == proxy) return &o;
  }
  return nullptr;
}

void onGeometry(void* data, wl_output* output, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                const char*, const char*, int32_t transform) {
  if (Output* o = find(*static_cast<std::vector<Output>*>(data), output)) {
    o->x = x;
    o->y = y;
    o->transform = transform;
  }
}

void onMode(void* data, wl_output* output, uint32_t flags, int32_t width, int32_t height, int32_t) {
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  if (Output* o = find(*static_cast<std::vector<Output>*>(data), output)) {
    o->modeWidth = width;
    o->modeHeight = height;
  }
}

void onDone(void*, wl_output*) {}

void onScale(void* data, wl_output* output, int32_t factor) {
  if (Output* o = find(*static_cast<std::vector<Output>*>(data), output)) {
    o->scale = std::max(factor, 1);
  }
}

void onName(void*, wl_output*, const char*) {}
void onDescription(void*, wl_output*, const char*) {}

const wl_output_listener outputListener{onGeometry, onMode, onDone, onScale, onName, onDescription};

Output* findXdg(std::vector<Output>& outputs, void* xdg) {
  for (Output& o : outputs) {
    if (o.xdg == xdg) return &o;
  }
  return nullptr;
}

void onLogicalPosition(void* data, zxdg_output_v1* xdg, int32_t x, int32_t y) {
  if (Output* o = findXdg(*static_cast<std::vector<Output>*>(data), xdg)) {
    o->x = x;
    o->y = y;
  }
}

void onLogicalSize(void* data, zxdg_output_v1* xdg, int32_t width, int32_t height) {
  if (Output* o = findXdg(*static_cast<std::vector<Output>*>(data), xdg)) {
    o->logicalWidth = width;
    o->logicalHeight = height;
  }
}

void onXdgDone(void*, zxdg_output_v1*) {}
void onXdgName(void*, zxdg_output_v1*, const char*) {}
void onXdgDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener xdgOutputListener{onLogicalPosition, onLogicalSize, onXdgDone,
                                                onXdgName, onXdgDescription};

}  // namespace

std::string socketPath(const char* const* env) {
  const std::string display = environValue(env, "WAYLAND_DISPLAY");
  if (display.empty()) return "";
  if (display.front() == '/') return std::string(display);
  const std::string runtime = environValue(env, "XDG_RUNTIME_DIR");
  if (runtime.empty()) return "";
  return std::string(runtime) + "/" + std::string(display);
}

int Output::width() const {
  if (logicalWidth > 0) return logicalWidth;
  const bool turned = transform % 2 == 1;  // 90° or 270°, flipped or not
  return (turned ? modeHeight : modeWidth) / scale;
}

int Output::height() const {
  if (logicalHeight > 0) return logicalHeight;
  const bool turned = transform % 2 == 1;
  return (turned ? modeWidth : modeHeight) / scale;
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const std::string& path) {
  std::string why;
  const WaylandLib* wl = loadWayland(why);
  if (!wl) return std::unexpected(why);
  wl_display* display = wl->display_connect(path.c_str());
  if (!display) return std::unexpected("cannot connect to the Wayland compositor at " + path);
  std::unique_ptr<Connection> c(new Connection(*wl, display));
  c->registry_ = reinterpret_cast<wl_registry*>(
      request(*wl, display, WL_DISPLAY_GET_REGISTRY, &wl_registry_interface, newId()));
  static const wl_registry_listener listener{onGlobal, onGlobalRemove};
  wl->proxy_add_listener(reinterpret_cast<wl_proxy*>(c->registry_), listenerTable(&listener),
                         c.get());
  // The globals, then what the outputs say of themselves.
  const bool connected = c->roundtrip();
  c->xdgOutputs_ = c->bind(zxdg_output_manager_v1_interface, 2);
  if (c->xdgOutputs_) {
    for (Output& o : c->outputs_) c->describe(o);
  }
  if (!connected || !c->roundtrip()) {
    return std::unexpected("the Wayland compositor at " + path + " closed the connection");
  }
  return c;
}

Connection::Connection(const WaylandLib& wl, wl_display* display) : wl_(wl), display_(display) {}

Connection::~Connection() {
  for (Output& o : outputs_) {
    if (o.xdg) destroy(wl_, o.xdg, ZXDG_OUTPUT_V1_DESTROY);
    if (wl_.proxy_get_version(static_cast<wl_proxy*>(o.proxy)) >= 3) {
      destroy(wl_, o.proxy, WL_OUTPUT_RELEASE);
    } else {
      wl_.proxy_destroy(static_cast<wl_proxy*>(o.proxy));
    }
  }
  if (seat_) {
    if (wl_.proxy_get_version(static_cast<wl_proxy*>(seat_)) >= 5) {
      destroy(wl_, seat_, WL_SEAT_RELEASE);
    } else {
      wl_.proxy_destroy(static_cast<wl_proxy*>(seat_));
    }
  }
  if (xdgOutputs_) destroy(wl_, xdgOutputs_, ZXDG_OUTPUT_MANAGER_V1_DESTROY);
  if (registry_) wl_.proxy_destroy(reinterpret_cast<wl_proxy*>(registry_));
  wl_.display_flush(display_);
  wl_.display_disconnect(display_);
}

void Connection::onGlobal(void* data, wl_registry*, uint32_t name, const char* interface,
                          uint32_t version) {
  auto* c = static_cast<Connection*>(data);
  c->globals_.push_back({name, interface, version});
  const std::string_view which(interface);
  if (which == "wl_seat" && !c->seat_) {
    c->seat_ = c->bind(wl_seat_interface, 7);
    static const wl_seat_listener listener{onCapabilities, [](void*, wl_seat*, const char*) {}};
    c->wl_.proxy_add_listener(static_cast<wl_proxy*>(c->seat_), listenerTable(&listener), c);
  } else if (which == "wl_output") {
    c->addOutput(name, version);
  }
}

void Connection::onCapabilities(void* data, wl_seat*, uint32_t capabilities) {
  auto* c = static_cast<Connection*>(data);
  c->capabilities_ = capabilities;
  if (c->onSeatChange) c->onSeatChange();
}

void Connection::onGlobalRemove(void* data, wl_registry*, uint32_t name) {
  auto* c = static_cast<Connection*>(data);
  std::erase_if(c->globals_, [&](const Global& g) { return g.name == name; });
  // An output unplugged; a seat removed is kept (it ends with the session).
  std::erase_if(c->outputs_, [&](const Output& o) {
    if (o.name != name) return false;
    if (o.xdg) c->wl_.proxy_destroy(static_cast<wl_proxy*>(o.xdg));
    c->wl_.proxy_destroy(static_cast<wl_proxy*>(o.proxy));
    return true;
  });
}

void Connection::addOutput(uint32_t name, uint32_t version) {
  const uint32_t bound = std::min(version, 3u);
  wl_argument args[] = {u(name), s(wl_output_interface.name), u(bound), newId()};
  wl_proxy* proxy =
      wl_.proxy_marshal_array_flags(reinterpret_cast<wl_proxy*>(registry_), WL_REGISTRY_BIND,
                                    &wl_output_interface, bound, 0, args);
  outputs_.push_back({});
  outputs_.back().name = name;
  outputs_.back().proxy = proxy;
  wl_.proxy_add_listener(proxy, listenerTable(&outputListener), &outputs_);
  // An output plugged in later; those of the first round trip are described
  // once the manager is bound.
  if (xdgOutputs_) describe(outputs_.back());
}

void Connection::describe(Output& output) {
  output.xdg = request(wl_, xdgOutputs_, ZXDG_OUTPUT_MANAGER_V1_GET_XDG_OUTPUT,
                       &zxdg_output_v1_interface, newId(), o(output.proxy));
  wl_.proxy_add_listener(static_cast<wl_proxy*>(output.xdg), listenerTable(&xdgOutputListener),
                         &outputs_);
}

Connection::Global Connection::global(const std::string& interface) const {
  for (const Global& g : globals_) {
    if (g.interface == interface) return g;
  }
  return {};
}

void* Connection::bind(const wl_interface& interface, uint32_t maxVersion) {
  const Global g = global(interface.name);
  if (g.version == 0) return nullptr;
  const uint32_t version = std::min(g.version, maxVersion);
  wl_argument args[] = {u(g.name), s(interface.name), u(version), newId()};
  return wl_.proxy_marshal_array_flags(reinterpret_cast<wl_proxy*>(registry_), WL_REGISTRY_BIND,
                                       &interface, version, 0, args);
}

const Output* Connection::mainOutput() const {
  for (const Output& o : outputs_) {
    if (o.x == 0 && o.y == 0) return &o;
  }
  return outputs_.empty() ? nullptr : &outputs_.front();
}

void Connection::takeEvents() {
  while (wl_.display_prepare_read(display_) != 0) wl_.display_dispatch_pending(display_);
  wl_.display_flush(display_);
  pollfd p{wl_.display_get_fd(display_), POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) {
    wl_.display_read_events(display_);
  } else {
    wl_.display_cancel_read(display_);
  }
  wl_.display_dispatch_pending(display_);
}

bool Connection::roundtrip() { return wl_.display_roundtrip(display_) >= 0; }

bool Connection::flush() {
  // A full socket (EAGAIN) is not a broken connection: what is queued goes
  // with the next flush.
  return wl_.display_flush(display_) >= 0 || errno == EAGAIN;
}

bool Connection::broken() const { return wl_.display_get_error(display_) != 0; }

}  // namespace tovana::input::wayland
