// Decimal floating-point numbers read from whole texts.
#include "core/util/parse_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace quorvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();

// The same value, the sign of a zero and of a NaN included.
template <class T>
bool same_number(std::optional<T> a, std::optional<T> b) {
  if (!a || !b) return !a && !b;
  if (std::signbit(*a) != std::signbit(*b)) return false;
  return std::isnan(*a) ? std::isnan(*b) : *a == *b;
}

TEST(ParseNumberTest, DecimalNumbers) {
  struct Case {
    std::string_view text;
    std::optional<double> rounded;  // OutOfRange::kRound
    std::optional<double> refused;  // OutOfRange::kRefuse
    std::optional<float> as_float;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      // Signs, points and exponents.
      {"0", 0.0, 0.0, 0.0f},
      {"-0", -0.0, -0.0, -0.0f},
      {"+1", 1.0, 1.0, 1.0f},
      {"-5", -5.0, -5.0, -5.0f},
      {"0.5", 0.5, 0.5, 0.5f},
      {".5", 0.5, 0.5, 0.5f},
      {"-.5", -0.5, -0.5, -0.5f},
      {"5.", 5.0, 5.0, 5.0f},
      {"1.e2", 100.0, 100.0, 100.0f},
      {"1e-3", 1e-3, 1e-3, 1e-3f},
      {"1E+2", 100.0, 100.0, 100.0f},
      {"007.5e-1", 0.75, 0.75, 0.75f},
      {"-1e-1", -0.1, -0.1, -0.1f},
      {"0.30000000000000004", 0.30000000000000004, 0.30000000000000004, 0.3f},
      // Rounded once to a float: not by way of the nearest double.
      {"1.00000005960464477550", 1.0000000596046448, 1.0000000596046448, 1.0000001f},
      // Infinities and NaN in any case, with a sign.
      {"inf", kInf, kInf, kInfF},
      {"-Infinity", -kInf, -kInf, -kInfF},
      {"+INF", kInf, kInf, kInfF},
      {"NaN", nan, nan, nanf},
      {"-nan", -nan, -nan, -nanf},
      // Beyond the range: rounded or refused; a float's range is smaller.
      {"1e400", kInf, std::nullopt, kInfF},
      {"-1e400", -kInf, std::nullopt, -kInfF},
      {"1e-400", 0.0, std::nullopt, 0.0f},
      {"-1e-400", -0.0, std::nullopt, -0.0f},
      {"1e99999999999999999999", kInf, std::nullopt, kInfF},
      {"0.000001e-99999999999999999999", 0.0, std::nullopt, 0.0f},
      {"1797693134862315807e290", 1.7976931348623157e308, 1.7976931348623157e308, kInfF},
      {"1797693134862315808e290", kInf, std::nullopt, kInfF},
      {"1e40", 1e40, 1e40, kInfF},
      {"1e-50", 1e-50, 1e-50, 0.0f},
      {"2e-324", 0.0, std::nullopt, 0.0f},
      {"3e-324", 4.9406564584124654e-324, 4.9406564584124654e-324, 0.0f},
      {"0e99999", 0.0, 0.0, 0.0f},
      // Not numbers.
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt, std::nullopt},
      {"e5", std::nullopt, std::nullopt, std::nullopt},
      {"1e", std::nullopt, std::nullopt, std::nullopt},
      {"1e+", std::nullopt, std::nullopt, std::nullopt},
      {"1.2.3", std::nullopt, std::nullopt, std::nullopt},
      {"1_0", std::nullopt, std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt, std::nullopt},
      {"-+1", std::nullopt, std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt, std::nullopt},
      {"1e5x", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"in", std::nullopt, std::nullopt, std::nullopt},
      {"infinit", std::nullopt, std::nullopt, std::nullopt},
      {"infinityx", std::nullopt, std::nullopt, std::nullopt},
      {"nan(1)", std::nullopt, std::nullopt, std::nullopt},
      {"-nan()", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string shown = testing::PrintToString(std::string(c.text));
    EXPECT_TRUE(same_number(parse_decimal_double(c.text), c.rounded)) << shown;
    EXPECT_TRUE(same_number(parse_decimal_double(c.text, OutOfRange::kRefuse), c.refused)) << shown;
    EXPECT_TRUE(same_number(parse_decimal_float(c.text), c.as_float)) << shown;
  }
  EXPECT_EQ(parse_decimal_float("1e40", OutOfRange::kRefuse), std::nullopt);
}

}  // namespace
}  // namespace quorvane
