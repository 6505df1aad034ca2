#pragma once

// Runs the built tovana-check in a home folder of its own, with adb and the
// browser opener on its PATH and the stand-in for the input services: a
// setup in which every check passes once a service is given.

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "quickshare/quickshare.h"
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
    env = {{"HOME", home.path()}, {"PATH", bin()}, {"TOVANA_SIM_DISPLAY", "1440x900+0+0"}};
  }

  std::string bin() const { return home / "bin"; }
  std::string settingsDir() const { return home / ".config/TovanaControl"; }

  ProgramResult run(const std::vector<std::string>& args = {}) const {
    return runProgram(TOVANA_CHECK_BINARY, args, env, "", std::chrono::seconds(40));
  }

  TempDir home;
  std::map<std::string, std::string> env;
};

}  // namespace tovana::test
