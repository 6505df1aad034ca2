// The Tovana local service: plays the Tovana Screens service on this computer
// (Share page, TV page, dashboard, control and helper endpoint, Android
// repository with simulated TVs) so that the program can be watched at work.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "address.h"
#include "archive.h"
#include "key.h"
#include "log.h"
#include "server.h"
#include "state.h"

#ifndef TOVANA_LOCAL_SERVICE_WEB
#define TOVANA_LOCAL_SERVICE_WEB "web"
#endif

namespace {

using tovana::local::ServerOptions;

constexpr std::string_view kUsage =
    "usage: tovana-local-service [-listen ADDRESS:PORT] [-web FOLDER] [-platform-tools FOLDER]\n"
    "                            [-state FILE]\n"
    "  -listen          where to listen (default 127.0.0.1:8787; port 0: any free port)\n"
    "  -web             the pages' folder (default: the one in the source tree)\n"
    "  -platform-tools  also put the simulated TVs' platform-tools into FOLDER (a\n"
    "                   settings folder of the program, where its own copy is kept)\n"
    "  -state           keep the key and the site helper in FILE (for its owner\n"
    "                   only), and take them from there at the next start\n";

// Letters and digits that cannot be mistaken for each other.
std::string randomCode(std::size_t length) {
  static constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[pick(device)]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  options.webDir = TOVANA_LOCAL_SERVICE_WEB;
  std::string platformTools;
  std::string stateFile;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "-listen" || arg == "--listen") && i + 1 < argc) {
      const auto listen = tovana::local::parseListen(argv[++i]);
      if (!listen) {
        std::cerr << "tovana-local-service: -listen wants ADDRESS:PORT, not " << argv[i] << '\n'
                  << kUsage;
        return 2;
      }
      options.address = listen->address;
      options.port = listen->port;
    } else if ((arg == "-web" || arg == "--web") && i + 1 < argc) {
      options.webDir = argv[++i];
    } else if ((arg == "-platform-tools" || arg == "--platform-tools") && i + 1 < argc) {
      platformTools = argv[++i];
    } else if ((arg == "-state" || arg == "--state") && i + 1 < argc) {
      stateFile = argv[++i];
    } else if (arg == "-h" || arg == "-help" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "tovana-local-service: unknown argument " << arg << '\n' << kUsage;
      return 2;
    }
  }

  // Every line for the terminal goes through the log, which never waits for it.
  tovana::local::Log log(STDOUT_FILENO);
  const auto line = [&log](std::string_view text) { log.line(text); };
  const bool loopback = tovana::local::isLoopback(options.address);
  // A kept key keeps the printed addresses, and the saved helper's token, valid.
  tovana::local::SavedState saved;
  if (!stateFile.empty()) {
    if (auto loaded = tovana::local::loadState(stateFile)) saved = std::move(*loaded);
  }
  const bool keptKey = !saved.key.empty();
  if (!keptKey) saved.key = tovana::local::newKey();
  options.key = saved.key;
  tovana::local::ServiceDeps deps{randomCode, [] { return std::chrono::steady_clock::now(); }, line,
                                  nullptr};
  if (!stateFile.empty()) {
    deps.helperSaved = [&saved, &stateFile,
                        line](const std::optional<tovana::local::HelperRecord>& helper) {
      saved.helper = helper;
      if (auto written = tovana::local::saveState(stateFile, saved); !written) {
        line("Warning: the site helper is not kept for the next start: " + written.error());
      }
    };
  }
  auto server = tovana::local::Server::start(options, std::move(deps));
  if (!server) {
    std::cerr << "tovana-local-service: " << server.error() << '\n';
    return 1;
  }
  if (!stateFile.empty()) {
    if (saved.helper) (*server)->service().restoreHelper(*saved.helper);
    if (auto written = tovana::local::saveState(stateFile, saved); !written) {
      std::cerr << "tovana-local-service: cannot keep the key: " << written.error() << '\n';
      return 1;
    }
  }
  if (!platformTools.empty()) {
    if (auto written = tovana::local::writePlatformTools(platformTools, (*server)->base(),
                                                         options.key);
        !written) {
      std::cerr << "tovana-local-service: cannot write the platform-tools: " << written.error()
                << '\n';
      return 1;
    }
  }
  const std::string keyed = (*server)->keyedBase();
  line("Tovana local service on " + (*server)->base());
  if (!loopback) {
    line("Warning: listening on " + options.address +
         " — whoever can reach this address can control this computer through its TV page.");
  }
  line("  Share page:  " + keyed + "/go/A1B2C3");
  line("  TV page:     " + keyed + "/tv/A1B2C3");
  line("  Dashboard:   " + keyed + "/dashboard");
  line("  For the program (TOVANA_SCREENS_URL, TOVANA_ANDROID_REPOSITORY): " + keyed);
  if (stateFile.empty()) {
    line("  The pages need the key in these addresses; it is new at each start.");
  } else {
    line(std::string("  The pages need the key in these addresses; it is kept in ") + stateFile +
         (keptKey ? " (from the last start)." : " for the next start."));
  }
  if (!platformTools.empty()) line("  Simulated platform-tools: " + platformTools + "/platform-tools");
  (*server)->run();
  return 0;
}
