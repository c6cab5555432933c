// What search_causal counts as accessed: the edges it shows, not the ones it
// only looked at.
#include <gtest/gtest.h>

#include <string>

#include "core/memory/search_test_util.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

using ::quorvane::test::ModelEnv;
using ::quorvane::test::query_one;
using test::SearchMemory;

class SearchCausalAccess : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("QUORVANE_CONFIG", "/nonexistent/quorvane-config.json"); }

  // "id:count" of every edge with a non-zero access count, by id, after the
  // pending bumps are written.
  std::string accessed() {
    { auto c = m_.store().conn(); }
    return query_one(m_.store(),
                     "SELECT group_concat(id || ':' || access_count) FROM "
                     "(SELECT id, access_count FROM causal_edges WHERE access_count > 0 ORDER BY id)");
  }

  ModelEnv env_;
  SearchMemory m_;
};

TEST_F(SearchCausalAccess, KeywordListingCountsOnlyTheEdgesShown) {
  auto engine = m_.engine();
  const std::string text = engine->search_causal({.limit = 2, .explain = false});
  ASSERT_EQ(text.rfind("[keyword] Found 30 past episode(s) (showing 2):", 0), 0u) << text;
  EXPECT_EQ(accessed(), "2:1,9:1");
}

TEST_F(SearchCausalAccess, ContradictionSectionCountsOnlyOpposingEdges) {
  m_.break_graph_builds();
  auto engine = m_.engine();
  // BM25 shows edge 4; the pool of 20 holds edges 3, 4, 13 and 19, of which
  // only 3 opposes the top belief.
  const std::string text = engine->search_causal(
      {.task_tag = "perf", .query = "cache latency", .limit = 1, .detail_level = "l0", .explain = true});
  ASSERT_NE(text.find("1. (#3) [perf]"), std::string::npos) << text;
  EXPECT_EQ(accessed(), "3:1,4:1");
}

TEST_F(SearchCausalAccess, AQueryWithoutTokensCountsOnlyItsHits) {
  m_.break_graph_builds();
  auto engine = m_.engine();
  // No index token: BM25 shows the two most confident live edges (9, then
  // 2); of the contradiction pool (the 20 most confident) only the two
  // opposing episodes shown are counted: successes against the failure of
  // edge 9, the first of them edge 2 again.
  const std::string text = engine->search_causal({.query = "?!", .limit = 2, .detail_level = "l0", .explain = true});
  ASSERT_EQ(text.rfind("[bm25/l0] Found 2 past episode(s):", 0), 0u) << text;
  EXPECT_NE(text.find("\n1. (#2) [deploy] add a smoke test stage"), std::string::npos) << text;
  EXPECT_EQ(accessed(), "2:2,9:1,16:1");
}

}  // namespace
}  // namespace quorvane::memory
