#include "check/remote_wayland.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/env.h"
#include "input/wayland/connection_wayland.h"
#include "input/wayland/mutter_wayland.h"
#include "input/wayland/wlroots_wayland.h"

namespace tovana::check {
namespace {

using input::wayland::Connection;

bool offersAny(const Connection& c, std::string_view prefix) {
  for (const Connection::Global& g : c.globals()) {
    if (g.interface.starts_with(prefix)) return true;
  }
  return false;
}

Finding mainOutput(const Connection& c) {
  const input::wayland::Output* main = c.mainOutput();
  if (!main) return failed("The compositor has no output", "Turn a display on");
  const char* which = main->x == 0 && main->y == 0
                          ? "the output at the layout's origin,"
                          : "the first output (none is at the layout's origin),";
  return passed(fmt::format("Main display: {} {}×{} at {:+},{:+}", which, main->width(),
                            main->height(), main->x, main->y));
}

}  // namespace

WaylandFindings waylandFindings(const char* const* env) {
  WaylandFindings out;
  const std::string path = input::wayland::socketPath(env);
  const std::string display = environValue(env, "WAYLAND_DISPLAY");
  if (display.empty()) return out;
  if (path.empty()) {
    out.findings.push_back(
        failed(fmt::format("WAYLAND_DISPLAY={} but XDG_RUNTIME_DIR is not set", display),
               "Start it from a terminal of the desktop session, where both are set"));
    return out;
  }
  auto connection = Connection::open(path);
  if (!connection) {
    out.findings.push_back(failed(
        fmt::format("Wayland session at {}: {}", path, connection.error()),
        "Start it from a terminal of the desktop session (WAYLAND_DISPLAY and XDG_RUNTIME_DIR as "
        "the session sets them); a compositor of another user cannot be reached"));
    return out;
  }
  const Connection& c = **connection;
  out.findings.push_back(passed("Wayland session at " + path));
  if (input::wayland::offersVirtualDevices(c)) {
    out.findings.push_back(
        passed("The compositor offers a virtual pointer and keyboard (wlroots' "
               "protocols): remote control uses them, and types any text"));
    out.findings.push_back(mainOutput(c));
    out.done = true;
    return out;
  }
  const auto gnome = input::wayland::mutterOffered(env);
  if (gnome) {
    out.findings.push_back(
        passed("GNOME's remote desktop (org.gnome.Mutter.RemoteDesktop) is on "
               "the session bus: remote control uses it"));
    out.findings.push_back(
        noted("On GNOME only the characters of the keyboard layout can be typed",
              "Others are left out, and the program says which at the end of the control session"));
    out.done = true;
    return out;
  }
  const bool wlroots = offersAny(c, "zwlr_");
  const bool looksGnome = offersAny(c, "gtk_shell");
  const std::string kind =
      wlroots      ? "This wlroots compositor offers no virtual pointer and keyboard"
      : looksGnome ? "GNOME's remote desktop cannot be reached (" + gnome.error() + ")"
                   : "The compositor offers neither a virtual pointer and keyboard "
                     "nor GNOME's remote desktop";
  const std::string remedy =
      looksGnome
          ? "Run it from a terminal of the GNOME session, so that DBUS_SESSION_BUS_ADDRESS "
            "reaches the session bus"
          : "Log in to an X11 session instead (at the login screen), or use a compositor that "
            "offers the virtual pointer and keyboard protocols (sway and other wlroots "
            "compositors) or GNOME";
  out.findings.push_back(
      failed(kind + ": input would go to X11, which only XWayland's windows receive", remedy));
  return out;
}

}  // namespace tovana::check
