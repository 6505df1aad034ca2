#pragma once

#include <string>
#include <string_view>

#include "input/event.h"

// The dry-run line of an input event and the conversions it is made of.
namespace tovana::input {

// Appends "input <Ev> x=<X> y=<Y> dy=<Dy> text=<Text> key=<Key>" (no line
// feed), with X and Y as appendFixed3, Dy as appendShortest and Text as
// appendQuoted.
void appendInputLine(std::string& out, const Event& msg);

// Fixed point with three decimals, rounded from the exact binary value with
// ties to even (0.0625 gives 0.062); a minus sign whenever the sign bit is set.
void appendFixed3(std::string& out, double value);

// The shortest decimal that reads back as value: plain when its leading digit's
// power of ten is from -4 to 5 (0, -3, 0.5, 123456, 0.0001), else scientific
// with at least two exponent digits (1e+06, 1.5e-05).
void appendShortest(std::string& out, double value);

// text in double quotes, with \" \\ \a \b \f \n \r \t \v, \xhh for other
// control bytes, 0x7F and bytes of invalid UTF-8, \uhhhh or \Uhhhhhhhh for
// characters that are not printable; printable characters stay as they are.
void appendQuoted(std::string& out, std::string_view text);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintable(char32_t ch);

}  // namespace tovana::input
