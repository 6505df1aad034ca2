#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovana {

// Looks up one environment variable: nullopt when it is unset.
using Env = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
Env processEnv();

// An environment made of fixed pairs, for tests.
Env fixedEnv(std::initializer_list<std::pair<const char*, const char*>> vars);

// The value of name, or "" when unset.
std::string envValue(const Env& env, std::string_view name);

// The temporary folder: TMPDIR when set and not empty, else "/tmp".
std::string tempDir(const Env& env);

}  // namespace tovana
