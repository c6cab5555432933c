#include "core/store/memory_reads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/store/memory_writes.h"
#include "core/store/store.h"
#include "tests/support/query_plan_lines.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

using test::EdgeSpec;
using test::insert_edge;

// A chain d1 -> o1 -> o2 -> o3 of certain edges, and a meta edge d1 -> o1.
// Returns the edge ids in order.
std::vector<std::int64_t> memory_reads_chain(const CausalStore& s) {
  std::vector<std::int64_t> ids;
  const char* texts[] = {"switch the cache to redis", "latency fell", "checkout got faster", "sales went up"};
  const char* keys[] = {"d1", "o1", "o2", "o3"};
  for (int i = 0; i < 3; ++i) {
    ids.push_back(insert_edge(s, EdgeSpec{.from_id = keys[i], .from_text = texts[i], .to_id = keys[i + 1],
                                          .to_text = texts[i + 1], .confidence = 0.9,
                                          .event_time = 1000 + i}));
  }
  EXPECT_TRUE(s.upsert_meta_edge("d1", "o1", "repeated", "p", 0.7, std::nullopt, std::nullopt, std::nullopt).ok());
  return ids;
}

const std::string kMemoryChunkByKey = "USING INDEX sqlite_autoindex_chunks_1 (id=?)";

// The statements of traces, lessons, interventions and invalidation keep
// their plans: bound lists drive their lookups, edges are reached through
// their endpoint and id indexes, and the chain walks step from node to node
// through the endpoint indexes.
TEST(MemoryReadPlans, ChainEdgeAndInvalidationStatementsKeepTheirPlans) {
  test::StatementLog log;  // before any connection opens
  CausalStore s = test::in_memory_store();
  const std::vector<std::int64_t> ids = memory_reads_chain(s);
  log.clear();
  {
    auto c = s.conn();
    ASSERT_TRUE(c.ok());
    Connection& db = c->get();
    const std::vector<std::string> chunks = {"d1", "o1"};
    ASSERT_TRUE(edges_by_ids(db, ids).ok());
    ASSERT_TRUE(live_edges_touching(db, ids, chunks).ok());
    ASSERT_TRUE(live_edges_into(db, "sales", 5).ok());
    ASSERT_TRUE(meta_edge_with_texts(db, 1).ok());
    ASSERT_TRUE(chunk_text_by_id(db, "d1").ok());
    ASSERT_TRUE(backward_chain_paths(db, "sales", 0.3, 3).ok());
    ASSERT_TRUE(forward_chain_paths_from(db, std::vector<std::string>{"d1"}, 0.3, 3).ok());
    ASSERT_TRUE(forward_chain_paths_from(db, std::vector<std::string>(501, "d1"), 0.3, 3).ok());
    ASSERT_TRUE(forward_chain_paths_matching(db, "redis", 0.3, 3).ok());
  }
  ASSERT_TRUE(mark_edge_superseded(s, ids[0], ids[1]).ok());

  auto key = [](std::string alias) { return "SEARCH " + alias + " " + kMemoryChunkByKey; };
  // Both walks' recursive step: the path so far, the next edge by the
  // shared node, the cycle guard over the path.
  auto recursive_step = [](std::string index, std::string column, std::string guard) {
    return std::vector<std::string>{"RECURSIVE STEP",
                                    "SCAN ch",
                                    "SEARCH ce2 USING INDEX " + index + " (" + column + "=?)",
                                    "CORRELATED SCALAR SUBQUERY " + guard,
                                    "SCAN p VIRTUAL TABLE INDEX 1:",
                                    "SCAN chain",
                                    "USE TEMP B-TREE FOR ORDER BY"};
  };
  auto walk = [&](std::vector<std::string> setup, std::vector<std::string> step) {
    std::vector<std::string> plan = {"CO-ROUTINE chain", "SETUP"};
    plan.insert(plan.end(), setup.begin(), setup.end());
    plan.insert(plan.end(), step.begin(), step.end());
    return plan;
  };
  const test::PinnedPlan pins[] = {
      {"WHERE ce.id IN (SELECT value FROM json_each(?1))",
       {"SEARCH ce USING INTEGER PRIMARY KEY (rowid=?)", "LIST SUBQUERY 1", "SCAN json_each VIRTUAL TABLE INDEX 1:",
        key("cf"), key("ct")}},
      {"ce.id NOT IN (SELECT value FROM json_each(?1))",
       {"MULTI-INDEX OR", "INDEX 1", "LIST SUBQUERY 2", "SCAN json_each VIRTUAL TABLE INDEX 1:",
        "SEARCH ce USING INDEX idx_causal_from (from_id=?)", "INDEX 2", "LIST SUBQUERY 3",
        "SCAN json_each VIRTUAL TABLE INDEX 1:", "SEARCH ce USING INDEX idx_causal_to (to_id=?)", "LIST SUBQUERY 1",
        "SCAN json_each VIRTUAL TABLE INDEX 1:", "LIST SUBQUERY 2", "SCAN json_each VIRTUAL TABLE INDEX 1:",
        "LIST SUBQUERY 3", "SCAN json_each VIRTUAL TABLE INDEX 1:", key("cf"), key("ct"),
        "USE TEMP B-TREE FOR ORDER BY"}},
      {"WHERE ct.text LIKE ?1",
       {"SEARCH ce USING INDEX idx_causal_valid (valid_to=?)", key("ct"), key("cf"), "USE TEMP B-TREE FOR ORDER BY"}},
      {"FROM meta_causal_edges m", {"SEARCH m USING INTEGER PRIMARY KEY (rowid=?)", key("cf"), key("ct")}},
      {"SELECT text FROM chunks WHERE id = ?1", {key("chunks")}},
      {"JOIN chunks c ON c.id = ce.to_id",
       walk({"SEARCH ce USING INDEX idx_causal_valid (valid_to=?)", key("c")},
            recursive_step("idx_causal_to", "to_id", "2"))},
      {"WHERE ce.from_id IN (?1)",
       walk({"SEARCH ce USING INDEX idx_causal_from (from_id=?)"}, recursive_step("idx_causal_from", "from_id", "2"))},
      {"WHERE ce.from_id IN (SELECT value FROM json_each(?1))",
       walk({"SEARCH ce USING INDEX idx_causal_from (from_id=?)", "LIST SUBQUERY 1",
             "SCAN json_each VIRTUAL TABLE INDEX 1:"},
            recursive_step("idx_causal_from", "from_id", "3"))},
      {"JOIN chunks c ON c.id = ce.from_id WHERE c.text LIKE ?1",
       walk({"SCAN ce", key("c")}, recursive_step("idx_causal_from", "from_id", "2"))},
      {"SET superseded_by = ?2", {"SEARCH causal_edges USING INTEGER PRIMARY KEY (rowid=?)"}},
  };
  auto explain = s.conn();
  ASSERT_TRUE(explain.ok());
  test::expect_pinned_plans(log, explain->get(), pins);
}

