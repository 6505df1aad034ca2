#include "check/helper_check.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <string>

#include "base/process.h"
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

}  // namespace

Group siteHelperGroup(const Env& env, std::chrono::milliseconds wait) {
  Group group{"Site helper", {}};
  if (const auto adb = helper::installedADB(env)) {
    const RunResult ran = runCaptured(*adb, {"version"}, wait);
    if (ran.failure) {
      group.findings.push_back(failed(
          fmt::format("adb at {} doesn’t run: {}", *adb, ran.failure->text()),
          fmt::format("Install Android platform-tools again, or remove {} so that the helper "
                      "fetches its own copy",
                      *adb)));
    } else {
      group.findings.push_back(passed(fmt::format("adb: {} ({})", *adb, firstLine(ran.output))));
    }
    return group;
  }

  const std::string address = helper::platformToolsAddress(env);
  group.findings.push_back(
      passed("No adb here: platform-tools would be downloaded from " + withoutUserInfo(address)));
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
        fmt::format("Install adb (Android platform-tools) on PATH, or let this computer reach {} "
                    "(a proxy in {}_proxy, or TOVANA_ANDROID_REPOSITORY for a mirror)",
                    host, tls ? "https" : "http")));
  }
  return group;
}

}  // namespace tovana::check
