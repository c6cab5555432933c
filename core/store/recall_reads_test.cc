// The statements recall runs on every query keep the plans they were tuned
// for: each starts from its key or its bound list and looks rows up by index.
// A change of text or schema that moves one onto a walk of a large table
// shows here as a changed plan.
#include "core/store/recall_reads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/query_plans.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

// The detail lines of "EXPLAIN QUERY PLAN `sql`", joined by " | ".
std::string recall_reads_plan(Connection& conn, const std::string& sql) {
  // Column 3 of an EXPLAIN QUERY PLAN row is its detail text. Failures come back as text starting
  // 'cannot explain', so the expectation fails and shows the cause instead of stopping the test.
  auto st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!st.ok()) return "cannot explain: " + st.error().chain();
  std::string out;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return "cannot explain: " + row.error().chain();
    // A finished step returns the lines joined so far; a plan with no lines gives an empty string.
    if (!*row) return out;
    if (!out.empty()) out += " | ";
    out += st->text_view(3);
  }
}

// Each case runs one read, collects the statements it logged and compares their plans, in order,
// with the expected ones. Tagged and scoped forms expect the same plans as the plain ones, since
// their extra tests only filter rows.
TEST(RecallReadPlans, HotStatementsKeepTheirPlans) {
  test::StatementLog log;  // before the store's connections open
  // One edge from d1 to o1, tagged perf, puts rows in the tables; the inputs below name these
  // chunks, the tag and words of the chunk texts.
  CausalStore store = test::in_memory_store();
  test::insert_edge(store, {.from_id = "d1", .from_text = "switch the cache to redis", .to_id = "o1",
                            .to_text = "latency fixed", .task_tag = "perf"});
  auto pooled = store.conn();
  // Without a connection nothing below can run, so the test stops here.
  ASSERT_TRUE(pooled.ok());
  Connection& db = pooled->get();
  const std::vector<std::int64_t> ids = {1, 2};
  const std::vector<std::string> chunks = {"d1", "o1"};
  const std::vector<std::string> tokens = {"redis", "cache"};
  // none picks the plain statement text of reads with two forms; tag picks the tagged form of the
  // edge reads.
  const std::optional<std::string> none;
  const std::optional<std::string> tag = "perf";

  // The plan of edges_with_chunks_by_ids: the id list drives primary key lookups, then each end's
  // chunk is found through its unique index.
  const std::string edge_by_list =
      "SEARCH ce USING INTEGER PRIMARY KEY (rowid=?) | LIST SUBQUERY 1 | SCAN json_each VIRTUAL TABLE INDEX 1: | "
      "SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) | SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?)";
  // `what` labels failures through SCOPED_TRACE, and `run` calls the read and discards its result,
  // since only the plans are checked. edge_ends_among runs two statements, so its case lists two
  // plans.
  struct Case {
    std::string what;
    std::function<void()> run;
    std::vector<std::string> plans;  // of the statements run, in order
  } cases[] = {
      {"live facts by id", [&] { (void)live_facts_by_ids(db, ids); }, {"SEARCH f USING INDEX idx_facts_valid (valid_to=? AND rowid=?) | LIST SUBQUERY 1 | SCAN json_each VIRTUAL TABLE INDEX 1:"}},
      {"edges touching chunks", [&] { (void)live_edges_touching(db, chunks, none); }, {"MULTI-INDEX OR | INDEX 1 | LIST SUBQUERY 1 | SCAN json_each VIRTUAL TABLE INDEX 1: | SEARCH ce USING INDEX idx_causal_from (from_id=?) | INDEX 2 | LIST SUBQUERY 2 | SCAN json_each VIRTUAL TABLE INDEX 1: | SEARCH ce USING INDEX idx_causal_to (to_id=?)"}},
      {"edges touching chunks, tagged", [&] { (void)live_edges_touching(db, chunks, tag); }, {"MULTI-INDEX OR | INDEX 1 | LIST SUBQUERY 1 | SCAN json_each VIRTUAL TABLE INDEX 1: | SEARCH ce USING INDEX idx_causal_from (from_id=?) | INDEX 2 | LIST SUBQUERY 2 | SCAN json_each VIRTUAL TABLE INDEX 1: | SEARCH ce USING INDEX idx_causal_to (to_id=?)"}},
      {"edge ends among chunks", [&] { (void)edge_ends_among(db, chunks); }, {"SEARCH ce USING COVERING INDEX idx_causal_from (from_id=?) | LIST SUBQUERY 1 | SCAN json_each VIRTUAL TABLE INDEX 1:",
       "SEARCH ce USING COVERING INDEX idx_causal_to (to_id=?) | LIST SUBQUERY 1 | SCAN json_each VIRTUAL TABLE INDEX 1:"}},
      {"edge confidences", [&] { (void)live_edge_confidences(db, ids, none); }, {"SEARCH ce USING INTEGER PRIMARY KEY (rowid=?) | LIST SUBQUERY 1 | SCAN json_each VIRTUAL TABLE INDEX 1:"}},
      {"edge confidences, tagged", [&] { (void)live_edge_confidences(db, ids, tag); }, {"SEARCH ce USING INTEGER PRIMARY KEY (rowid=?) | LIST SUBQUERY 1 | SCAN json_each VIRTUAL TABLE INDEX 1:"}},
      {"edge rows by id", [&] { (void)edges_with_chunks_by_ids(db, ids); }, {edge_by_list}},
      {"edge texts", [&] { (void)edge_chunk_texts(db, 1); }, {"SEARCH ce USING INTEGER PRIMARY KEY (rowid=?) | SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) | SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?)"}},
      {"live edge ends", [&] { (void)live_edge_ends(db, ids); }, {"SEARCH causal_edges USING INTEGER PRIMARY KEY (rowid=?)"}},
      {"edges near", [&] { (void)live_edges_near(db, ids, chunks, false); }, {"MULTI-INDEX OR | INDEX 1 | LIST SUBQUERY 2 | SCAN json_each VIRTUAL TABLE INDEX 1: | SEARCH ce USING INDEX idx_causal_from (from_id=?) | INDEX 2 | LIST SUBQUERY 3 | SCAN json_each VIRTUAL TABLE INDEX 1: | SEARCH ce USING INDEX idx_causal_to (to_id=?) | LIST SUBQUERY 1 | SCAN json_each VIRTUAL TABLE INDEX 1: | LIST SUBQUERY 2 | SCAN json_each VIRTUAL TABLE INDEX 1: | LIST SUBQUERY 3 | SCAN json_each VIRTUAL TABLE INDEX 1: | SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) | SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?)"}},
      {"distilled edges near", [&] { (void)live_edges_near(db, ids, chunks, true); }, {"MULTI-INDEX OR | INDEX 1 | LIST SUBQUERY 2 | SCAN json_each VIRTUAL TABLE INDEX 1: | SEARCH ce USING INDEX idx_causal_from (from_id=?) | INDEX 2 | LIST SUBQUERY 3 | SCAN json_each VIRTUAL TABLE INDEX 1: | SEARCH ce USING INDEX idx_causal_to (to_id=?) | LIST SUBQUERY 1 | SCAN json_each VIRTUAL TABLE INDEX 1: | LIST SUBQUERY 2 | SCAN json_each VIRTUAL TABLE INDEX 1: | LIST SUBQUERY 3 | SCAN json_each VIRTUAL TABLE INDEX 1: | SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) | SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?)"}},
      {"token ids", [&] {
         // A fresh buffer on each run, as the read only appends to it.
         TokenChunkIds out;
         (void)read_token_chunk_ids(db, tokens, out);
       }, {"SEARCH bm25_index USING COVERING INDEX sqlite_autoindex_bm25_index_1 (token=?)"}},
      {"token row count", [&] { (void)token_row_count(db, "redis", 10); }, {"CO-ROUTINE (subquery-1) | SEARCH bm25_index USING COVERING INDEX sqlite_autoindex_bm25_index_1 (token=?) | SCAN (subquery-1)"}},
      {"index id check", [&] { (void)check_index_id(db, "d1", "redis", none); }, {"CO-ROUTINE b | SCAN CONSTANT ROW | SCAN b | SEARCH af USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN | CORRELATED SCALAR SUBQUERY 1 | SEARCH bm25_index USING COVERING INDEX sqlite_autoindex_bm25_index_1 (token=? AND chunk_id=?)"}},
      {"index id check, scoped", [&] { (void)check_index_id(db, "fact:1", "redis", "user"); }, {"CO-ROUTINE b | SCAN CONSTANT ROW | SCAN b | SEARCH af USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN | CORRELATED SCALAR SUBQUERY 1 | SEARCH bm25_index USING COVERING INDEX sqlite_autoindex_bm25_index_1 (token=? AND chunk_id=?)"}},
      {"ids by overlap", [&] { (void)index_ids_by_overlap(db, tokens, none, 16); }, {"SEARCH b USING COVERING INDEX sqlite_autoindex_bm25_index_1 (token=?) | LIST SUBQUERY 1 | SCAN json_each VIRTUAL TABLE INDEX 1: | SEARCH af USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN | USE TEMP B-TREE FOR GROUP BY | USE TEMP B-TREE FOR ORDER BY"}},
      {"ids by overlap, scoped", [&] { (void)index_ids_by_overlap(db, tokens, "user", 16); }, {"SEARCH b USING COVERING INDEX sqlite_autoindex_bm25_index_1 (token=?) | LIST SUBQUERY 1 | SCAN json_each VIRTUAL TABLE INDEX 1: | SEARCH af USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN | USE TEMP B-TREE FOR GROUP BY | USE TEMP B-TREE FOR ORDER BY"}},
      {"one token's ids", [&] {
         // One next() steps the statement once, so the cursor's read runs like the other reads.
         auto cursor = TokenIdCursor::open(db, "redis", none);
         if (cursor.ok()) (void)cursor->next();
       }, {"SEARCH b USING COVERING INDEX sqlite_autoindex_bm25_index_1 (token=?) | SEARCH af USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN"}},
      {"one token's ids, scoped", [&] {
         // The scope 'user' binds ?2 and selects the scoped statement text.
         auto cursor = TokenIdCursor::open(db, "redis", "user");
         if (cursor.ok()) (void)cursor->next();
       }, {"SEARCH b USING COVERING INDEX sqlite_autoindex_bm25_index_1 (token=?) | SEARCH af USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case so the log holds only the statements this case runs.
    log.clear();
    c.run();
    std::vector<std::string> plans;
    // Each text the log returns is explained again on db, in log order, so the list lines up with
    // the case's expected plans.
    for (const std::string& sql : log.texts_containing("")) plans.push_back(recall_reads_plan(db, sql));
    // A mismatch reports the case name from the trace along with both plan lists.
    EXPECT_EQ(plans, c.plans);
  }
}

}  // namespace
}  // namespace quorvane::store
