#pragma once

#include <expected>
#include <functional>
#include <string>

#include "base/env.h"
#include "base/error.h"

namespace tovana::helper {

// Reports one progress line (already formatted).
using Progress = std::function<void(const std::string& text)>;

// The path of the adb program to run: the own copy in the settings folder,
// else adb on PATH, else Android platform-tools fetched and unpacked into the
// settings folder (reporting one progress line first).
std::expected<std::string, Error> ensureADB(const Progress& progress);
std::expected<std::string, Error> ensureADB(const Progress& progress, const Env& env);

}  // namespace tovana::helper
