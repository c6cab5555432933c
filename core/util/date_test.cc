/*
 * Checks utc_date at day boundaries on both sides of the epoch, for signed years outside 0..9999
 * and for seconds beyond any year. Also checks parse_ymd_days on valid and malformed dates.
 */
#include "core/util/date.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

constexpr std::int64_t kMay1 = 1714521600;  // 2024-05-01 00:00:00 UTC

TEST(UtcDate, FloorsToTheUtcDay) {
  struct {
    std::int64_t secs;
    std::optional<std::string> want;
  } cases[] = {
      {0, "1970-01-01"},
      {1'700'000'000, "2023-11-14"},
      {kMay1 + 86399, "2024-05-01"},
      {-1, "1969-12-31"},
      {-86'400, "1969-12-31"},
      {-86'401, "1969-12-30"},
      {-62'167'219'200, "0000-01-01"},
      {-62'167'219'201, "-0001-12-31"},
      {253'402'300'800, "+10000-01-01"},
      {1'000'000'000'000'000, std::nullopt},
      {-1'000'000'000'000'000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_date(c.secs), c.want) << c.secs;
}

TEST(UtcDate, ParsesYmdDays) {
  EXPECT_EQ(parse_ymd_days("2024-05-01"), kMay1 / 86400);
  EXPECT_EQ(parse_ymd_days("2024-5-1"), kMay1 / 86400);
  // A date before the epoch parses to a negative day count.
  EXPECT_EQ(parse_ymd_days("1969-12-31"), -1);
  for (const char* bad : {"2024-02-30", "last week", "2024-05-01 ", "12024-05-01", "2024-005-01", "", "2024-",
                          "2024-05-", "-2024-05-01", "2024-13-01", "2024-00-10"}) {
    // The bad inputs cover an impossible day, trailing text, a five-digit year, a three-digit
    // month, a leading sign, missing fields, and months 13 and 0.
    EXPECT_EQ(parse_ymd_days(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quorvane
