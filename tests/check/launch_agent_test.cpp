// The note on a site helper that launchd starts, and how a note shows.

#include "check/launch_agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace tovana::check {
namespace {

using ::testing::HasSubstr;

TEST(LaunchAgent, EachAgentThatStartsTheHelperIsNoted) {
  test::TempDir home;
  EXPECT_TRUE(launchAgentNotes(home.path()).empty()) << "no agent";
  const std::string agents = home / "Library/LaunchAgents";
  std::filesystem::create_directories(agents);
  test::writeFile(agents + "/other.plist", "");
  EXPECT_TRUE(launchAgentNotes(home.path()).empty()) << "another agent";

  for (const char* name : kLaunchAgents) {
    SCOPED_TRACE(name);
    test::writeFile(agents + "/" + name, "");
    const auto notes = launchAgentNotes(home.path());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].outcome, Outcome::note);
    EXPECT_THAT(notes[0].text, HasSubstr(agents + "/" + name));
    EXPECT_THAT(notes[0].remedy, HasSubstr("Local Network"));
    std::filesystem::remove(agents + "/" + name);
  }
  EXPECT_TRUE(launchAgentNotes("").empty()) << "no home";
}

TEST(LaunchAgent, ANoteShowsItsRemedyAndFailsNothing) {
  const Group group{"Site helper",
                    {passed("adb: /usr/bin/adb"), noted("Under launchd", "Look in Settings")}};
  EXPECT_EQ(render(group), "Site helper\n✓ adb: /usr/bin/adb\n! Under launchd\n    → Look in Settings\n\n");
  EXPECT_TRUE(allPassed({group}));
  EXPECT_FALSE(allPassed({group, Group{"Other", {failed("Broken", "Fix it")}}}));
}

}  // namespace
}  // namespace tovana::check
