#include "settings/json_read.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <fast_float/fast_float.h>

#include "base/utf8.h"

namespace tovana {

namespace {

namespace json = boost::json;
using boost::system::error_code;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// text holds what at position at.
bool holdsAt(std::string_view text, size_t at, std::string_view what) {
  return at <= text.size() && text.substr(at).starts_with(what);
}

// The UTF-16 unit of the four hex digits at text[at], or -1.
long hex4(std::string_view text, size_t at) {
  if (at > text.size() || text.size() - at < 4) return -1;
  long unit = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit;
    if (isDigit(c)) digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Builds a value from the parser's events as Boost's own parser does, with the
// numbers that are not integers read by jsonDouble.
struct ValueHandler {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack st;
  std::string number;  // a number that arrives in parts

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t n, error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, error_code&) {
    number.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, error_code&) {
    number.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double, json::string_view s, error_code&) {
    number.append(s.data(), s.size());
    const std::optional<double> d = jsonDouble(number);
    const bool negative = number.starts_with('-');
    number.clear();
    st.push_double(d ? *d : negative ? -HUGE_VAL : HUGE_VAL);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }
};

json::parse_options readOptions() {
  json::parse_options opts;
  opts.allow_invalid_utf8 = true;  // the caller replaces it with U+FFFD
  return opts;
}

// One whole document; a null value and ec set when it is not valid JSON.
json::value parseWhole(std::string_view text, error_code& ec) {
  json::basic_parser<ValueHandler> parser(readOptions());
  parser.handler().st.reset();
  ec = {};
  const std::size_t n = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && n < text.size()) ec = json::error::extra_data;
  if (ec) return nullptr;
  return parser.handler().st.release();
}

}  // namespace

std::optional<double> jsonDouble(std::string_view number) {
  const char* const end = number.data() + number.size();
  double d = 0;
  const auto read = fast_float::from_chars(number.data(), end, d);
  // Newer versions say out of range for an underflow too, with d at ±0 then.
  if (read.ptr != end || (read.ec != std::errc() && read.ec != std::errc::result_out_of_range)) {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<std::string> mendJson(std::string_view text) {
  std::string out;
  bool changed = false;
  auto change = [&](size_t at, std::string_view with) {
    if (!changed) out.assign(text);
    changed = true;
    out.replace(at, with.size(), with);
  };
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '"') {
        inString = false;
      } else if (c == '\\') {
        if (i + 1 < text.size() && text[i + 1] == 'u') {
          const long unit = hex4(text, i + 2);
          if (isHighSurrogate(unit) && holdsAt(text, i + 6, "\\u") &&
              isLowSurrogate(hex4(text, i + 8))) {
            i += 11;  // a whole pair
            continue;
          }
          if (isHighSurrogate(unit) || isLowSurrogate(unit)) change(i, "\\uFFFD");
        }
        ++i;  // the escaped character; the rest of a \u escape reads as plain text
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if ((c == 'e' || c == 'E') && i > 0 && isDigit(text[i - 1])) {
      size_t digits = i + 1;
      if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
      while (digits < text.size() && text[digits] == '0') ++digits;  // leading zeros count for nothing
      size_t end = digits;
      while (end < text.size() && isDigit(text[end])) ++end;
      if (end - digits > 9) change(digits, std::string(end - digits - 9, '0') + "999999999");
      i = end - 1;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

json::value readJson(std::string_view text, error_code& ec) {
  json::value root = parseWhole(text, ec);
  if (!ec) return root;
  if (auto mended = mendJson(text)) {
    error_code again;
    root = parseWhole(*mended, again);
    if (!again) ec = {};
  }
  return root;
}

bool storeJson(const json::value& value, std::string& field) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  const auto& s = value.get_string();
  field = utf8::sanitize(std::string_view(s.data(), s.size()));
  return true;
}

bool storeJson(const json::value& value, int64_t& field) {
  if (value.is_null()) return true;
  if (value.is_int64()) {
    field = value.get_int64();
    return true;
  }
  // Integers above the int64 range parse as uint64; fractions, exponents and
  // integers beyond uint64 parse as double. None fits.
  if (value.is_uint64() && value.get_uint64() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    field = static_cast<int64_t>(value.get_uint64());
    return true;
  }
  return false;
}

}  // namespace tovana
