#include "helper/install.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/terminal_text.h"
#include "base/text.h"

namespace tovana::helper {

namespace {

constexpr const char* kPackage = "co.tovana.screens";
constexpr const char* kActivity = "co.tovana.screens/.MainActivity";

// While the TV asks whether to allow debugging, its state is checked this
// often, for this long.
constexpr std::chrono::seconds kPromptCheck{2};
constexpr std::chrono::seconds kPromptWait{60};

// What one adb command gave: its trimmed output (or the runner's failure text
// when it failed silently) and whether it failed.
struct AdbResult {
  std::string output;
  bool failed = false;
  bool silent = false;  // the output is the runner's failure text
};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The state in get-state's answer, as one word: the answer itself when it is
// one ("device", "unauthorized"), else the state that adb's error names
// ("error: device unauthorized." and the lines after it give "unauthorized",
// "error: device offline" gives "offline"; a device adb does not know is "not
// found"). The runner's failure text and any other answer's first line stand
// as they are.
std::string deviceState(const AdbResult& r) {
  if (r.silent) return r.output;
  const std::string_view line = trimSpace(std::string_view(r.output).substr(0, r.output.find('\n')));
  std::string_view state = line;
  for (std::string_view prefix : {"error: ", "device ", "still "}) {
    if (state.starts_with(prefix)) state.remove_prefix(prefix.size());
  }
  while (state.ends_with('.')) state.remove_suffix(1);
  if (state.ends_with(" not found")) return "not found";
  if (!state.empty() && state.find_first_of(" \t") == std::string_view::npos) {
    return std::string(state);
  }
  return std::string(line);
}

// Android's am prints its failures ("Error type 3", "Error: Activity class
// {…} does not exist.") and still exits with status 0.
bool reportsError(std::string_view output) {
  while (!output.empty()) {
    const size_t end = std::min(output.find('\n'), output.size());
    const std::string_view line = trimSpace(output.substr(0, end));
    if (line.starts_with("Error:")) return true;
    if (line.starts_with("Error type ") && line.size() > 11 && line[11] >= '0' && line[11] <= '9') {
      return true;
    }
    output.remove_prefix(std::min(end + 1, output.size()));
  }
  return false;
}

// One installation job: its record, its reporters and its adb runner.
class JobRun {
 public:
  JobRun(const std::shared_ptr<Sender>& send, Job job, const InstallDeps& deps)
      : send_(send), job_(std::move(job)), deps_(deps) {}

  void run();

 private:
  // Prints "  [IP] text" and sends it as "install-log".
  void logf(const std::string& text) {
    deps_.out->line("  [" + terminalText(job_.IP) + "] " + terminalText(text));
    send_->send({{"job", job_.JobId}, {"msg", text}, {"type", "install-log"}});
  }

  // Sends the failed "install-done"; prints nothing.
  void fail(const std::string& text) {
    send_->send({{"error", text}, {"job", job_.JobId}, {"ok", false}, {"type", "install-done"}});
  }

  AdbResult adb(int seconds, std::vector<std::string> args) {
    RunResult r = deps_.run(adbPath_, args, deps_.second * seconds);
    AdbResult out{std::string(trimSpace(r.output)), r.failure.has_value()};
    if (r.failure && out.output.empty()) {
      out.output = r.failure->text();
      out.silent = true;
    }
    return out;
  }

  std::string state(const std::string& dev) { return deviceState(adb(10, {"-s", dev, "get-state"})); }

