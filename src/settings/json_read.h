#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include "base/text.h"

namespace tovana {

// The double that the text of a JSON number stands for, correctly rounded
// (the parser's own conversion is off by one unit in the last place now and
// then). An underflow reads as 0 with the number's sign; nullopt when the
// value lies beyond the double range.
std::optional<double> jsonDouble(std::string_view number);

// text with what standard readers take but the parser rejects put in a form it
// takes: a lone surrogate escape (\uD800 to \uDFFF without its partner)
// becomes \uFFFD, and an exponent of more than nine significant digits is
// clamped to nine nines, which keeps its reading (0 or beyond the double
// range) for any mantissa shorter than a billion digits. The length stays the
// same; nullopt when there is nothing to change. For a second try after the
// parser failed.
std::optional<std::string> mendJson(std::string_view text);

// Parses one JSON document as a standard reader does: numbers read with
// jsonDouble (one beyond the double range as an infinity, which fits no
// field), a lone surrogate escape as U+FFFD, invalid UTF-8 left for the
// caller to replace. Integers stay int64 or uint64 as the parser makes them.
boost::json::value readJson(std::string_view text, boost::system::error_code& ec);

// Stores a JSON value in a field: a string in a string field (invalid UTF-8
// as U+FFFD), an integer of the int64 range in an integer field. null leaves
// the field as it is; false when the value does not fit the field.
bool storeJson(const boost::json::value& value, std::string& field);
bool storeJson(const boost::json::value& value, int64_t& field);

// What a member table does with a value that does not fit its field.
enum class Misfit { fails, isIgnored };

// One entry of a member table: a key and the field its value goes to, a
// pointer to a member or a variant of such pointers.
template <class Field>
struct JsonMember {
  const char* key;
  Field field;
};

// Reads text (as readJson does) as one JSON object into out through a member
// table (JsonMember entries for out's type). Keys match in any ASCII letter case;
// members the table does not name are ignored. false when text is not one
// JSON object or a value does not fit its field and misfit says so; out may
// be partly filled then.
template <class T, class Table>
bool readMembers(std::string_view text, const Table& table, Misfit misfit, T& out) {
  boost::system::error_code ec;
  const boost::json::value root = readJson(text, ec);
  if (ec || !root.is_object()) return false;
  auto store = [&out](const boost::json::value& value, const auto& field) {
    if constexpr (requires { std::visit([](auto) {}, field); }) {
      return std::visit([&](auto f) { return storeJson(value, out.*f); }, field);
    } else {
      return storeJson(value, out.*field);
    }
  };
  for (const auto& kv : root.as_object()) {
    for (const auto& member : table) {
      if (!equalFoldAscii(kv.key(), member.key)) continue;
      if (!store(kv.value(), member.field) && misfit == Misfit::fails) return false;
      break;
    }
  }
  return true;
}

}  // namespace tovana
