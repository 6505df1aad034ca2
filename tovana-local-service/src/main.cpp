// The Tovana local service: plays the Tovana Screens service on this computer
// (Share page, TV page, dashboard, control and helper endpoint, Android
// repository with simulated TVs) so that the program can be watched at work.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "server.h"

#ifndef TOVANA_LOCAL_SERVICE_WEB
#define TOVANA_LOCAL_SERVICE_WEB "web"
#endif

namespace {

using tovana::local::ServerOptions;

constexpr std::string_view kUsage =
    "usage: tovana-local-service [-listen ADDRESS:PORT] [-web FOLDER]\n"
    "  -listen  where to listen (default 127.0.0.1:8787; port 0: any free port)\n"
    "  -web     the pages' folder (default: the one in the source tree)\n";

void line(std::string_view text) {
  std::cout << text << '\n' << std::flush;
}

// Letters and digits that cannot be mistaken for each other.
std::string randomCode(std::size_t length) {
  static constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[pick(device)]);
  return out;
}

// ADDRESS:PORT, the address in brackets when it is IPv6.
bool parseListen(std::string_view text, ServerOptions& options) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const std::string_view port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  options.address = host;
  options.port = static_cast<std::uint16_t>(value);
  return true;
}

bool isLoopback(std::string_view address) {
  return address.starts_with("127.") || address == "::1";
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  options.webDir = TOVANA_LOCAL_SERVICE_WEB;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "-listen" || arg == "--listen") && i + 1 < argc) {
      if (!parseListen(argv[++i], options)) {
        std::cerr << "tovana-local-service: -listen wants ADDRESS:PORT, not " << argv[i] << '\n'
                  << kUsage;
        return 2;
      }
    } else if ((arg == "-web" || arg == "--web") && i + 1 < argc) {
      options.webDir = argv[++i];
    } else if (arg == "-h" || arg == "-help" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "tovana-local-service: unknown argument " << arg << '\n' << kUsage;
      return 2;
    }
  }

  const bool loopback = isLoopback(options.address);
  auto server = tovana::local::Server::start(
      options, {randomCode, [] { return std::chrono::steady_clock::now(); }, line});
  if (!server) {
    std::cerr << "tovana-local-service: " << server.error() << '\n';
    return 1;
  }
  const std::string base = (*server)->base();
  line("Tovana local service on " + base);
  if (!loopback) {
    line("Warning: listening on " + options.address +
         " — whoever can reach this address can control this computer through its TV page.");
  }
  line("  Share page:  " + base + "/go/A1B2C3");
  line("  TV page:     " + base + "/tv/A1B2C3");
  line("  Dashboard:   " + base + "/dashboard");
  line("  Android repository (TOVANA_ANDROID_REPOSITORY): " + base);
  (*server)->run();
  return 0;
}
