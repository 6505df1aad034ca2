#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/error.h"

namespace tovana {

// The saved settings. Each user loads its own copy, changes it and saves the
// whole record; the last save wins.
struct Config {
  std::string Server;       // the base address the helper last connected through
  std::string HelperToken;  // the site helper's token; empty when none
  std::string HelperName;   // the helper's name as the service announced it
  std::string HelperSite;   // the name of the site the helper serves
  std::string QuickRoom;    // the room-code list quick share last opened

  bool operator==(const Config&) const = default;
};

// The settings folder: "TovanaControl" in the user's configuration folder
// (on macOS ~/Library/Application Support; elsewhere $XDG_CONFIG_HOME when
// absolute, else ~/.config), or in the temporary folder when no home is known.
std::string configDir(const Env& env);

// The saved settings; empty fields when there are none or the file is unusable
// (not a regular file, larger than 1 MiB, not a JSON object). Never blocks on
// a FIFO or a device.
Config loadConfig(const Env& env);

// The settings file's path: config.json in configDir(env).
std::string configPath(const Env& env);

// How the settings file reads, for the diagnosis: its settings, nullopt when
// there is no file, or why loadConfig would take it for none.
std::expected<std::optional<Config>, Error> readConfig(const Env& env);

// Writes the whole record to config.json: a new file renamed over the old one,
// so an interrupted save leaves the old file whole; when config.json is a
// link to a file, that file is replaced. In a folder that takes no new file,
// the file is written in place instead. Returns the failure; the callers go on
// with their record in memory and print nothing.
Status saveConfig(Config config, const Env& env);

// The file's text: one member a line, "quickRoom" only when not empty.
std::string encodeConfig(const Config& config);

// Decodes the file's text. Keys match in any letter case, unknown keys are
// ignored, a member of the wrong type leaves only its field empty, and text
// that is not a JSON object gives empty settings.
Config decodeConfig(std::string_view text);

}  // namespace tovana
