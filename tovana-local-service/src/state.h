#pragma once

#include <expected>
#include <optional>
#include <string>

namespace tovana::local {

// The site helper the dashboard registered: what lets it back in.
struct HelperRecord {
  std::string name;
  std::string site;
  std::string token;
};

// What a service started with -state keeps across its restarts: its key (so
// that the addresses it printed stay valid) and its site helper (so that the
// helper's saved token still works).
struct SavedState {
  std::string key;
  std::optional<HelperRecord> helper;
};

// The state in the file at path; nothing when there is none or it does not
// read as one (a key of 26 characters a-z and 2-7, a helper with a token).
std::optional<SavedState> loadState(const std::string& path);

// Writes the state to path for its owner only (mode 0600), replacing the
// file whole. The failure's text when that cannot be done.
std::expected<void, std::string> saveState(const std::string& path, const SavedState& state);

}  // namespace tovana::local
