// tovana-check's remote-control lines on a Wayland session: a wlroots
// compositor, GNOME, and a compositor that cannot be reached.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "check/check_fixture.h"
#include "support/ws_server.h"
#include "wayland/mutter_wayland.h"
#include "wayland/sway_wayland.h"

namespace tovana::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class CheckWayland : public ::testing::Test {
 protected:
  CheckWayland() {
    setup.env.erase("TOVANA_SIM_DISPLAY");
    setup.env.erase("DISPLAY");
  }

  ProgramResult run() { return setup.run({"-server", service.base()}); }

  WsServer service{{WsScript()}};
  CheckSetup setup;
};

TEST_F(CheckWayland, AWlrootsCompositorsVirtualDevicesAndMainDisplay) {
  // The main display is the output at the layout's origin, listed second.
  Sway sway({OutputSpec{800, 600, 1280, 0}, OutputSpec{1280, 720, 0, 0}});
  ASSERT_TRUE(sway.running());
  setup.env["XDG_RUNTIME_DIR"] = sway.runtimeDir();
  setup.env["WAYLAND_DISPLAY"] = sway.display();
  const ProgramResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Remote control\n✓ Wayland session at " + sway.socketPath() +
                               "\n✓ The compositor offers a virtual pointer and keyboard (wlroots' "
                               "protocols): remote control uses them, and types any text\n"
                               "✓ Main display: the output at the layout's origin, 1280×720 at "
                               "+0,+0\n\n"));
}

TEST_F(CheckWayland, GnomesRemoteDesktopOrWhatToDo) {
  Mutter mutter;
  ASSERT_TRUE(mutter.running());
  setup.env["XDG_RUNTIME_DIR"] = mutter.runtimeDir();
  setup.env["WAYLAND_DISPLAY"] = mutter.display();
  setup.env["DBUS_SESSION_BUS_ADDRESS"] = mutter.busAddress();
  ProgramResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("✓ GNOME's remote desktop (org.gnome.Mutter.RemoteDesktop) is on the "
                        "session bus: remote control uses it\n"
                        "! On GNOME only the characters of the keyboard layout can be typed\n"));
  // The session bus out of reach: the way in is missing, and X11 is
  // checked after it.
  setup.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + mutter.runtimeDir() + "/no-bus";
  r = run();
  EXPECT_NE(r.exitCode, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("✗ GNOME's remote desktop cannot be reached ("));
  EXPECT_THAT(r.out, HasSubstr("): input would go to X11, which only XWayland's windows receive\n"
                               "    → Run it from a terminal of the GNOME session"));
  EXPECT_THAT(r.out, HasSubstr("✗ No X display can be controlled (DISPLAY is not set)"));
  // No compositor at all.
  setup.env["WAYLAND_DISPLAY"] = "wayland-none";
  r = run();
  EXPECT_THAT(r.out, HasSubstr("✗ Wayland session at " + mutter.runtimeDir() +
                               "/wayland-none: cannot connect to the Wayland compositor at " +
                               mutter.runtimeDir() + "/wayland-none\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("GNOME's remote desktop")));
}

}  // namespace
}  // namespace tovana::test
