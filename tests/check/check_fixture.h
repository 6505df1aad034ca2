#pragma once

// Runs the built tovana-check in a home folder of its own, with adb and the
// browser opener on its PATH and, on Linux, the stand-in for the input
// services: a setup in which every check passes once a service is given (on
// macOS remote control's checks answer for this computer itself).

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/remote_check.h"
#include "check/report.h"
#include "quickshare/quickshare.h"
#include "settings/config.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace tovana::test {

class CheckSetup {
 public:
  CheckSetup() {
    ::chmod(home.path().c_str(), 0755);
    ::mkdir(bin().c_str(), 0755);
    writeScript(bin() + "/adb", "echo 'Android Debug Bridge version 1.0.41'\necho 'Version 35'\n");
    writeScript(bin() + "/" + quickshare::browserOpener(), "exit 0\n");
    // On Linux a TOVANA_SIM_* variable chooses the stand-in; macOS ignores it.
    env = {{"HOME", home.path()}, {"PATH", bin()}, {"TOVANA_SIM_DISPLAY", "1440x900+0+0"}};
  }

  std::string bin() const { return home / "bin"; }
  // As the program finds it in this environment.
  std::string settingsDir() const {
    return configDir([this](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  }
  // Makes the settings folder and its missing parents, for the user only.
  void makeSettingsDir() const {
    std::filesystem::create_directories(settingsDir());
    for (std::filesystem::path dir = settingsDir(); dir != home.path(); dir = dir.parent_path()) {
      ::chmod(dir.c_str(), 0700);
    }
  }

  // The exit status of a run in which every check but remote control's
  // passes: on macOS those answer for this computer, asked here as the check
  // asks them.
  static int statusWhenTheRestPasses() {
#ifdef __APPLE__
    for (const check::Finding& f : check::macFindings()) {
      if (f.outcome == check::Outcome::fail) return 1;
    }
#endif
    return 0;
  }

  ProgramResult run(const std::vector<std::string>& args = {}) const {
    return runProgram(TOVANA_CHECK_BINARY, args, env, "", std::chrono::seconds(40));
  }

  TempDir home;
  std::map<std::string, std::string> env;
};

}  // namespace tovana::test
