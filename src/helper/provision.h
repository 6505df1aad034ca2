#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/error.h"

namespace tovana::helper {

// Reports one progress line (already formatted).
using Progress = std::function<void(const std::string& text)>;

// Settings of ensureADB; tests shorten the stall time-out.
struct ProvisionOptions {
  // HOME/XDG_CONFIG_HOME (settings folder), PATH, TMPDIR,
  // TOVANA_ANDROID_REPOSITORY, proxy and certificate variables; none unless
  // given.
  Env env = fixedEnv({});
  std::chrono::milliseconds stallTimeout = std::chrono::seconds(60);
};

// The repository that serves platform-tools when TOVANA_ANDROID_REPOSITORY is
// not set.
inline constexpr const char* kDefaultAndroidRepository = "https://dl.google.com";

// The archive's path on the repository, for the system the program runs on:
// /android/repository/platform-tools-latest-<darwin|linux|windows>.zip.
std::string platformToolsPath();

// The archive's address: the repository base (TOVANA_ANDROID_REPOSITORY, or
// the default) and platformToolsPath().
std::string platformToolsAddress(const Env& env);

// The oldest platform-tools whose adb can do wireless debugging (adb pair,
// the TLS connection of Android 11 and later).
inline constexpr int kWirelessPlatformTools = 30;

// The platform-tools version that `adb version` printed ("Version
// 29.0.6-debian" gives "29.0.6-debian"), or "" when it names none.
std::string platformToolsVersion(std::string_view versionOutput);

// The major number of such a version (29 for "29.0.6-debian"); nullopt when
// it does not begin with one.
std::optional<int> platformToolsMajor(std::string_view version);

// The own copy's path in the settings folder, whether it exists or not.
std::string ownADB(const Env& env);

// The adb that ensureADB looks at before any download: the own copy in the
// settings folder, else adb on PATH (which it passes over when too old);
// nullopt when there is neither.
std::optional<std::string> installedADB(const Env& env);

// The path of the adb program to run: the own copy in the settings folder,
// used as it is; else adb on PATH, unless `adb version` names platform-tools
// older than kWirelessPlatformTools (reported in one progress line), else
// Android platform-tools fetched and unpacked into the settings folder
// (reporting one progress line first). The archive is
// unpacked into a staging folder in the settings folder and moved into place
// only when whole; staging folders that killed runs left are removed by the
// next provisioning. One provisioning runs at a time in the process; a caller
// that waited finds the own copy.
std::expected<std::string, Error> ensureADB(const Progress& progress,
                                            const ProvisionOptions& options);

}  // namespace tovana::helper
