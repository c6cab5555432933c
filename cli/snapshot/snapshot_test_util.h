// Helpers of the snapshot and command tests: golden files under
// tests/fixtures/snapshot, file access, and a small store with the shapes
// the record format has to carry.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.h"
#include "tests/support/files.h"
#include "tests/support/store_fixture.h"

namespace quorvane::test {

// tests/fixtures/snapshot of this source tree.
inline std::filesystem::path snapshot_fixture_dir() { return fixtures_dir() / "snapshot"; }


// Compares `actual` with a golden file byte for byte; with
// QUORVANE_UPDATE_GOLDEN set, rewrites the file instead.
inline void expect_golden(std::string_view actual, const std::string& name) {
  const auto path = snapshot_fixture_dir() / name;
  if (std::getenv("QUORVANE_UPDATE_GOLDEN") != nullptr) {
    write_file(path, actual);
    return;
  }
  EXPECT_EQ(actual, read_file(path)) << "golden file " << path;
}

// The lines of `text` without their "\n" ends.
inline std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Runs `fn` on the database file through a store that is closed again at once.
inline void change_store(const std::string& db, const std::function<void(const store::CausalStore&)>& fn) {
  auto s = store::CausalStore::open(db);
  ASSERT_TRUE(s.ok()) << s.error().chain();
  fn(*s);
}

// The commit id the main branch of the database's snapshot directory names.
inline std::string head_of(const std::string& db) { return read_file(db + ".qv/refs/heads/main"); }

// Texts with every character class the writer treats apart.
inline constexpr std::string_view kQuotedText = "latency fell \"30%\"\tp99 \\ ok\nnext line";
inline constexpr std::string_view kControlText =
    "ctl \x01\x1f\x7f \b\f\r, 控制 😀 line\xe2\x80\xa8sep / slash";
inline constexpr std::string_view kSharedText = "switch to retries → faster";
// Two texts with the same 64-bit FNV-1a hash, hence one content-derived id.
inline constexpr std::string_view kCollidingA = "bf13eaba83dea434";
inline constexpr std::string_view kCollidingB = "b3b828bb3655e2a7";

// A store of four edges (one invalidated, two chunks of one text under
// different ids, texts with quotes, controls and non-ASCII characters),
// four meta edges (one invalidated, some with null fields, a flag stored as
// 2, one whose to chunk is missing) and a chunk nobody names. Everything an
// export takes from it survives an export/import round trip.
inline void fill_fixture(const store::CausalStore& store) {
  using quorvane::test::exec_sql;
  using quorvane::test::insert_edge;
  using quorvane::test::EdgeSpec;
  insert_edge(store, {.from_id = "d1", .from_text = std::string(kSharedText), .to_id = "o1",
                      .to_text = std::string(kQuotedText), .relation = "caused", .confidence = 0.85,
                      .event_time = 1000, .task_tag = "alpha", .outcome_polarity = "positive"});
  insert_edge(store, {.from_id = "d2", .from_text = std::string(kSharedText), .to_id = "o2",
                      .to_text = std::string(kControlText), .relation = "enabled", .confidence = 1.0,
                      .event_time = 1002, .valid_to = 2000});
  insert_edge(store, {.from_id = "d3", .from_text = "disable the cron job", .to_id = "o3",
                      .to_text = "ops said password=hunter2 then Bearer abcd1234", .relation = "prevented",
                      .event_time = 1004, .task_tag = "beta", .outcome_polarity = "negative"});
  insert_edge(store, {.from_id = "d3", .from_text = "disable the cron job", .to_id = "o1",
                      .to_text = std::string(kQuotedText), .relation = "no_effect", .confidence = 1e-7,
                      .event_time = 999'999'999'999});
  exec_sql(store,
           "UPDATE chunks SET created_at = 50 WHERE id = 'd2';"
           "INSERT INTO chunks (id, text, created_at) VALUES ('x1', 'orphan chunk nobody names', 7);"
           "INSERT INTO meta_causal_edges (from_id, to_id, relation, pattern, confidence, discovered_at, valid_from,"
           " valid_to, strata_count, strata, confounded, simpson) VALUES"
           " ('d1', 'd3', 'similar_to', 'p1', 0.6, 1100, 1090, NULL, 2, '[\"a\",\"b\"]', 2, NULL),"
           " ('o1', 'o2', 'contradicts', NULL, 0.25, 1101, 1000, 1200, NULL, NULL, 0, 1),"
           " ('d2', 'o3', 'refines', NULL, 0.5, 1102, 1102, NULL, NULL, NULL, NULL, NULL),"
           " ('d1', 'gone', 'repeated', NULL, 0.5, 1103, 1103, NULL, NULL, NULL, NULL, NULL);");
}

}  // namespace quorvane::test