  std::shared_ptr<Sender> send_;
  const Job job_;
  const InstallDeps& deps_;
  std::string adbPath_;
};

void JobRun::run() {
  deps_.out->line("\nInstalling Tovana Screens on the TV at " + terminalText(job_.IP));

  auto adbPath = deps_.ensureADB([this](const std::string& text) { logf(text); });
  if (!adbPath) return fail(adbPath.error().text());
  adbPath_ = *adbPath;
  // What it prints (a server of another adb version replaced, say) is not
  // this job's; whether it started shows in the commands that follow.
  deps_.servers->startOnce(adbPath_, [this] { adb(30, {"start-server"}); });

  if (job_.PairPort > 0 && !job_.PairCode.empty()) {
    logf("Pairing with the TV (wireless debugging)…");
    AdbResult r = adb(30, {"pair", job_.IP + ":" + std::to_string(job_.PairPort), job_.PairCode});
    if (r.failed || !contains(toLowerAscii(r.output), "success")) {
      return fail("pairing failed: " + r.output +
                  " — check the pairing code and port on the TV's Wireless debugging screen");
    }
  }

  const std::string dev = job_.IP + ":" + std::to_string(job_.ConnectPort);
  logf("Connecting to " + dev + "…");
  bool connected = false;
  bool asked = false;  // the TV has yet to allow this computer
  for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
    // An answer that the TV is already connected counts too, so the run's
    // own outcome is not looked at.
    const std::string answer = adb(15, {"connect", dev}).output;
    asked = contains(answer, "failed to authenticate");
    connected = asked || contains(answer, "connected to");
    if (!connected) deps_.pause(std::chrono::seconds(2));
  }
  if (!connected) {
    return fail("could not connect to " + dev +
                " — on the TV turn on Wireless debugging (or Network debugging) and check the IP "
                "and port");
  }

  // The TV shows its prompt to allow debugging until the person there
  // answers it, which takes a walk to the TV.
  std::string now = state(dev);
  if (now != "device" && (asked || now == "unauthorized" || now == "authorizing")) {
    logf("On the TV, accept the prompt to allow debugging (waiting up to 60 seconds)…");
    for (auto waited = std::chrono::seconds(0); now != "device" && waited < kPromptWait;
         waited += kPromptCheck) {
      deps_.pause(kPromptCheck);
      now = state(dev);
    }
  }
  if (now == "offline") {
    return fail("the TV's port did not answer as adb expects (state: offline) — check the port "
                "on the TV, and for Wireless debugging pair first (pairing code and port)");
  }
  if (now != "device") {
    return fail("the TV did not allow debugging (state: " + now +
                ") — accept the prompt on the TV and try again");
  }

  AdbResult model = adb(10, {"-s", dev, "shell", "getprop", "ro.product.model"});
  AdbResult release = adb(10, {"-s", dev, "shell", "getprop", "ro.build.version.release"});
  logf("Connected to " + model.output + " (Android " + release.output +
       "). Downloading the app…");

  // Shared with the jobs that fetch the same address; held until this job ends.
  auto app = deps_.apps->get(job_.ApkURL);
  if (!app) return fail("could not download the app: " + app.error().text());
  const std::string& appFile = (*app)->path();

  logf("Installing…");
  // Two runs of the same command, by design; the second is no retry.
  for (int run = 0; run < 2; ++run) {
    AdbResult r = adb(180, {"-s", dev, "install", "-r", "-i", kPackage, appFile});
    if (r.failed || !contains(r.output, "Success")) return fail("install failed: " + r.output);
  }

  adb(15, {"-s", dev, "shell", "appops", "set", kPackage, "SYSTEM_ALERT_WINDOW", "allow"});
  adb(15, {"-s", dev, "shell", "appops", "set", kPackage, "REQUEST_INSTALL_PACKAGES", "allow"});

  logf("Starting Tovana Screens on the TV…");
  // The words after "shell" reach the TV's shell as one command line.
  AdbResult start = adb(20, {"-s", dev, "shell", "am", "start", "-n", kActivity, "--es", "claim",
                             shellQuote(job_.Claim)});
  // A start that printed an error failed, whatever its exit status says.
  if (start.failed || reportsError(start.output)) {
    return fail("could not start the app: " + start.output);
  }

  send_->send({{"job", job_.JobId}, {"ok", true}, {"type", "install-done"}});
  deps_.out->line("  ✓ done");
}

}  // namespace

void AdbServers::startOnce(const std::string& program, const std::function<void()>& start) {
  std::shared_ptr<std::once_flag> once;
  {
    std::lock_guard lock(mu_);
    auto& slot = started_[program];
    if (!slot) slot = std::make_shared<std::once_flag>();
    once = slot;
  }
  std::call_once(*once, start);
}

std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

void install(const std::shared_ptr<Sender>& send, Job job, const InstallDeps& deps) {
  JobRun(send, std::move(job), deps).run();
}

}  // namespace tovana::helper
