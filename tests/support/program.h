#pragma once

#include <chrono>
#include <sys/types.h>
#include <map>
#include <string>
#include <vector>

namespace tovana::test {

// How one run of a program ended.
struct ProgramResult {
  int exitCode = -1;  // -1 when killed at the time-out or by a signal
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs program with args and exactly the environment env (PATH is added from
// the test's own environment unless env sets it), feeding input on standard
// input and closing it. Killed after timeout.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The same for the built program.
ProgramResult runTovana(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, const std::string& input,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

// True while process pid exists and has not ended (a zombie has ended).
bool running(pid_t pid);

// Writes an executable shell script.
void writeScript(const std::string& path, const std::string& body);

}  // namespace tovana::test
