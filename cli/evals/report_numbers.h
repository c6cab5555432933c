// How the benchmark reports print numbers: whole numbers and one-decimal
// values rounded correctly from the exact binary value (an exact half goes
// to the even neighbour: 2.5 prints as "2"), and rates whose zero
// denominator gives 0 instead of a division by zero. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::cli::evals {

// `value` with no decimal places ("2" for 2.5, "4" for 3.5).
std::string format_whole(double value);

// `value` with no decimal places and always a sign ("+0", "+12", "-5").
std::string format_signed_whole(double value);

// `value` with one decimal place ("0.0", "2.5").
std::string format_one_decimal(double value);

// x / n as a fraction; 0 when n is 0.
double rate_fraction(std::uint64_t x, std::uint64_t n);

// x / n x 100 with no decimal places; "0" when n is 0.
std::string format_rate(std::uint64_t x, std::uint64_t n);

}  // namespace quorvane::cli::evals
