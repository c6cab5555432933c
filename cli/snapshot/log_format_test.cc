/*
 * Checks commit dates at both ends of the four-digit-year range and past it, and checks that the
 * report and both log forms show signed deltas with zero as "+0".
 */
#include "cli/snapshot/log_format.h"

#include <gtest/gtest.h>

namespace quorvane::snapshot {
namespace {

TEST(LogFormatTest, DatesInUtcToTheMinute) {
  // The 30 seconds past 09:07 are cut off, not rounded up to 09:08.
  EXPECT_EQ(format_commit_date(1'767'604'050), "2026-01-05 09:07");  // 09:07:30
  EXPECT_EQ(format_commit_date(0), "1970-01-01 00:00");
  EXPECT_EQ(format_commit_date(253'402'300'799), "9999-12-31 23:59");
  // This is the first second of year 10000, so the date falls back to the bare number of seconds.
  EXPECT_EQ(format_commit_date(253'402'300'800), "253402300800");
  EXPECT_EQ(format_commit_date(UINT64_MAX), "18446744073709551615");
}

TEST(LogFormatTest, EntriesAndReportShowSignedDeltas) {
  CommitMeta m;
  m.hash = std::string(64, 'a');
  m.message = "tidy up";
  m.agent_id = "bot";
  m.created_at = 1'767'604'050;
  m.counts = {.edges = 3, .meta_edges = 0, .chunks = 5};
  const Counts parent = {.edges = 5, .meta_edges = 0, .chunks = 1};
  // The deltas trace as edges 3 - 5 = -2, meta_edges 0 - 0 = +0 and chunks 5 - 1 = +4.
  const CountDeltas d = count_deltas(m.counts, &parent);
  EXPECT_EQ(format_commit_report(m, d), "commit aaaaaaaa — tidy up  (Δ edges -2, meta_edges +0, chunks +4)\n");
  EXPECT_EQ(format_log_entry(m.hash, m, d, true), "aaaaaaaa 2026-01-05 09:07  tidy up\n");
  // With no parent, the deltas are the counts themselves: +3, +0, +5.
  EXPECT_EQ(format_log_entry(m.hash, m, count_deltas(m.counts, nullptr), false),
            "commit aaaaaaaa (tidy up)\n"
            "  Author: agent <bot>\n"
            "  Date:   2026-01-05 09:07\n"
            "  Δ edges +3, meta_edges +0, chunks +5\n"
            "\n");
}

}  // namespace
}  // namespace quorvane::snapshot
