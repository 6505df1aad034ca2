// The dry-run line's conversions on arbitrary values: %.3f and %v agree with
// what they claim to print, %q produces valid UTF-8 on one line and reads back.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "input/dryrun.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  std::abort();
}

// Reads back what appendQuoted wrote.
std::string unquote(std::string_view q) {
  check(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    if (q[i] != '\\') {
      check(q[i] != '"' && q[i] != '\n');
      out.push_back(q[i]);
      continue;
    }
    check(++i < q.size());
    auto hex = [&](size_t n) {
      check(i + n < q.size() + 1);
      uint32_t v = 0;
      for (size_t k = 1; k <= n; ++k) v = v * 16 + static_cast<uint32_t>(hexValue(q[i + k]));
      i += n;
      return v;
    };
    switch (q[i]) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'x': out.push_back(static_cast<char>(hex(2))); break;
      case 'u': tovana::utf8::append(out, hex(4)); break;
      case 'U': tovana::utf8::append(out, hex(8)); break;
      default: std::abort();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovana;
  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    if (std::isfinite(value)) {
      std::string fixed;
      input::appendFixed3(fixed, value);
      // Within half a thousandth of the value, three decimals.
      check(fixed.size() >= 5 && fixed[fixed.size() - 4] == '.');
      check(std::fabs(std::strtod(fixed.c_str(), nullptr) - value) <= 0.0005 * (1 + 1e-12) +
                                                                             std::fabs(value) * 1e-15);
      std::string shortest;
      input::appendShortest(shortest, value);
      check(std::strtod(shortest.c_str(), nullptr) == value);
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string quoted;
  input::appendQuoted(quoted, text);
  check(utf8::sanitize(quoted) == quoted);
  // Invalid bytes come back as themselves (\xhh), so the text reads back whole.
  check(unquote(quoted) == text);
  return 0;
}
