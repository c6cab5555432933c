// Reading an unsigned decimal number from a command argument, with the
// reasons a value is refused spelled out for the causes of argument errors.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::cli {

// Parses an optional leading "+" followed by one or more ASCII digits, at
// most `max`. Digits are read left to right; the first problem met is the
// error: "cannot parse integer from empty string" (empty text), "invalid
// digit found in string" (any other character, a "-" and a lone "+"
// included), "number too large to fit in target type". Pure; thread-safe.
Result<std::uint64_t> parse_unsigned_arg(std::string_view text, std::uint64_t max = UINT64_MAX);

}  // namespace quorvane::cli
