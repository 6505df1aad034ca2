#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tovana::local {

// The adb of the simulated TVs: a shell script that hands its arguments to
// the local service at base (http://HOST:PORT) and prints its answer.
std::string adbScript(std::string_view base);

// The platform-tools archive: platform-tools/adb (mode 0755) is adbScript(base).
std::expected<std::string, std::string> platformToolsArchive(std::string_view base);

// The app file the installation jobs download: a small archive, as an app
// package is one, holding a note of what it stands for.
std::expected<std::string, std::string> appArchive();

// Whether host (a Host header) is a plain host[:port] that may be written
// into the script.
bool isPlainHost(std::string_view host);

}  // namespace tovana::local
