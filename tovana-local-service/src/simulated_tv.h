#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovana::local {

// What one adb run printed and its exit status.
struct AdbAnswer {
  int exit = 0;
  std::string output;
};

// The step at which a simulated TV fails, chosen on the dashboard.
enum class FailStep { none, pair, connect, state, download, install, start };

// FailStep by its dashboard name ("" for none); false for an unknown name.
bool failStepNamed(std::string_view name, FailStep& step);

// Android TVs that exist only here: each answers the adb command lines of an
// installation (pair, connect, get-state, the two properties, install, the
// two grants, start) as a TV would, keyed by its IP address, and fails at the
// step chosen for it; "adb version" answers as well. Nothing reaches a device.
class SimulatedTvs {
 public:
  // What is kept, so that no run of requests makes it grow without end: the
  // TVs most recently prepared, and each TV's latest log lines, each cut.
  static constexpr std::size_t kMaxTvs = 20;
  static constexpr std::size_t kMaxLogLines = 100;
  static constexpr std::size_t kMaxLogLine = 300;  // bytes

  struct Tv {
    FailStep fail = FailStep::none;
    bool paired = false;
    bool connected = false;
    int installs = 0;
    std::vector<std::string> grants;
    std::string claim;  // the claim the app was last started with
    std::vector<std::string> log;  // each command and its answer's first line
    std::uint64_t prepared = 0;    // when it was prepared, in order
  };

  // A TV at ip, as new, failing at step.
  void prepare(const std::string& ip, FailStep step);
  AdbAnswer run(const std::vector<std::string>& args);
  const std::map<std::string, Tv>& tvs() const { return tvs_; }

 private:
  AdbAnswer answer(const std::vector<std::string>& args);
  AdbAnswer device(Tv& tv, const std::string& dev, const std::vector<std::string>& rest);
  AdbAnswer shell(Tv& tv, const std::vector<std::string>& words);
  Tv* tvAt(const std::string& address);

  std::map<std::string, Tv> tvs_;
  std::uint64_t nextPrepared_ = 1;
};

}  // namespace tovana::local
