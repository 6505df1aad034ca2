#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/config.h"

namespace tovana {

// The program's version, shown in the banner and sent as the User-Agent.
inline constexpr std::string_view kVersion = "1.0";

// "TovanaControl/1.0": the User-Agent of the WebSocket connections.
std::string userAgent();

// The built-in service addresses: primary first, then fallback.
const std::vector<std::string>& builtInServers();

// The address list for an override text: the built-in list when it is empty,
// else the single text with its trailing "/" characters removed.
std::vector<std::string> serverList(std::string_view override);

// Sets the list once at start, before any other thread exists.
void applyServerOverride(std::string_view override);

// The ordered, never empty list of service base addresses.
const std::vector<std::string>& servers();

// The saved Server counts only when it is set and no override is in force
// (the list holds more than one entry).
bool preferSavedServer(const Config& config, const std::vector<std::string>& list);

// The helper's candidates: the saved Server (when preferred) in front of the
// whole list, so it may be tried twice.
std::vector<std::string> helperCandidates(const Config& config,
                                          const std::vector<std::string>& list);

// The base address quick share uses: the saved Server when preferred, else
// the first entry.
std::string shareBase(const Config& config, const std::vector<std::string>& list);

// text without its trailing "/" characters.
std::string_view trimTrailingSlashes(std::string_view text);

}  // namespace tovana
