// Decimal floating-point numbers read from whole texts.
#include "core/util/parse_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace quorvane {
namespace {

// The infinities expected for "inf", for texts beyond the range under OutOfRange::kRound, and for
// "1e40" read as a float.
constexpr double kParsedInf = std::numeric_limits<double>::infinity();
constexpr float kParsedInfF = std::numeric_limits<float>::infinity();

// The same value, the sign of a zero and of a NaN included.
template <class T>
bool same_parsed_number(std::optional<T> a, std::optional<T> b) {
  // Two empty results match, and an empty one never matches a number, so a refused text is told
  // apart from any value.
  if (!a || !b) return !a && !b;
  // Checked first because == calls 0.0 and -0.0 equal, so "-0" must give a negative zero and
  // "-nan" a NaN with its sign set.
  if (std::signbit(*a) != std::signbit(*b)) return false;
  // A NaN never equals itself, so two NaNs of the same sign count as the same number.
  return std::isnan(*a) ? std::isnan(*b) : *a == *b;
}

TEST(ParseNumberTest, DecimalIntegers) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // "-0" gives plain 0, as an integer has no negative zero; the minimum exists only with "-"
  // because its magnitude is one past the maximum, which is why the unsigned "9223372036854775808"
  // is refused.
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"-42", -42},
      {"00012", 12},
      {"9223372036854775807", kMax},
      {"+9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1", std::nullopt},
      {"１", std::nullopt},  // a full-width digit
  };
  // PrintToString shows the text quoted and escaped, so a failing case with blanks or a full-width
  // digit stays readable.
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(parse_decimal_int64(text), value) << testing::PrintToString(std::string(text));
  }
}

TEST(ParseNumberTest, DecimalNumbers) {
  // The two double readings differ only for texts beyond the double's range, where kRound gives an
  // infinity or a signed zero and kRefuse gives nothing.
  struct Case {
    std::string_view text;
    std::optional<double> rounded;  // OutOfRange::kRound
    std::optional<double> refused;  // OutOfRange::kRefuse
    // "1.00000005960464477550" lies just above 1 + 2^-24, halfway between 1.0f and the next float;
    // its nearest double is that halfway point exactly, which ties to the even 1.0f, so only
    // rounding the text directly gives 1.0000001f.
    std::optional<float> as_float;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  // "1797693134862315807e290" and "...808e290" sit on either side of the point halfway between the
  // largest double and 2^1024, as 2e-324 and 3e-324 do around half the smallest subnormal;
  // "0e99999" is an exact zero, so kRefuse accepts it.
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
      {"inf", kParsedInf, kParsedInf, kParsedInfF},
      {"-Infinity", -kParsedInf, -kParsedInf, -kParsedInfF},
      {"+INF", kParsedInf, kParsedInf, kParsedInfF},
      {"NaN", nan, nan, nanf},
      {"-nan", -nan, -nan, -nanf},
      // Beyond the range: rounded or refused; a float's range is smaller.
      {"1e400", kParsedInf, std::nullopt, kParsedInfF},
      {"-1e400", -kParsedInf, std::nullopt, -kParsedInfF},
      {"1e-400", 0.0, std::nullopt, 0.0f},
      {"-1e-400", -0.0, std::nullopt, -0.0f},
      {"1e99999999999999999999", kParsedInf, std::nullopt, kParsedInfF},
      {"0.000001e-99999999999999999999", 0.0, std::nullopt, 0.0f},
      {"1797693134862315807e290", 1.7976931348623157e308, 1.7976931348623157e308, kParsedInfF},
      {"1797693134862315808e290", kParsedInf, std::nullopt, kParsedInfF},
      {"1e40", 1e40, 1e40, kParsedInfF},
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
    // The first and third calls leave out the mode, so they also check that kRound is the default.
    EXPECT_TRUE(same_parsed_number(parse_decimal_double(c.text), c.rounded)) << shown;
    EXPECT_TRUE(same_parsed_number(parse_decimal_double(c.text, OutOfRange::kRefuse), c.refused)) << shown;
    EXPECT_TRUE(same_parsed_number(parse_decimal_float(c.text), c.as_float)) << shown;
  }
  // Checked once here because Case has no field for it: 1e40 is beyond the float range (about
  // 3.4e38) but within a double's.
  EXPECT_EQ(parse_decimal_float("1e40", OutOfRange::kRefuse), std::nullopt);
}

}  // namespace
}  // namespace quorvane
