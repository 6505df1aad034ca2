#include "app/options.h"

#include <fmt/format.h>

namespace tovana::app {

Parsed parseOptions(std::span<const std::string> args, const std::string& serverDefault) {
  Parsed parsed;
  parsed.options.server = serverDefault;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a word ("-" alone included)
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    ++i;
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      parsed.result = ParseResult::Error;
      parsed.message = "bad flag syntax: " + arg;
      return parsed;
    }
    std::string value;
    bool hasValue = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    if (name != "server") {
      if (name == "h" || name == "help") {
        parsed.result = ParseResult::Help;
        return parsed;
      }
      parsed.result = ParseResult::Error;
      parsed.message = "flag provided but not defined: -" + name;
      return parsed;
    }
    if (!hasValue) {
      if (i == args.size()) {
        parsed.result = ParseResult::Error;
        parsed.message = "flag needs an argument: -" + name;
        return parsed;
      }
      value = args[i++];
    }
    parsed.options.server = value;
  }
  parsed.options.words.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return parsed;
}

std::string usageText(const std::string& serverDefault) {
  std::string text =
      "Usage: tovana-control [-server address] [helper [code] | share [room …] | share-code]\n"
      "  -server string\n"
      "    \tTovana Screens address";
  if (!serverDefault.empty()) text += fmt::format(" (default \"{}\")", serverDefault);
  text += "\n";
  return text;
}

}  // namespace tovana::app
