#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tovana::local {

// The adb of the simulated TVs: a shell script that hands its arguments to
// the local service at base (http://HOST:PORT, a plain host) with the
// service's key, and prints its answer. The key goes to curl on its standard
// input, not on a command line that other users can see.
std::string adbScript(std::string_view base, std::string_view key);

// The platform-tools archive: platform-tools/adb is adbScript(base, key),
// mode 0700 (it holds the key: for its owner only).
std::expected<std::string, std::string> platformToolsArchive(std::string_view base,
                                                             std::string_view key);

// The same platform-tools written into folder (folder/platform-tools/adb and
// its notice), as the program keeps its own copy in its settings folder. The
// folders it makes are for their owner only; files there are replaced.
std::expected<void, std::string> writePlatformTools(const std::string& folder,
                                                    std::string_view base, std::string_view key);

// The app file the installation jobs download: a small archive, as an app
// package is one, holding a note of what it stands for.
std::expected<std::string, std::string> appArchive();

}  // namespace tovana::local
