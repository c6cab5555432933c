/*
 * Pins the exact text of the three report helpers at their boundaries: the unit switches in
 * size_text, cuts inside multi-byte characters in cut_at_bytes, and dates around the epoch, beyond
 * four-digit years and at the int64 extremes in utc_time_text.
 */
#include "cli/commands/report_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quorvane::cli {
namespace {

TEST(ReportTextTest, SizeText) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1048575, "1024.0 KiB"},  // just below 1024 KiB before rounding
      {1048576, "1.0 MiB"},
      {1536ull * 1024 * 1024, "1.5 GiB"},
      {1024ull * 1024 * 1024 * 1024, "1024.0 GiB"},  // stops at GiB
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(ReportTextTest, CutAtBytesStopsAtCharacterBoundaries) {
  EXPECT_EQ(cut_at_bytes("short", 50), "short");
  EXPECT_EQ(cut_at_bytes("abcdef", 3), "abc");
  // "é" is two bytes: a cut in its middle drops it whole.
  EXPECT_EQ(cut_at_bytes("abé", 3), "ab");
  EXPECT_EQ(cut_at_bytes("abé", 4), "abé");
  // "缓" is three bytes.
  EXPECT_EQ(cut_at_bytes("a缓b", 2), "a");
  EXPECT_EQ(cut_at_bytes("a缓b", 3), "a");
  EXPECT_EQ(cut_at_bytes("a缓b", 4), "a缓");
  // A zero limit on an empty text returns at the size check, before any byte is indexed.
  EXPECT_EQ(cut_at_bytes("", 0), "");
}

TEST(ReportTextTest, UtcTimeText) {
  EXPECT_EQ(utc_time_text(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(utc_time_text(1741944600), "2025-03-14 09:30:00 UTC");
  EXPECT_EQ(utc_time_text(-1), "1969-12-31 23:59:59 UTC");
  EXPECT_EQ(utc_time_text(253402300800), "+10000-01-01 00:00:00 UTC");
  EXPECT_EQ(utc_time_text(-62198755200), "-0001-01-01 00:00:00 UTC");
  // Both int64 extremes give day counts past the range guard, so the raw number is printed instead
  // of a date.
  EXPECT_EQ(utc_time_text(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(utc_time_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

}  // namespace
}  // namespace quorvane::cli
