#include "base/env_watch.h"

#include <cstring>

namespace tovana {

const char* EnvWatch::lookUp(char** env) {
  env_ = env;
  found_ = false;
  at_ = 0;
  entry_ = nullptr;
  if (env == nullptr) return nullptr;
  for (; env[at_] != nullptr; ++at_) {
    const char* entry = env[at_];
    if (std::strncmp(entry, name_.data(), name_.size()) == 0 && entry[name_.size()] == '=') {
      found_ = true;
      entry_ = entry;
      return entry + name_.size() + 1;
    }
    entry_ = entry;
  }
  return nullptr;
}

}  // namespace tovana
