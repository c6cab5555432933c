#include "cli/commands/unsigned_arg.h"

namespace quorvane::cli {

Result<std::uint64_t> parse_unsigned_arg(std::string_view text, std::uint64_t max) {
  if (text.empty()) return Error("cannot parse integer from empty string");
  std::string_view digits = text;
  // A lone "+" is not empty: it is a sign with no digit after it.
  if (digits.size() > 1 && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Error("invalid digit found in string");
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (max - d) / 10) return Error("number too large to fit in target type");
    value = value * 10 + d;
  }
  return value;
}

}  // namespace quorvane::cli
