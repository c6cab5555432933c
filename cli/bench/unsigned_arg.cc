/*
 * Reads a decimal number left to right as value * 10 + d, testing for overflow before each step so
 * the multiply never wraps.
 */
#include "cli/bench/unsigned_arg.h"

#include <limits>

namespace quorvane::cli::bench {

Result<std::uint64_t> parse_unsigned_arg(std::string_view text) {
  if (text.empty()) return Error("cannot parse integer from empty string");
  std::string_view digits = text;
  // Only one "+" is stripped, so "++1" fails the digit check and a lone "+" leaves nothing.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return Error("invalid digit found in string");
  // One pass from the left, so whichever fault comes first is reported.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Error("invalid digit found in string");
    const auto d = static_cast<std::uint64_t>(c - '0');
    // For d = 6 after 1844674407370955161, (kMax - 6) / 10 is 1844674407370955160, which is below
    // the value, so "18446744073709551616" fails; with d = 5 the test passes and the value becomes
    // kMax.
    if (value > (kMax - d) / 10) return Error("number too large to fit in target type");
    value = value * 10 + d;
  }
  return value;
}

}  // namespace quorvane::cli::bench
