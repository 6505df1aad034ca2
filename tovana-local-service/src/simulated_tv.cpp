#include "simulated_tv.h"

#include <algorithm>
#include <array>
#include <utility>

#include "text.h"

namespace tovana::local {

namespace {

constexpr std::string_view kPackage = "co.tovana.screens";
constexpr std::string_view kActivity = "co.tovana.screens/.MainActivity";

AdbAnswer ok(std::string output) { return {0, std::move(output)}; }
AdbAnswer failed(std::string output) { return {1, std::move(output)}; }

// The IP of "IP:PORT" (the whole text when there is no ":").
std::string ipOf(const std::string& address) {
  const auto colon = address.rfind(':');
  return colon == std::string::npos ? address : address.substr(0, colon);
}

std::string joined(const std::vector<std::string>& words, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Characters that, unquoted, make a shell do more than run one command.
bool isShellOperator(char c) {
  constexpr std::string_view ops = ";&|<>`$()*?[]{}~#";
  return ops.find(c) != std::string_view::npos;
}

// Splits a command line into words as a POSIX shell would (single quotes,
// double quotes, backslashes); false when it is unfinished or holds an
// unquoted operator, which a real TV's shell would act on.
bool shellWords(std::string_view line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (isBlank(c)) {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const auto end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return false;
      word.append(line.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) return false;
        if (line[i] == '"') break;
        if (line[i] == '$' || line[i] == '`') return false;
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word.push_back(line[i]);
      }
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return false;
      word.push_back(line[++i]);
    } else if (isShellOperator(c)) {
      return false;
    } else {
      word.push_back(c);
    }
  }
  if (inWord) words.push_back(std::move(word));
  return true;
}

}  // namespace

bool failStepNamed(std::string_view name, FailStep& step) {
  static constexpr std::array<std::pair<std::string_view, FailStep>, 7> names{{
      {"", FailStep::none},
      {"pair", FailStep::pair},
      {"connect", FailStep::connect},
      {"state", FailStep::state},
      {"download", FailStep::download},
      {"install", FailStep::install},
      {"start", FailStep::start},
  }};
  for (const auto& [n, s] : names) {
    if (n == name) {
      step = s;
      return true;
    }
  }
  return false;
}

void SimulatedTvs::prepare(const std::string& ip, FailStep step) {
  if (!tvs_.contains(ip) && tvs_.size() >= kMaxTvs) {
    const auto oldest = std::ranges::min_element(
        tvs_, {}, [](const auto& entry) { return entry.second.prepared; });
    tvs_.erase(oldest);
  }
  Tv tv;
  tv.fail = step;
  tv.prepared = nextPrepared_++;
  tvs_[ip] = std::move(tv);
}

SimulatedTvs::Tv* SimulatedTvs::tvAt(const std::string& address) {
  auto it = tvs_.find(ipOf(address));
  return it == tvs_.end() ? nullptr : &it->second;
}

AdbAnswer SimulatedTvs::run(const std::vector<std::string>& args) {
  AdbAnswer a = answer(args);
  // The log goes to the TV the command was for, when there is one.
  std::string address;
  if (args.size() >= 2 && (args[0] == "pair" || args[0] == "connect" || args[0] == "-s")) {
    address = args[1];
  }
  if (Tv* tv = address.empty() ? nullptr : tvAt(address)) {
    const std::string first = a.output.substr(0, a.output.find('\n'));
    const std::string line = "adb " + joined(args) + " → " + (a.exit ? "✗ " : "") + first;
    // A line that is too long ends in "…" (3 bytes).
    std::string kept = line.size() > kMaxLogLine ? cleanText(line, kMaxLogLine - 3) + "…"
                                                 : cleanText(line, kMaxLogLine);
    if (tv->log.size() >= kMaxLogLines) tv->log.erase(tv->log.begin());
    tv->log.push_back(std::move(kept));
  }
  return a;
}

AdbAnswer SimulatedTvs::answer(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "version") {
    return ok("Android Debug Bridge version 1.0.41 — the simulated TVs of the Tovana local "
              "service\nIt reaches no device.");
  }
  if (args.size() == 3 && args[0] == "pair") {
    Tv* tv = tvAt(args[1]);
    if (!tv || tv->fail == FailStep::pair) return failed("Failed: Unable to start pairing client.");
    tv->paired = true;
    return ok("Successfully paired to " + args[1] + " [guid=adb-tovana-simulated]");
  }
  if (args.size() == 2 && args[0] == "connect") {
    Tv* tv = tvAt(args[1]);
    if (!tv || tv->fail == FailStep::connect) {
      return failed("failed to connect to '" + args[1] + "': Connection refused");
    }
    if (tv->connected) return ok("already connected to " + args[1]);
    tv->connected = true;
    return ok("connected to " + args[1]);
  }
  if (args.size() >= 3 && args[0] == "-s") {
    Tv* tv = tvAt(args[1]);
    if (!tv || !tv->connected) return failed("adb: device '" + args[1] + "' not found");
    return device(*tv, args[1], {args.begin() + 2, args.end()});
  }
  return failed("adb: unknown command " + joined(args));
}

AdbAnswer SimulatedTvs::device(Tv& tv, const std::string& dev,
                               const std::vector<std::string>& rest) {
  if (rest.size() == 1 && rest[0] == "get-state") {
    if (tv.fail == FailStep::state) return failed("unauthorized");
    return ok("device");
  }
  if (rest.size() == 5 && rest[0] == "install" && rest[1] == "-r" && rest[2] == "-i" &&
      rest[3] == kPackage) {
    if (tv.fail == FailStep::install) {
      return failed("Performing Streamed Install\nadb: failed to install " + rest[4] +
                    ": Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE: Not enough space]");
    }
    ++tv.installs;
    return ok("Performing Streamed Install\nSuccess");
  }
  if (rest.size() >= 2 && rest[0] == "shell") {
    // The words after "shell" reach the TV's shell as one command line.
    std::vector<std::string> words;
    if (!shellWords(joined(rest, 1), words)) {
      return failed("/system/bin/sh: refused to run a command line with unquoted operators");
    }
    return shell(tv, words);
  }
  return failed("adb: unknown command for " + dev + ": " + joined(rest));
}

AdbAnswer SimulatedTvs::shell(Tv& tv, const std::vector<std::string>& words) {
  if (words.size() == 2 && words[0] == "getprop") {
    if (words[1] == "ro.product.model") return ok("Tovana Simulated TV");
    if (words[1] == "ro.build.version.release") return ok("12");
    return ok("");
  }
  if (words.size() == 5 && words[0] == "appops" && words[1] == "set" && words[2] == kPackage &&
      words[4] == "allow") {
    if (tv.installs == 0) return failed("Error: Unknown package: " + std::string(kPackage));
    tv.grants.push_back(words[3]);
    return ok("");
  }
  if (words.size() == 7 && words[0] == "am" && words[1] == "start" && words[2] == "-n" &&
      words[3] == kActivity && words[4] == "--es" && words[5] == "claim") {
    if (tv.fail == FailStep::start) {
      return failed("Error: Activity not started, unable to resolve Intent");
    }
    if (tv.installs == 0) {
      return failed("Error: Activity class {co.tovana.screens/co.tovana.screens.MainActivity} "
                    "does not exist.");
    }
    tv.claim = words[6];
    return ok("Starting: Intent { cmp=co.tovana.screens/.MainActivity (has extras) }");
  }
  return failed("/system/bin/sh: " + (words.empty() ? std::string() : words[0]) + ": inaccessible or not found");
}

}  // namespace tovana::local