// A long decision list is bound as one JSON array instead of a parameter
// per id: the walk finds the same paths either way, each start once.
TEST(MemoryReads, ForwardWalkFromAShortOrALongDecisionList) {
  CausalStore s = test::in_memory_store();
  memory_reads_chain(s);
  auto c = s.conn();
  ASSERT_TRUE(c.ok());
  std::vector<std::string> longer(600);
  for (std::size_t i = 0; i < longer.size(); ++i) longer[i] = "missing-" + std::to_string(i);
  longer.push_back("d1");
  struct Case {
    std::string what;
    std::vector<std::string> ids;
  } cases[] = {
      {"numbered parameters", {"missing", "d1"}},
      {"one JSON array", longer},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto paths = forward_chain_paths_from(c->get(), k.ids, 0.3, 3);
    ASSERT_TRUE(paths.ok()) << paths.error().chain();
    ASSERT_EQ(paths->size(), 3u);  // d1 -> o1 -> o2 -> o3 and its two prefixes, longest first
    EXPECT_NE(paths->front().find("\"to_id\":\"o3\""), std::string::npos) << paths->front();
    EXPECT_EQ(paths->back().find("\"to_id\":\"o2\""), std::string::npos) << paths->back();
  }
}

}  // namespace
}  // namespace quorvane::store
