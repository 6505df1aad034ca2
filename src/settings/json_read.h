#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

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

}  // namespace tovana
