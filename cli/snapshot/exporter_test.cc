// The exporter over small stores: record order, filters, redaction, the
// chunk map and the failures that end an export.
#include "cli/snapshot/exporter.h"

#include <gtest/gtest.h>

#include "cli/snapshot/chunk_id.h"
#include "cli/snapshot/snapshot_test_util.h"
#include "core/util/clock.h"
#include "tests/support/fixed_now.h"

namespace quorvane::snapshot {
namespace {

using quorvane::test::exec_sql;

class ExporterTest : public ::testing::Test {
 protected:
  test::FixedNow now_{1'700'000'000};
  void SetUp() override {
    auto s = store::CausalStore::open_in_memory();
    ASSERT_TRUE(s.ok()) << s.error().chain();
    store_ = std::make_unique<store::CausalStore>(std::move(*s));
  }

  ExportOutput run(const ExportOptions& options) {
    auto out = export_jsonl(*store_, options);
    EXPECT_TRUE(out.ok()) << out.error().chain();
    return out.ok() ? std::move(*out) : ExportOutput{};
  }
  std::string run_error(const ExportOptions& options) {
    auto out = export_jsonl(*store_, options);
    EXPECT_FALSE(out.ok());
    return out.ok() ? "" : out.error().chain();
  }

  std::unique_ptr<store::CausalStore> store_;
};

std::string joined(const ExportOutput& out) {
  std::string text;
  for (const auto& line : out.lines) text += line + "\n";
  return text;
}

TEST_F(ExporterTest, EmptyStoreGivesTheHeaderAlone) {
  const ExportOutput out = run({});
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], R"({"exported_at":1700000000,"format_version":1,"source":"quorvane","type":"header"})");
  EXPECT_EQ(out.chunks + out.edges + out.meta_edges + out.redacted, 0u);
}

// The whole fixture as a golden file: chunk lines by id with the created_at
// of the first row met, one chunk for the shared text, escapes, 1.0 and
// 1e-7, nulls, a flag stored as 2; the orphan chunk and the meta edge whose
// chunk is missing are absent.
TEST_F(ExporterTest, FullExportOfTheFixtureMatchesGoldenFile) {
  test::fill_fixture(*store_);
  const ExportOutput out = run(ExportOptions::full_snapshot());
  EXPECT_EQ(out.chunks, 5u);
  EXPECT_EQ(out.edges, 4u);
  EXPECT_EQ(out.meta_edges, 3u);
  EXPECT_EQ(out.redacted, 0u);
  test::expect_golden(joined(out), "fixture_export.golden.jsonl");
  EXPECT_EQ(joined(out).find("orphan"), std::string::npos);
  // The shared text's created_at is d1's (edge 1, from end), not d2's 50.
  EXPECT_NE(joined(out).find(R"({"created_at":1000,"id":")" + export_chunk_id(test::kSharedText)),
            std::string::npos);
}

TEST_F(ExporterTest, UnchangedStoreExportsTheSameLinesTwice) {
  test::fill_fixture(*store_);
  const ExportOutput a = run(ExportOptions::full_snapshot());
  now_.set(1'800'000'000);
  const ExportOutput b = run(ExportOptions::full_snapshot());
  ASSERT_EQ(a.lines.size(), b.lines.size());
  EXPECT_NE(a.lines[0], b.lines[0]);
  EXPECT_TRUE(std::equal(a.lines.begin() + 1, a.lines.end(), b.lines.begin() + 1));
}

TEST_F(ExporterTest, DefaultsLeaveInvalidatedRowsOutAndRedact) {
  test::fill_fixture(*store_);
  const ExportOutput out = run({});
  EXPECT_EQ(out.edges, 3u);       // the closed "enabled" edge is gone
  EXPECT_EQ(out.meta_edges, 2u);  // so is the closed "contradicts" meta edge
  for (const auto& line : out.lines) EXPECT_EQ(line.find("\"valid_to\":1200"), std::string::npos);
  // "password=hunter2" and "Bearer abcd1234": two hits; the chunk keeps the
  // id of its stored text.
  EXPECT_EQ(out.redacted, 2u);
  const std::string stored = "ops said password=hunter2 then Bearer abcd1234";
  EXPECT_NE(joined(out).find(R"("id":")" + export_chunk_id(stored) +
                             R"(","text":"ops said [REDACTED] then Bearer [REDACTED]")"),
            std::string::npos);
}

TEST_F(ExporterTest, EdgeFiltersLeaveMetaEdgesAlone) {
  test::fill_fixture(*store_);
  ExportOptions tagged{.task_tag = "alpha", .include_invalidated = true, .redact = false};
  ExportOutput out = run(tagged);
  EXPECT_EQ(out.edges, 1u);  // edges with a NULL tag are not "alpha"
  EXPECT_EQ(out.meta_edges, 3u);
  // Meta-edge chunks are exported whatever the edge filters left out.
  EXPECT_NE(joined(out).find("disable the cron job"), std::string::npos);

  out = run({.min_confidence = 0.6, .include_invalidated = true});
  EXPECT_EQ(out.edges, 2u);  // 0.85 and 1.0
  out = run({.since = 1004, .include_invalidated = true});
  EXPECT_EQ(out.edges, 2u);  // 1004 and 999999999999
  out = run({.since = -5, .include_invalidated = true});
  EXPECT_EQ(out.edges, 4u);
  // A tag that looks like SQL is only ever a bound value.
  out = run({.task_tag = "alpha' OR '1'='1", .include_invalidated = true});
  EXPECT_EQ(out.edges, 0u);
}

TEST_F(ExporterTest, EdgesWithoutChunksOrWithNullFilterColumnsAreLeftOut) {
  test::fill_fixture(*store_);
  exec_sql(*store_,
           "PRAGMA foreign_keys=OFF;"
           "INSERT INTO causal_edges (from_id, to_id, relation, confidence, event_time, discovered_at)"
           " VALUES ('d1', 'nowhere', 'caused', 0.9, 5, 5);");
  const ExportOutput out = run(ExportOptions::full_snapshot());
  EXPECT_EQ(out.edges, 4u);
  EXPECT_EQ(out.chunks, 5u);
}

TEST_F(ExporterTest, ColumnsOfTheWrongKindFailTheWholeExport) {
  const std::pair<const char*, const char*> cases[] = {
      {"meta confidence stored as text",
       "INSERT INTO chunks VALUES ('a', 'A', 1, 0.5, NULL), ('b', 'B', 1, 0.5, NULL);"
       "INSERT INTO meta_causal_edges (from_id, to_id, relation, confidence, discovered_at)"
       " VALUES ('a', 'b', 'refines', 'high', 1);"},
      {"text stored as a blob",
       "INSERT INTO chunks VALUES ('a', x'41', 1, 0.5, NULL), ('b', 'B', 1, 0.5, NULL);"
       "INSERT INTO causal_edges (from_id, to_id, relation, confidence, event_time, discovered_at)"
       " VALUES ('a', 'b', 'caused', 0.5, 1, 1);"},
      {"text that is not UTF-8",
       "INSERT INTO chunks VALUES ('a', CAST(x'41ff' AS TEXT), 1, 0.5, NULL), ('b', 'B', 1, 0.5, NULL);"
       "INSERT INTO causal_edges (from_id, to_id, relation, confidence, event_time, discovered_at)"
       " VALUES ('a', 'b', 'caused', 0.5, 1, 1);"},
      {"created_at stored as text",
       "INSERT INTO chunks VALUES ('a', 'A', 'yesterday', 0.5, NULL), ('b', 'B', 1, 0.5, NULL);"
       "INSERT INTO causal_edges (from_id, to_id, relation, confidence, event_time, discovered_at)"
       " VALUES ('a', 'b', 'caused', 0.5, 1, 1);"},
      {"confounded stored as a real",
       "INSERT INTO chunks VALUES ('a', 'A', 1, 0.5, NULL), ('b', 'B', 1, 0.5, NULL);"
       "INSERT INTO meta_causal_edges (from_id, to_id, relation, confidence, discovered_at, confounded)"
       " VALUES ('a', 'b', 'refines', 0.5, 1, 0.5);"},
  };
  for (const auto& [what, sql] : cases) {
    SetUp();
    exec_sql(*store_, sql);
    EXPECT_FALSE(run_error(ExportOptions::full_snapshot()).empty()) << what;
  }
}

// Two different stored texts with one content-derived id would be merged
// into one chunk record, re-pointing the edges of one onto the other.
TEST_F(ExporterTest, TwoTextsWithOneContentIdFailTheExport) {
  ASSERT_EQ(export_chunk_id(test::kCollidingA), export_chunk_id(test::kCollidingB));
  quorvane::test::insert_edge(*store_, {.from_id = "a", .from_text = std::string(test::kCollidingA),
                                           .to_id = "o", .to_text = "outcome"});
  const ExportOutput one = run(ExportOptions::full_snapshot());
  EXPECT_EQ(one.edges, 1u);
  quorvane::test::insert_edge(*store_, {.from_id = "b", .from_text = std::string(test::kCollidingB),
                                           .to_id = "o", .to_text = "outcome"});
  EXPECT_EQ(run_error(ExportOptions::full_snapshot()),
            "two different chunk texts share the content id " + export_chunk_id(test::kCollidingA) +
                "; the export cannot tell them apart");
}

// Facts come after the meta edges, ordered by key, value and scope whatever
// order they were stored in; retired ones only with include_invalidated;
// values are redacted like chunk texts, keys are not.
TEST_F(ExporterTest, FactLinesFollowTheMetaEdgesInKeyOrder) {
  test::fill_fixture(*store_);
  exec_sql(*store_,
           "INSERT INTO agent_facts (key, value, scope, source, confidence, created_at, updated_at, valid_to) VALUES"
           " ('editor', 'vim', 'user', 'agent', 0.9, 10, 20, 30),"
           " ('deploy', 'password=hunter2', 'project:x', 'distill', 1, 11, 11, NULL),"
           " ('editor', 'helix', 'user', 'agent', 0.8, 12, 13, NULL),"
           " ('editor', 'helix', 'agent', 'agent', 0.25, 14, 14, NULL);");
  const std::string deploy =
      R"({"confidence":1.0,"created_at":11,"key":"deploy","scope":"project:x","source":"distill","type":"fact",)"
      R"("updated_at":11,"valid_to":null,"value":"password=hunter2"})";
  const std::string helix_agent =
      R"({"confidence":0.25,"created_at":14,"key":"editor","scope":"agent","source":"agent","type":"fact",)"
      R"("updated_at":14,"valid_to":null,"value":"helix"})";
  const std::string helix_user =
      R"({"confidence":0.8,"created_at":12,"key":"editor","scope":"user","source":"agent","type":"fact",)"
      R"("updated_at":13,"valid_to":null,"value":"helix"})";
  const std::string vim =
      R"({"confidence":0.9,"created_at":10,"key":"editor","scope":"user","source":"agent","type":"fact",)"
      R"("updated_at":20,"valid_to":30,"value":"vim"})";

  ExportOutput out = run(ExportOptions::full_snapshot());
  ASSERT_EQ(out.lines.size(), 1u + 5 + 4 + 3 + 4);
  EXPECT_EQ(out.facts, 4u);
  EXPECT_EQ(std::vector<std::string>(out.lines.end() - 4, out.lines.end()),
            (std::vector<std::string>{deploy, helix_agent, helix_user, vim}));
  EXPECT_NE(out.lines[out.lines.size() - 5].find(R"("type":"meta_edge")"), std::string::npos);

  out = run({});
  EXPECT_EQ(out.facts, 3u);
  EXPECT_EQ(out.lines.back(),
            R"({"confidence":0.8,"created_at":12,"key":"editor","scope":"user","source":"agent","type":"fact",)"
            R"("updated_at":13,"valid_to":null,"value":"helix"})");
  EXPECT_EQ(out.lines[out.lines.size() - 3],
            R"({"confidence":1.0,"created_at":11,"key":"deploy","scope":"project:x","source":"distill",)"
            R"("type":"fact","updated_at":11,"valid_to":null,"value":"[REDACTED]"})");
  // Two chunk texts of the fixture and the fact value.
  EXPECT_EQ(out.redacted, 3u);
}

TEST_F(ExporterTest, FactColumnsOfTheWrongKindFailTheExport) {
  const std::pair<const char*, const char*> cases[] = {
      {"value stored as a blob",
       "INSERT INTO agent_facts (key, value, scope, created_at, updated_at) VALUES ('k', x'41', 'user', 1, 1)"},
      {"updated_at stored as text",
       "INSERT INTO agent_facts (key, value, scope, created_at, updated_at) VALUES ('k', 'v', 'user', 1, 'now')"},
  };
  for (const auto& [what, sql] : cases) {
    SetUp();
    exec_sql(*store_, sql);
    EXPECT_FALSE(run_error(ExportOptions::full_snapshot()).empty()) << what;
  }
}

}  // namespace
}  // namespace quorvane::snapshot
