// Snapshot record lines and content-derived chunk ids.
#include "cli/snapshot/records.h"

#include <gtest/gtest.h>

#include <limits>

#include "cli/snapshot/chunk_id.h"
#include "cli/snapshot/snapshot_test_util.h"

namespace quorvane::snapshot {
namespace {

// The empty text yields the hash's starting value itself. chunk_id_from_hash writes "imp" followed
// by 16 lowercase hex digits, zero-padded: 0x1 becomes fifteen zeros and a 1.
TEST(ChunkIdTest, FnvOfTheTextBytes) {
  EXPECT_EQ(export_chunk_id("abc"), "impe71fa2190541574b");
  EXPECT_EQ(export_chunk_id(""), "impcbf29ce484222325");
  EXPECT_EQ(chunk_id_from_hash(0x1), "imp0000000000000001");
  // Non-ASCII text hashes its UTF-8 bytes.
  EXPECT_EQ(export_chunk_id("é"), chunk_id_from_hash((((0xcbf29ce484222325ULL ^ 0xC3) * 0x100000001b3ULL) ^ 0xA9) *
                                                     0x100000001b3ULL));
}

// One line of each kind, once with every optional value present and once
// with every one absent: the key orders and value forms as a golden file.
TEST(RecordLinesTest, KeyOrdersAndValuesMatchGoldenFile) {
  // Lines are joined with "\n" here because rendered records carry no line end.
  std::string lines;
  auto add = [&](const std::string& line) { lines += line + "\n"; };
  add(render_record(HeaderRecord{.exported_at = 1'700'000'000}));
  // Chunk lines get a negative timestamp and text made of control bytes, to show both are written
  // as given and escaped.
  add(render_record(ChunkRecord{.created_at = -5, .id = "imp00000000000000aa", .text = test::kControlText}));
  add(render_record(EdgeRecord{.confidence = 0.85,
                               .discovered_at = 1001,
                               .discovered_by = "reasoning",
                               .event_time = 1000,
                               .from_id = "imp0000000000000001",
                               .outcome_polarity = "positive",
                               .relation = "caused",
                               .task_tag = "alpha",
                               .to_id = "imp0000000000000002",
                               .valid_to = 2000}));
  // All optional fields are left unset to show them as null. The empty discovered_by stays an
  // empty string, not null.
  add(render_record(EdgeRecord{.confidence = 1.0,
                               .discovered_at = 0,
                               .discovered_by = "",
                               .event_time = -1,
                               .from_id = "a",
                               .relation = "enabled",
                               .to_id = "b"}));
  add(render_record(MetaEdgeRecord{.confidence = 0.6,
                                   .confounded = true,
                                   .discovered_at = 1100,
                                   .from_id = "imp0000000000000001",
                                   .pattern = "p1",
                                   .relation = "similar_to",
                                   .simpson = false,
                                   .strata = R"(["a","b"])",
                                   .strata_count = 2,
                                   .to_id = "imp0000000000000003",
                                   .valid_from = 1090,
                                   .valid_to = 1200}));
  // A NaN confidence with every optional value absent: records.h states a non-finite confidence is
  // written null.
  add(render_record(MetaEdgeRecord{.confidence = std::numeric_limits<double>::quiet_NaN(),
                                   .discovered_at = 1,
                                   .from_id = "a",
                                   .relation = "refines",
                                   .to_id = "b"}));
  test::expect_golden(lines, "records.golden.jsonl");
}

// Fact lines: keys in byte order (created_at after confidence, valid_to
// before value), every key present, a closed and a live fact.
TEST(RecordLinesTest, FactLinesMatchGoldenFile) {
  std::string lines;
  auto add = [&](const std::string& line) { lines += line + "\n"; };
  // A closed fact with valid_to set, and a value containing quotes that must be escaped.
  add(render_record(FactRecord{.confidence = 0.8,
                               .created_at = 1'700'000'000,
                               .key = "editor",
                               .scope = "user",
                               .source = "agent",
                               .updated_at = 1'700'000'100,
                               .valid_to = 1'700'000'200,
                               .value = test::kQuotedText}));
  // A live fact: valid_to becomes null, the empty key stays an empty string, and the non-ASCII
  // value passes through unescaped.
  add(render_record(FactRecord{.confidence = 1.0,
                               .created_at = 0,
                               .key = "",
                               .scope = "project:quorvane",
                               .source = "distill",
                               .updated_at = 0,
                               .value = "控制 😀"}));
  test::expect_golden(lines, "fact_records.golden.jsonl");
}

}  // namespace
}  // namespace quorvane::snapshot
