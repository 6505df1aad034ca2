#include "helper/install.h"

#include <utility>

#include "base/text.h"

namespace tovana::helper {

namespace {

constexpr const char* kPackage = "co.tovana.screens";
constexpr const char* kActivity = "co.tovana.screens/.MainActivity";

// What one adb command gave: its trimmed output (or the runner's failure text
// when it failed silently) and whether it failed.
struct AdbResult {
  std::string output;
  bool failed = false;
};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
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
    deps_.out->line("  [" + job_.IP + "] " + text);
    send_->send({{"job", job_.JobId}, {"msg", text}, {"type", "install-log"}});
  }

  // Sends the failed "install-done"; prints nothing.
  void fail(const std::string& text) {
    send_->send({{"error", text}, {"job", job_.JobId}, {"ok", false}, {"type", "install-done"}});
  }

  AdbResult adb(int seconds, std::vector<std::string> args) {
    RunResult r = deps_.run(adbPath_, args, deps_.second * seconds);
    AdbResult out{std::string(trimSpace(r.output)), r.failure.has_value()};
    if (r.failure && out.output.empty()) out.output = r.failure->text();
    return out;
  }

  std::shared_ptr<Sender> send_;
  const Job job_;
  const InstallDeps& deps_;
  std::string adbPath_;
};

void JobRun::run() {
  deps_.out->line("\nInstalling Tovana Screens on the TV at " + job_.IP);

  auto adbPath = deps_.ensureADB([this](const std::string& text) { logf(text); });
  if (!adbPath) return fail(adbPath.error().text());
  adbPath_ = *adbPath;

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
  for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
    // An answer that the TV is already connected counts too, so the run's
    // own outcome is not looked at.
    connected = contains(adb(15, {"connect", dev}).output, "connected to");
    if (!connected) deps_.pause(std::chrono::seconds(2));
  }
  if (!connected) {
    return fail("could not connect to " + dev +
                " — on the TV turn on Wireless debugging (or Network debugging) and check the IP "
                "and port");
  }

  AdbResult state = adb(10, {"-s", dev, "get-state"});
  if (state.output != "device") {
    return fail("the TV did not allow debugging (state: " + state.output +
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
  if (start.failed) return fail("could not start the app: " + start.output);

  send_->send({{"job", job_.JobId}, {"ok", true}, {"type", "install-done"}});
  deps_.out->line("  ✓ done");
}

}  // namespace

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
