#pragma once

#include <string>
#include <string_view>
#include <vector>

// The report of tovana-check: groups of findings, one line each.
namespace tovana::check {

// note: nothing failed, but what was found may stand in the way; it does
// not fail the report.
enum class Outcome { pass, fail, note };

// One check: what was found and, when it failed or is a note, what to do
// about it.
struct Finding {
  Outcome outcome = Outcome::pass;
  std::string text;
  std::string remedy;  // only for a failure or a note
};

Finding passed(std::string text);
Finding failed(std::string text, std::string remedy);
Finding noted(std::string text, std::string remedy);

struct Group {
  std::string heading;
  std::vector<Finding> findings;
};

// The group's lines: the heading, then "✓ ", "✗ " or "! " (a note) and the
// text for each finding, the remedy of a failure or a note indented on the
// line after it; a blank line ends the group.
std::string render(const Group& group);

// True when no finding of the groups failed (notes do not).
bool allPassed(const std::vector<Group>& groups);

// "“text”": a name or value quoted in a report line.
std::string quoted(std::string_view text);

}  // namespace tovana::check
