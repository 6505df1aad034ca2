// The stand-in's settings seen from outside: the built program on its way to
// remote control asks for the Accessibility permission.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/program.h"
#include "support/temp_dir.h"

namespace tovana {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char kWarning[] = "⚠  Allow this app to control the computer first:\n";

class StandinProgram : public ::testing::Test {
 protected:
  test::TempDir home;
  std::map<std::string, std::string> env{{"HOME", home.path()}, {"TMPDIR", home.path()}};
  std::string trace() const { return home / "events.txt"; }

  // A code of the wrong length: remote control starts, no session is dialled.
  test::ProgramResult run() { return test::runTovana({"12345"}, env, ""); }
};

TEST_F(StandinProgram, UntrustedProcessIsWarnedAndTheCheckIsTraced) {
  env["TOVANA_SIM_TRUSTED"] = "0";
  env["TOVANA_SIM_EVENTS"] = trace();
  auto r = run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, HasSubstr(kWarning));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test::readFile(trace()), "trusted prompt=1 answer=0\n");
}

TEST_F(StandinProgram, TrustedByDefault) {
  env["TOVANA_SIM_EVENTS"] = trace();
  auto r = run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, Not(HasSubstr(kWarning)));
  EXPECT_EQ(test::readFile(trace()), "trusted prompt=1 answer=1\n");
}

// A dry run asks the check too, once, and warns when it says no.
TEST_F(StandinProgram, DryRunAsksOnceAndWarns) {
  env["TOVANA_SIM_TRUSTED"] = "0";
  env["TOVANA_SIM_EVENTS"] = trace();
  env["TOVANA_CONTROL_DRYRUN"] = "1";
  auto r = run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, HasSubstr(kWarning));
  EXPECT_THAT(r.out, HasSubstr("The code has 6 letters and numbers."));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test::readFile(trace()), "trusted prompt=1 answer=0\n");
}

// A dry run chooses nowhere for the events: with a DISPLAY that names no X
// server it says nothing of it, where remote control that injects does.
TEST_F(StandinProgram, DryRunOpensNoDisplay) {
  env["DISPLAY"] = ":4093";
  env["TOVANA_CONTROL_DRYRUN"] = "1";
  auto dry = run();
  EXPECT_EQ(dry.exitCode, 0);
  EXPECT_THAT(dry.out, Not(HasSubstr(kWarning)));
  EXPECT_EQ(dry.err, "");
#ifdef __linux__
  env.erase("TOVANA_CONTROL_DRYRUN");
  auto injecting = run();
  EXPECT_THAT(injecting.err, HasSubstr("No X display can be controlled")) << "the display was tried";
#endif
}

TEST_F(StandinProgram, UnusableSettingsAreNamedOnStandardError) {
  env["TOVANA_SIM_DISPLAY"] = "1440by900";
  env["TOVANA_SIM_TRUSTED"] = "yes";
  env["TOVANA_SIM_EVENTS"] = home / "missing/events.txt";
  auto r = run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("TOVANA_SIM_DISPLAY: \"1440by900\" is not WxH+X+Y; using 1440x900+0+0\n"));
  EXPECT_THAT(r.err, HasSubstr("TOVANA_SIM_TRUSTED: \"yes\" is not 0 or 1; using 1\n"));
  EXPECT_THAT(r.err, HasSubstr("TOVANA_SIM_EVENTS: cannot open " + home / "missing/events.txt"));
  EXPECT_THAT(r.out, Not(HasSubstr(kWarning)));
}

}  // namespace
}  // namespace tovana
