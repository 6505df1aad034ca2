#include "check/helper_check.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <string>
#include <utility>

#include "base/process.h"
#include "check/launch_agent.h"
#include "check/screens_check.h"
#include "helper/download.h"
#include "helper/provision.h"

namespace tovana::check {

namespace {

// The first line of a program's output, without its line break.
std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// What `adb version` says of itself: its first line and, when that does not
// hold it, the platform-tools version ("Android Debug Bridge version 1.0.41,
// Version 29.0.6-debian").
std::string versionText(const std::string& output, const std::string& version) {
  std::string text = firstLine(output);
  if (!version.empty() && text.find(version) == std::string::npos) {
    text += ", Version " + version;
  }
  return text;
}

}  // namespace

namespace {

// The adb in use, or where platform-tools would come from.
Group adbGroup(const Env& env, std::chrono::milliseconds wait) {
  Group group{"Site helper", {}};
  const std::string address = helper::platformToolsAddress(env);
  bool tooOld = false;  // adb on PATH that the helper passes over
  if (const auto adb = helper::installedADB(env)) {
    const RunResult ran = runCaptured(*adb, {"version"}, wait);
    if (ran.failure) {
      group.findings.push_back(failed(
          fmt::format("adb at {} doesn’t run: {}", *adb, ran.failure->text()),
          fmt::format("Install Android platform-tools again, or remove {} so that the helper "
                      "fetches its own copy",
                      *adb)));
      return group;
    }
    const std::string version = helper::platformToolsVersion(ran.output);
    group.findings.push_back(
        passed(fmt::format("adb: {} ({})", *adb, versionText(ran.output, version))));
    // The own copy is used as it is, and so is one whose version is unknown.
    const auto major = helper::platformToolsMajor(version);
    if (*adb == helper::ownADB(env) || !major || *major >= helper::kWirelessPlatformTools) {
      return group;
    }
    tooOld = true;
    group.findings.push_back(passed(fmt::format(
        "That adb is too old for wireless debugging (platform-tools {} or later): the helper "
        "will download its own from {}",
        helper::kWirelessPlatformTools, withoutUserInfo(address))));
  } else {
    group.findings.push_back(
        passed("No adb here: platform-tools would be downloaded from " + withoutUserInfo(address)));
  }
  auto url = boost::urls::parse_uri(address);
  if (!url || url->host_address().empty()) {
    group.findings.push_back(failed(
        "That address cannot be read",
        "Give TOVANA_ANDROID_REPOSITORY a base address such as https://mirror.example.com"));
    return group;
  }
  const bool tls = url->scheme() == "https";
  const std::string host = url->host_address();
  const std::string port = url->has_port() ? std::string(url->port()) : (tls ? "443" : "80");
  ProxyChoice proxy = describeProxy(tls ? "https" : "http", host, port, env);
  if (proxy.problem) {
    group.findings.push_back(*proxy.problem);
    return group;
  }
  group.findings.push_back(passed(proxy.text));

  const Status reached =
      helper::probeDownload(address, helper::DownloadOptions{.env = env, .stallTimeout = wait});
  if (reached) {
    group.findings.push_back(passed("That address answers"));
  } else {
    group.findings.push_back(failed(
        "That address doesn’t answer: " + reached.error().text(),
        fmt::format("Install {} on PATH, or let this computer reach {} (a proxy in {}_proxy, or "
                    "TOVANA_ANDROID_REPOSITORY for a mirror)",
                    tooOld ? fmt::format("adb of platform-tools {} or later",
                                         helper::kWirelessPlatformTools)
                           : std::string("adb (Android platform-tools)"),
                    host, tls ? "https" : "http")));
  }
  return group;
}

}  // namespace

Group siteHelperGroup(const Env& env, std::chrono::milliseconds wait) {
  Group group = adbGroup(env, wait);
  for (Finding& f : launchAgentFindings(env)) group.findings.push_back(std::move(f));
  return group;
}

}  // namespace tovana::check
