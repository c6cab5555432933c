/*
 * Pins the printed forms of the report number helpers: exact binary halves round to even, signs
 * are forced where asked, and a rate over a zero denominator is zero.
 */
#include "cli/evals/report_numbers.h"

#include <gtest/gtest.h>

namespace quorvane::cli::evals {
namespace {

TEST(ReportNumbersTest, WholeNumbersRoundHalvesToEven) {
  EXPECT_EQ(format_whole(2.5), "2");
  EXPECT_EQ(format_whole(3.5), "4");
  EXPECT_EQ(format_whole(0.5), "0");
  // A value just above the half rounds up, which shows that only exact halves go to the even
  // neighbour.
  EXPECT_EQ(format_whole(2.5000001), "3");
  EXPECT_EQ(format_whole(0.0), "0");
  EXPECT_EQ(format_whole(1e20), "100000000000000000000");
  EXPECT_EQ(format_one_decimal(0.0), "0.0");
  EXPECT_EQ(format_one_decimal(8.0 / 3.0), "2.7");
  EXPECT_EQ(format_one_decimal(0.25), "0.2");  // exactly half: to even
  EXPECT_EQ(format_signed_whole(0.0), "+0");
  EXPECT_EQ(format_signed_whole(12.0), "+12");
  EXPECT_EQ(format_signed_whole(-5.0), "-5");
}

TEST(ReportNumbersTest, RatesWithZeroDenominatorAreZero) {
  EXPECT_EQ(format_rate(0, 0), "0");
  EXPECT_EQ(format_rate(5, 0), "0");
  EXPECT_EQ(rate_fraction(3, 0), 0.0);
  EXPECT_EQ(format_rate(1, 8), "12");  // 12.5, to even
  EXPECT_EQ(format_rate(3, 8), "38");  // 37.5, to even
  // 2/3 is 66.67%, which rounds normally to 67.
  EXPECT_EQ(format_rate(2, 3), "67");
  EXPECT_EQ(format_rate(5, 5), "100");
}

}  // namespace
}  // namespace quorvane::cli::evals
