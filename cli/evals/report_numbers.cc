#include "cli/evals/report_numbers.h"

#include <cstdio>

namespace quorvane::cli::evals {
namespace {

// printf's conversions round from the exact binary value to nearest, ties
// to even; {fmt} is not relied on for that.
std::string print_double(const char* format, double value) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, format, value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, value);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string format_whole(double value) { return print_double("%.0f", value); }

std::string format_signed_whole(double value) { return print_double("%+.0f", value); }

std::string format_one_decimal(double value) { return print_double("%.1f", value); }

double rate_fraction(std::uint64_t x, std::uint64_t n) {
  if (n == 0) return 0.0;
  return static_cast<double>(x) / static_cast<double>(n);
}

std::string format_rate(std::uint64_t x, std::uint64_t n) { return format_whole(rate_fraction(x, n) * 100.0); }

}  // namespace quorvane::cli::evals
