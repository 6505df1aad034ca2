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

// The value of name in env, NAME=VALUE texts ending with a null (as environ
// has them), the first one given; "" when unset.
std::string environValue(const char* const* env, std::string_view name);

// The temporary folder: TMPDIR when set and not empty, else "/tmp".
std::string tempDir(const Env& env);

}  // namespace tovana
