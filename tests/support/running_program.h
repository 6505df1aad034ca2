#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovana::test {

// A program left running while the test watches its output: started in a
// process group of its own, standard input a pipe kept open, standard output
// and error read as they come and kept with the time each line was read.
// Killed with its group and waited for when destroyed.
class RunningProgram {
 public:
  using Clock = std::chrono::steady_clock;

  // Exactly the environment env (PATH added from the test's own unless it
  // sets it). Started by the calling thread, so in its network namespace.
  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Waits up to timeout for a line of standard output that contains text;
  // the time the first such line was read, or nullopt.
  std::optional<Clock::time_point> waitForLine(std::string_view text,
                                               std::chrono::milliseconds timeout) const;
  // Everything read so far: standard output, then standard error.
  std::string output() const;

  // Closes the program's standard input: it reads the end of input.
  void closeInput();
  // Sends sig to the program (not its group).
  void signal(int sig) const;
  // Waits up to timeout for the program to end; its wait status, or nullopt.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

 private:
  struct Line {
    std::string text;
    Clock::time_point read;
  };
  void readAll(int out, int err);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int input_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Line> lines_;
  std::string partial_;
  std::string err_;
};

}  // namespace tovana::test
