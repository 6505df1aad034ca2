#include "app/wiring.h"

#include <memory>
#include <thread>

#include "base/child_groups.h"
#include "base/ending_signals.h"
#include "base/limits.h"
#include "base/output.h"
#include "base/process.h"
#include "control/session.h"
#include "helper/app_files.h"
#include "helper/download.h"
#include "helper/helper_session.h"
#include "helper/install.h"
#include "helper/provision.h"
#include "input/dispatch.h"
#include "input/input.h"
#include "input/secure_notice.h"
#include "quickshare/quickshare.h"
#include "settings/config.h"
#include "settings/servers.h"
#include "transport/network_module.h"

namespace tovana::app {

namespace {

void sleepFor(std::chrono::seconds d) { std::this_thread::sleep_for(d); }

control::SessionDeps controlDeps(ws::Dialer dialer) {
  return {
      .dialer = std::move(dialer),
      .bases = servers(),
      .pause = sleepFor,
      .out = &stdoutOutput(),
      // One notice of secure keyboard entry for the code's sessions.
      .handle = [out = &stdoutOutput(), notice = std::make_shared<input::SecureInputNotice>()](
                    const control::Msg& msg) {
        notice->before(msg);
        input::handle(msg, *out);
      },
      .ended = input::endControl,
      .watchLoss = input::stopTypingWhen,
  };
}

helper::InstallDeps installDeps(const Env& env, std::shared_ptr<helper::AppFiles> apps) {
  helper::InstallDeps deps;
  deps.ensureADB = [env](const helper::Progress& progress) {
    return helper::ensureADB(progress, helper::ProvisionOptions{.env = env});
  };
  deps.apps = std::move(apps);
  deps.run = runCaptured;
  deps.pause = sleepFor;
  deps.out = &stdoutOutput();
  return deps;
}

// The app files of the helper's jobs, in the temporary folder.
std::shared_ptr<helper::AppFiles> appFiles(const Env& env) {
  return std::make_shared<helper::AppFiles>(
      tempDir(env), [env](const std::string& address, int fd, const std::string& path,
                          const helper::Validators& known) {
        return helper::downloadIfChanged(address, fd, path, known,
                                         helper::DownloadOptions{.env = env});
      });
}

helper::HelperDeps helperDeps(const Env& env, std::shared_ptr<helper::AppFiles> apps) {
  helper::HelperDeps deps;
  deps.dialer = ws::moduleDialer(env);
  deps.servers = servers();
  deps.env = env;
  deps.pause = sleepFor;
  deps.out = &stdoutOutput();
  deps.startJob = helper::detachedJobStarter(
      std::make_shared<const helper::InstallDeps>(installDeps(env, std::move(apps))),
      helper::jobsAtOnce(openFileLimit()));
  return deps;
}

quickshare::Deps quickShareDeps(const Env& env) {
  Output& out = stdoutOutput();
  return {
      .out = out,
      .servers = servers(),
      .loadConfig = [env] { return loadConfig(env); },
      .saveConfig = [env](Config c) { saveConfig(std::move(c), env); },
      .openBrowser = [env, &out](const std::string& address) {
        return quickshare::openBrowser(address, env, out);
      },
  };
}

}  // namespace

Modes realModes(const Env& env) {
  Modes modes;
  modes.inputReady = [] {
    // A dry run asks too, once, but chooses no backend (on Linux it opens
    // no X display).
    if (input::modeNow() == input::Mode::dryRun) return input::dryRunReady();
    // A signal ends remote control with no button left pressed. Set up here,
    // before the input layer or a session starts any thread.
    onEndingSignals(input::endInput);
    return input::inputReady();
  };
  modes.runWithRetry = [env](const std::string& code) -> Status {
    // A program without its network module says so at once, not after the retries.
    auto dialer = ws::loadNetworkDialer(env);
    if (!dialer) return std::unexpected(dialer.error());
    return control::runWithRetry(code, controlDeps(std::move(*dialer)));
  };
  modes.runHelper = [env](const std::string& code) {
    // The adb commands of the jobs end with the program, also on a signal.
    // Set up here, before the helper starts any thread: the other modes
    // start no command that must end with them, and start faster without.
    endChildGroupsOnSignals();
    // The app files go when the program ends, by a signal too, once the
    // adb commands that install from them have been ended.
    auto apps = appFiles(env);
    afterChildGroupsEnd([apps] { apps->end(); });
    helper::runHelper(code, helperDeps(env, apps));
  };
  modes.quickShare = [env](LineReader& reader, const std::string& codes) {
    quickshare::quickShare(reader, codes, quickShareDeps(env));
  };
  modes.loadConfig = [env] { return loadConfig(env); };
  return modes;
}

}  // namespace tovana::app
