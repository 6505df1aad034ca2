#pragma once

#include <utility>

namespace tovana {

// Runs a clean-up when the scope it is declared in ends, on every way out.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F cleanUp) : cleanUp_(std::move(cleanUp)) {}
  ~ScopeExit() { cleanUp_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F cleanUp_;
};

}  // namespace tovana
