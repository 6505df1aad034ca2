#include "base/env.h"

#include <cstdlib>
#include <map>

namespace tovana {

Env processEnv() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

Env fixedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
  std::map<std::string, std::string, std::less<>> table;
  for (const auto& [name, value] : vars) table[name] = value;
  return [table = std::move(table)](std::string_view name) -> std::optional<std::string> {
    auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
}

std::string envValue(const Env& env, std::string_view name) {
  return env(name).value_or("");
}

std::string environValue(const char* const* env, std::string_view name) {
  for (const char* const* p = env; p && *p; ++p) {
    const std::string_view entry(*p);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
  }
  return "";
}

std::string tempDir(const Env& env) {
  std::string dir = envValue(env, "TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

}  // namespace tovana
