#pragma once

#include <span>
#include <string>
#include <vector>

namespace tovana::app {

// The command line after parsing.
struct Options {
  std::string server;               // -server, defaulting to TOVANA_SCREENS_URL
  std::vector<std::string> words;   // the arguments after the options
};

// What parsing asks the program to do.
enum class ParseResult {
  Run,    // go on with the options
  Help,   // -h or -help: print the usage text, exit 0
  Error,  // print message and the usage text to stderr, exit 2
};

struct Parsed {
  ParseResult result = ParseResult::Run;
  Options options;
  std::string message;  // for Error: what was wrong
};

// Parses args (without the program name). Options take one or two dashes and
// a value joined with "=" or as the next argument; parsing stops at the first
// argument that is not an option, or after "--".
Parsed parseOptions(std::span<const std::string> args, const std::string& serverDefault);

// The usage text, ending in a line feed.
std::string usageText(const std::string& serverDefault);

}  // namespace tovana::app
