#include "core/util/parse_number.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace quorvane {
namespace {

// Whether a well-formed number without its sign, too large or too small
// for the type, is too large: its first significant digit stands above the
// units place. Out-of-range magnitudes lie hundreds of places from it.
bool beyond_largest(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, std::min(e, number.size()));
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::int64_t first_digit = 0;  // decimal exponent of the first non-zero digit
  std::size_t seen = 0;
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') {
      first_digit = static_cast<std::int64_t>(point) - 1 - static_cast<std::int64_t>(seen);
      break;
    }
    ++seen;
  }
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    const bool minus = digits.starts_with('-');
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    for (char c : digits) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (minus) exponent = -exponent;
  }
  return first_digit + exponent > 0;
}

template <class T>
std::optional<T> parse_decimal(std::string_view text, OutOfRange out_of_range) {
  // from_chars reads a leading "-" but no "+", and reads "nan(...)" forms.
  std::string_view signed_text = text;
  if (signed_text.starts_with('+')) signed_text.remove_prefix(1);
  const bool negative = signed_text.starts_with('-');
  if (negative && signed_text.size() != text.size()) return std::nullopt;  // "+-1"
  const std::string_view number = negative ? signed_text.substr(1) : signed_text;
  if (number.empty() || number.front() == '+' || number.front() == '-' ||
      number.find('(') != std::string_view::npos) {
    return std::nullopt;
  }
  T value{};
  const char* const end = signed_text.data() + signed_text.size();
  const auto [ptr, ec] = std::from_chars(signed_text.data(), end, value, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    if (out_of_range == OutOfRange::kRefuse) return std::nullopt;
    value = beyond_largest(number) ? std::numeric_limits<T>::infinity() : T(0);
    return negative ? -value : value;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_decimal_int64(std::string_view text) {
  // from_chars reads a leading "-" but no "+".
  std::string_view signed_text = text;
  if (signed_text.starts_with('+')) signed_text.remove_prefix(1);
  const std::string_view digits = signed_text.starts_with('-') ? signed_text.substr(1) : signed_text;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9' || digits.size() + 1 < text.size()) {
    return std::nullopt;  // no digit, a second sign, or "+-"
  }
  std::int64_t value = 0;
  const char* const end = signed_text.data() + signed_text.size();
  const auto [ptr, ec] = std::from_chars(signed_text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> parse_decimal_double(std::string_view text, OutOfRange out_of_range) {
  return parse_decimal<double>(text, out_of_range);
}

std::optional<float> parse_decimal_float(std::string_view text, OutOfRange out_of_range) {
  return parse_decimal<float>(text, out_of_range);
}

}  // namespace quorvane
