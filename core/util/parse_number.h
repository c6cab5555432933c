// Decimal numbers read from whole texts (command arguments, environment
// values, words of a query): one grammar per kind for every caller.
//
// Integers: an optional "+" or "-", then one or more ASCII digits, nothing
// else, within the type's range.
//
// Floating-point numbers: an optional "+" or "-", then digits with an
// optional fraction (at least one digit on either side of the point) and
// an optional exponent ("e" or "E", an optional sign, digits); or, after
// the optional sign, "inf", "infinity" or "nan" in any letter case. The
// value is the nearest one of the type (a NaN keeps the sign it was
// written with).
//
// Nothing else is a number: no blanks around it, no second sign, no
// hexadecimal form, no "nan(...)".
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane {

// `text` as a signed 64-bit integer; nothing when it is not one as above
// or lies beyond the range.
std::optional<std::int64_t> parse_decimal_int64(std::string_view text);

// What a number beyond the type's range (1e999, 1e-999) gives.
enum class OutOfRange {
  kRound,   // an infinity or a zero of its sign, as the nearest value is
  kRefuse,  // nothing, like a text that is no number
};

// `text` as a double; nothing when it is not a number as above.
std::optional<double> parse_decimal_double(std::string_view text, OutOfRange out_of_range = OutOfRange::kRound);

// `text` as a float, rounded once from the decimal text (not by way of a
// double); nothing when it is not a number as above.
std::optional<float> parse_decimal_float(std::string_view text, OutOfRange out_of_range = OutOfRange::kRound);

}  // namespace quorvane
