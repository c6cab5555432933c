/*
 * Tests the recall audit: the exact text of both JSON columns, the row one recall writes, the
 * prune on the hundredth write, a failed write that is counted and logged without moving the
 * counter, and the flush of buffered access counts. The fixture pins the clock at kNow and resets
 * the process-wide write counter before each test.
 */
#include "core/retrieval/recall_audit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/observability/metrics.h"
#include "core/store/audit.h"
#include "core/store/store.h"
#include "core/util/clock.h"
#include "core/util/log.h"
#include "tests/support/fixed_now.h"
#include "tests/support/log_capture.h"
#include "tests/support/store_fixture.h"

namespace quorvane::retrieval {
namespace {

using test::exec_sql;
using test::query_one;

// The fixed clock; created_at and the prune cutoff are both derived from it.
constexpr std::int64_t kNow = 1'718'625'600;

class RecallAudit : public ::testing::Test {
 protected:
  void SetUp() override {
    now_.emplace(kNow);
    // The counter is shared by the whole process, so writes from earlier tests would otherwise
    // shift when the prune fires.
    set_recall_audit_writes_for_testing(0);
  }

  std::int64_t rows() { return std::stoll(query_one(store_, "SELECT COUNT(*) FROM recall_audit")); }
  void write(const UnifiedRecall& r = {}, std::string_view query = "q") {
    write_recall_audit(store_, r, query, std::nullopt, "core", 1.5);
  }

