// Parsing of the unsigned numeric options of the benchmark commands.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::cli::bench {

// `text` as an unsigned decimal number: digits with at most one leading "+".
// Errors (the message alone): "cannot parse integer from empty string" for
// "", "invalid digit found in string" for any other character (a lone "+"
// and a "-" included), "number too large to fit in target type" above
// 2^64 - 1.
Result<std::uint64_t> parse_unsigned_arg(std::string_view text);

}  // namespace quorvane::cli::bench
