#include "settings/servers.h"

namespace tovana {

namespace {

std::vector<std::string>& serverStore() {
  static std::vector<std::string> list = builtInServers();
  return list;
}

}  // namespace

std::string userAgent() { return "TovanaControl/" + std::string(kVersion); }

const std::vector<std::string>& builtInServers() {
  static const std::vector<std::string> list{
      "https://screens.tovana.co",
      "https://screens-fallback.tovana.co",
  };
  return list;
}

std::string_view trimTrailingSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::vector<std::string> serverList(std::string_view override) {
  if (override.empty()) return builtInServers();
  return {std::string(trimTrailingSlashes(override))};
}

void applyServerOverride(std::string_view override) { serverStore() = serverList(override); }

const std::vector<std::string>& servers() { return serverStore(); }

bool preferSavedServer(const Config& config, const std::vector<std::string>& list) {
  return !config.Server.empty() && list.size() > 1;
}

std::vector<std::string> helperCandidates(const Config& config,
                                          const std::vector<std::string>& list) {
  std::vector<std::string> out;
  if (preferSavedServer(config, list)) out.push_back(config.Server);
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

std::string shareBase(const Config& config, const std::vector<std::string>& list) {
  return preferSavedServer(config, list) ? config.Server : list.front();
}

}  // namespace tovana