  store::CausalStore store_ = *store::CausalStore::open_in_memory();
  std::optional<test::FixedNow> now_;
};

TEST(RecallAuditJson, Columns) {
  struct Case {
    const char* name;
    UnifiedRecall recall;
    const char* seeds;
    const char* results;
  };
  UnifiedRecall empty;
  UnifiedRecall seeded;
  // Each seed source appears in the JSON under its stored name: bm25, semantic and semantic-chunk.
  seeded.seeds = {{"d17", kSeedBm25}, {"fact:3", kSeedSemantic}, {"x", kSeedSemanticChunk}};
  UnifiedRecall mixed;
  // These are inserted out of key order. The results come back sorted by key in byte order, so
  // causal:10 comes before causal:12, which comes before causal:9.
  mixed.explain = {{"fact:3", "[seed]"},
                   {"causal:12", "[spread hop=2]"},
                   {"causal:9", "[spread hop=1 via caused←\"cache → redis\"]"},
                   {"causal:10", "[seed]"}};
  UnifiedRecall bad_utf8;
  // Bytes that are not valid UTF-8 make both columns fall back to "[]".
  bad_utf8.seeds = {{"d\xff", kSeedBm25}};
  bad_utf8.explain = {{"fact:1", "[spread hop=1 via fact←\"\xc3\"]"}};
  const std::vector<Case> cases = {
      {"nothing", empty, "[]", "[]"},
      {"seeds in order, id before source, no blanks", seeded,
       R"([{"id":"d17","source":"bm25"},{"id":"fact:3","source":"semantic"},{"id":"x","source":"semantic-chunk"}])",
       "[]"},
      {"results by key in byte order, explain before key", mixed, "[]",
       R"([{"explain":"[seed]","key":"causal:10"},{"explain":"[spread hop=2]","key":"causal:12"},)"
       R"({"explain":"[spread hop=1 via caused←\"cache → redis\"]","key":"causal:9"},)"
       R"({"explain":"[seed]","key":"fact:3"}])"},
      {"texts that are not UTF-8 cannot be encoded", bad_utf8, "[]", "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recall_seeds_json(c.recall), c.seeds) << c.name;
    EXPECT_EQ(recall_results_json(c.recall), c.results) << c.name;
  }
}

TEST_F(RecallAudit, OneRowPerRecall) {
  UnifiedRecall r;
  r.mode = kModeSpread;
  r.seeds = {{"d1", kSeedBm25}, {"fact:3", kSeedSemantic}};
  // One fact and one edge are the results; the row's result_count is checked to be 2 below.
  r.facts.push_back({1, store::AgentFact{.id = 3}});
  r.edges.push_back({2, store::CausalEdge{.id = 12}});
  r.explain = {{"fact:3", "[seed]"}, {"causal:12", "[spread hop=1]"}};
  r.activated_nodes = 7;
  r.max_hop = 1;
  write_recall_audit(store_, r, "why did it break", std::string("deploy"), "mcp-stdio", 2.25);
  auto got = store_.recall_audit_rows(10);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  const store::RecallAuditRow& row = got->front();
  EXPECT_EQ(row.created_at, kNow);
  EXPECT_EQ(row.query, "why did it break");
  EXPECT_EQ(row.task_tag, "deploy");
  EXPECT_EQ(row.server, "mcp-stdio");
  EXPECT_EQ(row.mode, "spread");
  EXPECT_EQ(row.activated_nodes, 7);
  EXPECT_EQ(row.max_hop, 1);
  EXPECT_EQ(row.latency_ms, 2.25);
  EXPECT_EQ(row.result_count, 2);
  EXPECT_EQ(query_one(store_, "SELECT seeds_json FROM recall_audit"),
            R"([{"id":"d1","source":"bm25"},{"id":"fact:3","source":"semantic"}])");
  EXPECT_EQ(query_one(store_, "SELECT results_json FROM recall_audit"),
            R"([{"explain":"[spread hop=1]","key":"causal:12"},{"explain":"[seed]","key":"fact:3"}])");
  // typeof tells stored text apart from SQL NULL, which comparing the read value alone could not
  // do.
  EXPECT_EQ(query_one(store_, "SELECT typeof(task_tag) FROM recall_audit"), "text");
  write();
  EXPECT_EQ(query_one(store_, "SELECT typeof(task_tag) FROM recall_audit ORDER BY id DESC LIMIT 1"), "null");
}

TEST_F(RecallAudit, TheHundredthWritePrunesByAgeThenByCount) {
  // A row at the cutoff must stay and a row one second older must go, so the age bound is
  // exclusive.
  const std::int64_t cutoff = kNow - RECALL_AUDIT_MAX_AGE_SECS;
  exec_sql(store_, fmt::format("INSERT INTO recall_audit (created_at, query, server, mode, seeds_json, "
                               "activated_nodes, max_hop, results_json, latency_ms, result_count) VALUES "
                               "({}, 'at cutoff', 'core', 'bm25', '[]', 0, 0, '[]', 0, 0), "
                               "({}, 'one second older', 'core', 'bm25', '[]', 0, 0, '[]', 0, 0)",
                               cutoff, cutoff - 1));
  // Starting at 97 reaches the hundredth write in three calls instead of a hundred.
  set_recall_audit_writes_for_testing(97);
  write();  // the 98th
  write();  // the 99th: no prune yet
  EXPECT_EQ(recall_audit_writes_since_prune(), 99u);
  EXPECT_EQ(rows(), 4);
  write();  // the 100th
  EXPECT_EQ(recall_audit_writes_since_prune(), 0u);
  // The hundredth write added a fifth row, and the prune removed the one row older than the
  // cutoff, leaving 4.
  EXPECT_EQ(rows(), 4);
  EXPECT_EQ(query_one(store_, "SELECT COUNT(*) FROM recall_audit WHERE query = 'one second older'"), "0");
  EXPECT_EQ(query_one(store_, "SELECT COUNT(*) FROM recall_audit WHERE query = 'at cutoff'"), "1");

  // Past 10,000 rows the oldest ids go, at the next hundredth write.
  exec_sql(store_,
           fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10050) "
                       "INSERT INTO recall_audit (created_at, query, server, mode, seeds_json, activated_nodes, "
                       "max_hop, results_json, latency_ms, result_count) "
                       "SELECT {}, 'filler', 'core', 'bm25', '[]', 0, 0, '[]', 0, 0 FROM n",
                       kNow));
  // This is the highest filler id. The count prune drops the lowest ids first, so this row must
  // survive.
  const std::string newest_filler = query_one(store_, "SELECT MAX(id) FROM recall_audit");
  for (int i = 0; i < 99; ++i) write();
  // The counter runs from 1 to 99, below the period, so nothing is pruned: 10,050 filler rows + 4
  // + 99 writes = 10,153.
  EXPECT_EQ(rows(), 10'050 + 4 + 99);
  write();
  // The hundredth write makes 10,154 rows. Keeping the newest 10,000 drops the 154 lowest ids, and
  // "at cutoff" is among them. Every filler row is at kNow, so the age prune removes none.
  EXPECT_EQ(rows(), RECALL_AUDIT_MAX_ROWS);
  EXPECT_EQ(query_one(store_, "SELECT COUNT(*) FROM recall_audit WHERE query = 'at cutoff'"), "0");
  EXPECT_EQ(query_one(store_, "SELECT COUNT(*) FROM recall_audit WHERE id = " + newest_filler), "1");
}

TEST_F(RecallAudit, AFailedWriteIsCountedAndLoggedAndPacesNothing) {
  // The events are copied out before the capture ends, so only what this write logged is checked.
  std::optional<test::LogCapture> log(std::in_place);
  const std::uint64_t errors_before = metrics::metrics().snapshot().recall_audit_errors_total;
  // With the table gone, the insert fails with the database's "no such table" error, which the log
  // message must carry.
  exec_sql(store_, "DROP TABLE recall_audit");
  // At 99 a success would prune and reset the counter to 0; staying at 99 shows that a failure
  // leaves it untouched.
  set_recall_audit_writes_for_testing(99);
  write();
  const std::vector<log::CapturedEvent> events = log->events();
  log.reset();
  EXPECT_EQ(metrics::metrics().snapshot().recall_audit_errors_total, errors_before + 1);
  EXPECT_EQ(recall_audit_writes_since_prune(), 99u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::kWarn);
  EXPECT_EQ(events[0].target, "quorvane::memory::ops");
  EXPECT_EQ(events[0].message, "recall audit write failed (recall unaffected): no such table: recall_audit");
}

// The audit write is a checkout: it raises the access counts buffered so
// far, in the commit of its own row. A row that cannot be written takes the
// counts with it no more than a checkout would.
TEST_F(RecallAudit, TheWriteRaisesTheBufferedAccessCounts) {
  // Foreign key checks are off only around this insert, so the two edges need no other rows.
  exec_sql(store_, "PRAGMA foreign_keys=OFF; INSERT INTO causal_edges (id, from_id, to_id, relation, event_time, "
                   "discovered_at) VALUES (7, 'a', 'b', 'caused', 1, 1), (8, 'b', 'c', 'caused', 1, 1); "
                   "PRAGMA foreign_keys=ON;");
  // Read without a checkout's own flush.
  auto counts = [&] {
    auto c = store_.read_conn();
    return std::to_string(*c->get().query_int64("SELECT access_count FROM causal_edges WHERE id = 7")) + "," +
           std::to_string(*c->get().query_int64("SELECT access_count FROM causal_edges WHERE id = 8"));
  };
  const std::vector<std::int64_t> both = {7, 8};
  // The counts are only buffered here, not yet in the table; the audit write must flush them.
  store_.record_access(both);
  write();
  EXPECT_EQ(counts(), "1,1");
  EXPECT_EQ(rows(), 1);
  { auto c = store_.conn(); }  // nothing left for a checkout to write
  EXPECT_EQ(counts(), "1,1");

  exec_sql(store_, "DROP TABLE recall_audit");
  const std::vector<std::int64_t> one = {8};
  store_.record_access(one);
  write();
  // The audit insert fails because its table is gone, yet edge 8's count still rises to 2, just as
  // a plain checkout would flush it.
  EXPECT_EQ(counts(), "1,2");
}

}  // namespace
}  // namespace quorvane::retrieval
