#include "core/store/graph_reads.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/store/graph_writes.h"
#include "core/store/store.h"
#include "tests/support/query_plan_lines.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

using test::EdgeSpec;
using test::insert_edge;

// A small memory with one row in each table the graph reads: a live edge
// a -> b, a closed edge b -> c, a fact, a meta edge and a co-occurrence row.
void graph_reads_fill(const CausalStore& s) {
  insert_edge(s, EdgeSpec{.from_id = "a", .from_text = "use redis", .to_id = "b", .to_text = "latency fell"});
  insert_edge(s, EdgeSpec{.from_id = "b", .from_text = "latency fell", .to_id = "c", .to_text = "pager quiet",
                          .valid_to = 2000});
  ASSERT_TRUE(s.upsert_fact("db", "postgres", "user", "agent", 0.8).ok());
  ASSERT_TRUE(s.upsert_meta_edge("a", "b", "repeated", "p", 0.7, std::nullopt, std::nullopt, std::nullopt).ok());
  const ChunkPair pair{"a", "c"};
  auto skipped = add_cooccurrences(s, std::span(&pair, 1));
  ASSERT_TRUE(skipped.ok() && *skipped == 0);
}

// The reads of a graph load, its catch-up and the link counts of a pair,
// and the graph's writes, each keep the plan they were tuned to: whole
// tables read in table order (causal edges in event-time index order, no
// sort), valid rows through the valid_to indexes, and every keyed read
// through its key.
TEST(GraphReadPlans, LoadCatchUpPairAndWriteStatementsKeepTheirPlans) {
  test::StatementLog log;  // before any connection opens
  CausalStore s = test::in_memory_store();
  graph_reads_fill(s);
  log.clear();
  {
    auto c = s.conn();
    ASSERT_TRUE(c.ok());
    auto tx = Transaction::begin(c->get());
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(read_high_water_marks(c->get()).ok());
    ASSERT_TRUE(read_graph_load_sizes(c->get()).ok());
    auto any = [](const auto&) -> Status { return {}; };
    ASSERT_TRUE(each_chunk_row(c->get(), any).ok());
    ASSERT_TRUE(each_causal_edge_row(c->get(), any).ok());
    ASSERT_TRUE(each_valid_fact_row(c->get(), any).ok());
    ASSERT_TRUE(each_live_meta_edge_row(c->get(), any).ok());
    ASSERT_TRUE(each_cooccurrence_row(c->get(), any).ok());
  }
  ASSERT_TRUE(read_graph_changes(s, 0, 0, 0).ok());
  ASSERT_TRUE(read_pair_link_rows(s, "a", "b").ok());
  const ChunkPair pair{"a", "b"};
  ASSERT_TRUE(add_cooccurrences(s, std::span(&pair, 1)).ok());
  const ChunkQValue q{"a", 0.7f};
  ASSERT_TRUE(write_chunk_q_values(s, std::span(&q, 1), 8).ok());

  auto chunk_by_key = [&](std::string alias) { return "SEARCH " + alias + " USING INDEX sqlite_autoindex_chunks_1 (id=?)"; };
  const test::PinnedPlan pins[] = {
      {"COALESCE(MAX(id), 0) FROM causal_edges", {"SEARCH causal_edges"}},
      {"COALESCE(MAX(id), 0) FROM agent_facts", {"SEARCH agent_facts"}},
      {"SUM(LENGTH(CAST(id AS BLOB)))", {"SCAN chunks"}},
      {"LENGTH(CAST(scope AS BLOB))", {"SEARCH agent_facts USING INDEX idx_facts_valid (valid_to=?)"}},
      {"SELECT COUNT(*) FROM causal_edges", {"SCAN causal_edges USING COVERING INDEX idx_causal_valid"}},
      {"SELECT id, text, created_at, q_value FROM chunks", {"SCAN chunks"}},
      {"ORDER BY event_time ASC", {"SCAN causal_edges USING INDEX idx_causal_event_time"}},
      {"SELECT id, key, value, scope, confidence FROM agent_facts",
       {"SEARCH agent_facts USING INDEX idx_facts_valid (valid_to=?)"}},
      {"SELECT from_id, to_id, confidence FROM meta_causal_edges",
       {"SEARCH meta_causal_edges USING INDEX idx_meta_valid (valid_to=?)"}},
      {"SELECT from_id, to_id, weight FROM cooccurrence_edges", {"SCAN cooccurrence_edges"}},
      // The catch-up: rows above the marks, rows closed since.
      {"WHERE ce.id > ?1",
       {"SEARCH ce USING INDEX idx_causal_valid (valid_to=? AND rowid>?)", chunk_by_key("cf"), chunk_by_key("ct")}},
      {"SELECT from_id, to_id FROM causal_edges WHERE valid_to >= ?1",
       {"SEARCH causal_edges USING INDEX idx_causal_valid (valid_to>?)"}},
      {"WHERE id > ?1 AND valid_to IS NULL", {"SEARCH agent_facts USING INDEX idx_facts_valid (valid_to=? AND rowid>?)"}},
      {"SELECT id FROM agent_facts WHERE valid_to >= ?1",
       {"SEARCH agent_facts USING COVERING INDEX idx_facts_valid (valid_to>?)"}},
      // The live rows between two chunks.
      {"SELECT relation FROM causal_edges", {"SEARCH causal_edges USING INDEX idx_causal_to (to_id=?)"}},
      {"SELECT COUNT(*) FROM meta_causal_edges", {"SEARCH meta_causal_edges USING INDEX idx_meta_to (to_id=?)"}},
      {"SELECT COUNT(*) FROM cooccurrence_edges",
       {"SEARCH cooccurrence_edges USING COVERING INDEX sqlite_autoindex_cooccurrence_edges_1 (from_id=? AND to_id=?)"}},
      {"SELECT EXISTS",
       {"SCAN CONSTANT ROW", "SCALAR SUBQUERY 1", "SEARCH causal_edges USING COVERING INDEX idx_causal_from (from_id=?)",
        "SCALAR SUBQUERY 2", "SEARCH causal_edges USING COVERING INDEX idx_causal_to (to_id=?)", "SCALAR SUBQUERY 3",
        "SEARCH causal_edges USING INDEX idx_causal_from (from_id=?)", "SCALAR SUBQUERY 4",
        "SEARCH causal_edges USING INDEX idx_causal_to (to_id=?)"}},
      // The writes.
      {"UPDATE chunks SET q_value", {"SEARCH chunks USING INDEX sqlite_autoindex_chunks_1 (id=?)"}},
  };
  auto explain = s.conn();
  ASSERT_TRUE(explain.ok());
  test::expect_pinned_plans(log, explain->get(), pins);
  // The co-occurrence upsert ran too (its plan has no table step).
  EXPECT_EQ(log.texts_containing("INSERT INTO cooccurrence_edges").size(), 1u);
}

