#pragma once

#include <string>
#include <string_view>
#include <vector>

// The report of tovana-check: groups of findings, one line each.
namespace tovana::check {

enum class Outcome { pass, fail };

// One check: what was found and, when it failed, what to do about it.
struct Finding {
  Outcome outcome = Outcome::pass;
  std::string text;
  std::string remedy;  // only for a failure
};

Finding passed(std::string text);
Finding failed(std::string text, std::string remedy);

struct Group {
  std::string heading;
  std::vector<Finding> findings;
};

// The group's lines: the heading, then "✓ " or "✗ " and the text for each
// finding, a failure's remedy indented on the line after it; a blank line
// ends the group.
std::string render(const Group& group);

// True when no finding of the groups failed.
bool allPassed(const std::vector<Group>& groups);

// "“text”": a name or value quoted in a report line.
std::string quoted(std::string_view text);

}  // namespace tovana::check
