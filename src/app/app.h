#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/line_reader.h"
#include "base/output.h"
#include "settings/config.h"

namespace tovana::app {

// The modes and services the entry calls, so tests can stand in for them.
struct Modes {
  std::function<bool()> inputReady;
  std::function<Status(const std::string& shareCode)> runWithRetry;
  std::function<void(const std::string& helperCode)> runHelper;
  std::function<void(LineReader& reader, const std::string& codes)> quickShare;
  std::function<Config()> loadConfig;
};

// Where the entry talks to the person.
struct Terminal {
  LineReader& in;
  Output& out;
  Output& err;
};

// The whole program after start: options, banner, mode. args excludes the
// program name. Returns the exit status.
int runMain(const std::vector<std::string>& args, const Env& env, Terminal term,
            const Modes& modes);

// Remote control: the Accessibility check, then share codes without end.
// Returns when reading a code fails.
void remoteControl(const std::string& firstCode, Terminal term, const Modes& modes);

}  // namespace tovana::app