// A visitor's error ends a load read at the row it came from and is the
// read's error; every read reaches its row's columns.
TEST(GraphReads, EachRowReadHandsOverItsColumnsAndStopsAtTheVisitorsError) {
  CausalStore s = test::in_memory_store();
  graph_reads_fill(s);
  auto c = s.conn();
  ASSERT_TRUE(c.ok());
  Connection& db = c->get();
  struct Case {
    std::string what;
    std::function<Status(Connection&, std::vector<std::string>&)> read;
    std::string first_row;
  } cases[] = {
      {"chunks",
       [](Connection& db, std::vector<std::string>& seen) {
         return each_chunk_row(db, [&](const ChunkRowView& r) -> Status {
           seen.push_back(fmt::format("{} {} {}", r.id, r.text, r.q_value));
           return Error("enough");
         });
       },
       "a use redis 0.5"},
      {"causal edges",
       [](Connection& db, std::vector<std::string>& seen) {
         return each_causal_edge_row(db, [&](const CausalEdgeRowView& r) -> Status {
           seen.push_back(fmt::format("{} {} {} {} {} {}", r.from_id, r.to_id, r.relation, r.confidence,
                                      r.valid_to.value_or(-1), r.task_tag.value_or("-")));
           return Error("enough");
         });
       },
       "a b caused 0.5 -1 -"},
      {"facts",
       [](Connection& db, std::vector<std::string>& seen) {
         return each_valid_fact_row(db, [&](const FactRowView& r) -> Status {
           seen.push_back(fmt::format("{} {} {} {} {}", r.id, r.key, r.value, r.scope, r.confidence));
           return Error("enough");
         });
       },
       "1 db postgres user 0.8"},
      {"meta edges",
       [](Connection& db, std::vector<std::string>& seen) {
         return each_live_meta_edge_row(db, [&](const LinkRowView& r) -> Status {
           seen.push_back(fmt::format("{} {} {}", r.from_id, r.to_id, r.weight));
           return Error("enough");
         });
       },
       "a b 0.7"},
      {"co-occurrences",
       [](Connection& db, std::vector<std::string>& seen) {
         return each_cooccurrence_row(db, [&](const LinkRowView& r) -> Status {
           seen.push_back(fmt::format("{} {} {}", r.from_id, r.to_id, r.weight));
           return Error("enough");
         });
       },
       "a c 0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> seen;
    const Status st = c.read(db, seen);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(std::string(st.error().what()), "enough");
    EXPECT_EQ(seen, std::vector<std::string>{c.first_row});
  }
}

}  // namespace
}  // namespace quorvane::store
