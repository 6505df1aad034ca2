#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tovana {

// Starts program with args and does not wait for it: no shell, standard
// input, output and error on /dev/null, and no zombie left behind. The
// program is looked up in PATH when it has no "/". Fails when it cannot be
// started.
Status spawnDetached(const std::string& program, const std::vector<std::string>& args);

// The outcome of runCaptured.
struct RunResult {
  std::string output;            // standard output and error together, as written
  std::optional<Error> failure;  // could not start, non-zero exit, or killed at the time-out
};

// Runs program with args directly (no shell), standard input on /dev/null,
// collecting standard output and error together. At the time-out the
// program's whole process group is killed.
RunResult runCaptured(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout);

// The path of an executable named name in one of PATH's folders, or "".
std::string findInPath(const std::string& name, const std::string& path);

}  // namespace tovana
