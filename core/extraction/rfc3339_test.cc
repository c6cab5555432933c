/*
 * Checks parse_rfc3339_utc on accepted forms and on near-misses. Valid inputs include lower-case
 * separators, offsets, long fractions, leap seconds and extreme years, and all of them must give
 * exact UTC seconds. Each near-miss differs from a valid timestamp in one detail and must give
 * nullopt.
 */
#include "core/extraction/rfc3339.h"

#include <gtest/gtest.h>

namespace quorvane::extraction {
namespace {

TEST(Rfc3339, ParsesToUtcSeconds) {
  // Several spellings of one instant must give the same seconds, showing the offset is subtracted
  // and the fraction ignored.
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"2025-03-04T10:00:00+02:00", 1'741'075'200},  // 08:00:00 UTC
      {"2025-03-04T08:00:00Z", 1'741'075'200},
      {"2025-03-04t08:00:00z", 1'741'075'200},
      {"2025-03-04 08:00:00Z", 1'741'075'200},
      {"2025-03-04T08:00:00.999999999999Z", 1'741'075'200},  // the fraction is dropped
      {"2025-03-04T03:30:00-04:30", 1'741'075'200},
      {"2025-03-04T08:00:00+00:00", 1'741'075'200},
      {"2025-03-04T08:00:00-00:00", 1'741'075'200},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.5Z", -1},
      {"2016-12-31T23:59:60Z", 1'483'228'799},  // a leap second reads as :59
      {"2024-02-29T12:00:00Z", 1'709'208'000},
      {"0001-01-01T00:00:00Z", -62'135'596'800},
      {"9999-12-31T23:59:59Z", 253'402'300'799},
      {"2025-03-04T00:00:00+23:59", 1'741'046'400 - 86'340},
  };
  for (const auto& [text, secs] : cases) EXPECT_EQ(parse_rfc3339_utc(text), secs) << text;
}

TEST(Rfc3339, RejectsWhatIsNotOneTimestamp) {
  // Missing parts, extra text, wrong field widths, out-of-range fields, impossible dates and
  // unknown zone names are all rejected.
  const std::string_view bad[] = {
      "",
      "2025-03-04",
      "2025-03-04T08:00:00",        // no offset
      "2025-03-04T08:00Z",          // no seconds
      "2025-03-04T08:00:00.Z",      // a fraction needs a digit
      "2025-03-04T08:00:00+0200",   // the offset needs its colon
      "2025-03-04T08:00:00+02",
      "2025-03-04T08:00:00+24:00",  // offsets end at 23:59
      "2025-03-04T08:00:00+02:60",
      "2025-03-04X08:00:00Z",
      "2025-03-04T08:00:00Z ",  // nothing may follow
      " 2025-03-04T08:00:00Z",
      "2025-3-04T08:00:00Z",
      "+2025-03-04T08:00:00Z",
      "2025-02-29T08:00:00Z",  // not a leap year
      "2025-04-31T08:00:00Z",
      "2025-13-01T08:00:00Z",
      "2025-00-01T08:00:00Z",
      "2025-03-00T08:00:00Z",
      "2025-03-04T24:00:00Z",
      "2025-03-04T08:60:00Z",
      "2025-03-04T08:00:61Z",
      "2025-03-04T08:00:00UTC",
      "yesterday",
  };
  for (std::string_view text : bad) EXPECT_EQ(parse_rfc3339_utc(text), std::nullopt) << text;
}

}  // namespace
}  // namespace quorvane::extraction
