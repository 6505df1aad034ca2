#include "check/report.h"

#include <algorithm>
#include <utility>

namespace tovana::check {

Finding passed(std::string text) { return {Outcome::pass, std::move(text), ""}; }

Finding failed(std::string text, std::string remedy) {
  return {Outcome::fail, std::move(text), std::move(remedy)};
}

Finding noted(std::string text, std::string remedy) {
  return {Outcome::note, std::move(text), std::move(remedy)};
}

std::string render(const Group& group) {
  std::string out = group.heading + "\n";
  for (const Finding& f : group.findings) {
    out += f.outcome == Outcome::pass ? "✓ " : f.outcome == Outcome::fail ? "✗ " : "! ";
    out += f.text;
    out += "\n";
    if (f.outcome != Outcome::pass) out += "    → " + f.remedy + "\n";
  }
  out += "\n";
  return out;
}

bool allPassed(const std::vector<Group>& groups) {
  return std::ranges::all_of(groups, [](const Group& g) {
    return std::ranges::all_of(g.findings,
                               [](const Finding& f) { return f.outcome != Outcome::fail; });
  });
}

std::string quoted(std::string_view text) {
  std::string out = "“";
  out += text;
  out += "”";
  return out;
}

}  // namespace tovana::check
