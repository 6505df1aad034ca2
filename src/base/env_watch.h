#pragma once

#include <cstddef>
#include <string_view>

namespace tovana {

// The process's environment array (environ).
char** processEnviron();

// One variable of the process environment, looked up on every value() call
// at the cost of a few loads: it remembers where the variable was (or that
// it was missing) and scans again only when the environment changed since
// (setenv, unsetenv and putenv give a different array, entry or length).
// One watch per thread; like getenv, not safe against another thread
// changing the environment at the same time.
class EnvWatch {
 public:
  // name must live as long as the watch (a literal).
  constexpr explicit EnvWatch(std::string_view name) : name_(name) {}

  // The variable's value, or nullptr when it is not set.
  const char* value() {
    char** env = processEnviron();
    if (env != nullptr && env == env_) {
      if (found_) {
        if (env[at_] == entry_) return entry_ + name_.size() + 1;
      } else if (env[at_] == nullptr && (at_ == 0 || env[at_ - 1] == entry_)) {
        return nullptr;
      }
    }
    return lookUp(env);
  }

 private:
  const char* lookUp(char** env);

  std::string_view name_;
  char** env_ = nullptr;          // the array of the last look
  std::size_t at_ = 0;            // the entry's index; the number of entries when missing
  const char* entry_ = nullptr;   // the entry; the last entry when missing
  bool found_ = false;
};

}  // namespace tovana
