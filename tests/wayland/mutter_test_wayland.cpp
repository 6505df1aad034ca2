// GNOME's remote desktop backend against a headless mutter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/wayland/mutter_wayland.h"
#include "mutter_wayland.h"

namespace tovana::test {
namespace {

using input::wayland::MutterOptions;
using input::wayland::mutterOffered;
using input::wayland::openMutter;

// NAME=VALUE texts as environ has them.
class Environ {
 public:
  explicit Environ(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (const std::string& e : entries_) pointers_.push_back(e.c_str());
    pointers_.push_back(nullptr);
  }
  const char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<const char*> pointers_;
};

TEST(MutterBackend, OpensOnTheSessionBusOfTheEnvironment) {
  Mutter mutter;
  ASSERT_TRUE(mutter.running());
  std::printf("mutter, pipewire and the bus ready in %lld ms\n",
              static_cast<long long>(mutter.startTime().count()));
  const Environ env(mutter.environment());
  EXPECT_TRUE(mutterOffered(env.get()).has_value());
  auto injector = openMutter(env.get());
  ASSERT_TRUE(injector.has_value()) << injector.error();
  // Without DBUS_SESSION_BUS_ADDRESS the bus is the runtime folder's.
  const Environ runtimeOnly({"XDG_RUNTIME_DIR=" + mutter.runtimeDir()});
  EXPECT_TRUE(mutterOffered(runtimeOnly.get()).has_value());
  auto second = openMutter(runtimeOnly.get());
  EXPECT_TRUE(second.has_value()) << second.error();
}

TEST(MutterBackend, SaysWhyItCannotBeUsed) {
  const std::string missing = ::testing::TempDir() + "/no-such-runtime";
  struct Case {
    std::vector<std::string> env;
    std::string words;
  } cases[] = {
      {{}, "no session bus"},
      {{"XDG_RUNTIME_DIR="}, "no session bus"},
      {{"XDG_RUNTIME_DIR=" + missing}, "cannot reach the session bus"},
      {{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + missing + "/bus"}, "cannot reach the session bus"},
  };
  for (const Case& c : cases) {
    const Environ env(c.env);
    auto offered = mutterOffered(env.get());
    ASSERT_FALSE(offered.has_value());
    EXPECT_NE(offered.error().find(c.words), std::string::npos) << offered.error();
    auto opened = openMutter(env.get());
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(opened.error().find(c.words), std::string::npos) << opened.error();
  }
}

}  // namespace
}  // namespace tovana::test
