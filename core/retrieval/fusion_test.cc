/*
 * Tests the retrieval fusion helpers with table-driven cases. It covers reciprocal rank fusion
 * scores and tie order, rank-limited selection of facts and edges, edge map replacement,
 * query-term overlap counts, the stable overlap-then-confidence sort and unkeyed appending. Small
 * builders set only the fields the checks read, and one shared ten-id ranking feeds the selection
 * cases. Each table is looped with the case name streamed into failures.
 */
#include "core/retrieval/fusion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace quorvane::retrieval {
namespace {

using store::AgentFact;
using store::CausalEdge;
using Ids = std::vector<std::string>;

// Used as an edge confidence to check that a NaN ties with its neighbours in the sort instead of
// reordering them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The maximum limit must keep every ranked candidate rather than being read as "none".
constexpr std::uint64_t kHugeLimit = std::numeric_limits<std::uint64_t>::max();

// Sets only id, confidence and the two texts, which are the fields the selection, overlap and sort
// checks read.
CausalEdge edge(std::int64_t id, double confidence = 0.5, std::string from = "", std::string to = "") {
  CausalEdge e;
  e.id = id;
  e.confidence = confidence;
  e.from_text = std::move(from);
  e.to_text = std::move(to);
  return e;
}

// The key "k{id}" lets the selection test check that the whole fact, not only its id, comes
// through selection.
AgentFact fact(std::int64_t id) {
  AgentFact f;
  f.id = id;
  f.key = "k" + std::to_string(id);
  return f;
}

TEST(RankFusion, ScoresAndOrder) {
  struct Case {
    const char* name;
    std::vector<Ids> lists;
    std::vector<FusedId> want;
  };
  // With kRrfK = 60, rank 1 scores 1/61 and rank 2 scores 1/62. In the first case causal:2 gets
  // 1/62 + 1/61 ≈ 0.0325, which beats fact:1 at 1/61 ≈ 0.0164 and fact:3 at 1/62. In "later list
  // can lift", c gets 1/63 + 1/61, which beats a at 1/61.
  const std::vector<Case> cases = {
      {"shared id rises to the top",
       {{"fact:1", "causal:2"}, {"causal:2", "fact:3"}},
       {{"causal:2", 1.0 / 62 + 1.0 / 61}, {"fact:1", 1.0 / 61}, {"fact:3", 1.0 / 62}}},
      {"equal scores keep first-met order",
       {{"a", "b"}, {"b", "a"}},
       {{"a", 1.0 / 61 + 1.0 / 62}, {"b", 1.0 / 62 + 1.0 / 61}}},
      {"repeats within a list add up", {{"x", "y", "x"}}, {{"x", 1.0 / 61 + 1.0 / 63}, {"y", 1.0 / 62}}},
      {"ties across lists by list order", {{"a"}, {"b"}, {"c"}}, {{"a", 1.0 / 61}, {"b", 1.0 / 61}, {"c", 1.0 / 61}}},
      {"later list can lift an id",
       {{"a", "b", "c"}, {"c"}},
       {{"c", 1.0 / 63 + 1.0 / 61}, {"a", 1.0 / 61}, {"b", 1.0 / 62}}},
      {"ids compare byte for byte", {{"Fact:1", "fact:1"}}, {{"Fact:1", 1.0 / 61}, {"fact:1", 1.0 / 62}}},
      {"no lists", {}, {}},
      {"only empty lists", {{}, {}}, {}},
  };
  for (const auto& c : cases) {
    const auto got = reciprocal_rank_fusion(c.lists);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, c.want[i].id) << c.name << " #" << i;
      // DOUBLE_EQ allows a few ulps, because equal scores such as 1/61 + 1/62 and 1/62 + 1/61 can
      // be summed in different orders.
      EXPECT_DOUBLE_EQ(got[i].score, c.want[i].score) << c.name << " #" << i;
    }
  }
}

TEST(RankFusion, ManyLongListsFuseEveryId) {
  std::vector<Ids> lists(4);
  for (int l = 0; l < 4; ++l) {
    // List l steps by l + 1 modulo 1500. Lists 1 to 3 wrap past 1500 and repeat ids within a list,
    // and every list shares id:0 at rank 1.
    for (int i = 0; i < 1000; ++i) lists[l].push_back("id:" + std::to_string((i * (l + 1)) % 1500));
  }
  const auto fused = reciprocal_rank_fusion(lists);
  const RankMap ranks = fused_ranks(fused);
  // Equal sizes show that fusion emitted each id once.
  EXPECT_EQ(ranks.size(), fused.size());
  EXPECT_EQ(fused.front().id, "id:0");  // first in every list
  EXPECT_TRUE(std::is_sorted(fused.begin(), fused.end(),
                             [](const FusedId& a, const FusedId& b) { return a.score > b.score; }));
}

// A fused ranking of ten ids: causal:10, fact:1, causal:11, fact:2, ...
RankMap ten_ranks() {
  Ids list;
  for (int i = 0; i < 5; ++i) {
    list.push_back("causal:" + std::to_string(10 + i));
    list.push_back("fact:" + std::to_string(1 + i));
  }
  // With a single list each score is 1/(60 + position), which strictly falls, so fused ranks equal
  // positions: causal:10 is 1, fact:1 is 2, causal:14 is 9 and fact:5 is 10.
  return fused_ranks(reciprocal_rank_fusion(std::vector<Ids>{list}));
}

TEST(RankFusion, SelectionKeepsRanksUpToTheLimitInCandidateOrder) {
  const RankMap ranks = ten_ranks();
  ASSERT_EQ(ranks.at("causal:10"), 1u);
  ASSERT_EQ(ranks.at("fact:5"), 10u);

  struct Case {
    std::uint64_t limit;
    std::vector<std::pair<std::uint64_t, std::int64_t>> facts;  // (rank, id)
    std::vector<std::pair<std::uint64_t, std::int64_t>> edges;
  };
  // With limit 3, ranks 1 to 3 are kept: causal:10, fact:1 and causal:11. fact:2 at rank 4 is
  // dropped. With limit 4, fact:2 is added and listed before fact:1, because facts keep candidate
  // order rather than rank order.
  const std::vector<Case> cases = {
      {3, {{2, 1}}, {{1, 10}, {3, 11}}},
      {0, {}, {}},
      {4, {{4, 2}, {2, 1}}, {{1, 10}, {3, 11}}},
      // The largest limit keeps every ranked candidate; it is not read as "none".
      {kHugeLimit, {{4, 2}, {2, 1}, {10, 5}}, {{1, 10}, {3, 11}, {9, 14}}},
  };
  for (const auto& c : cases) {
    // Facts in candidate order (2 before 1); 99 and 77 are not in the fused list.
    std::vector<AgentFact> facts = {fact(2), fact(99), fact(1), fact(5)};
    std::vector<std::pair<std::uint64_t, std::int64_t>> got_facts;
    // Selection takes the facts by value, so the vector is rebuilt on each pass of the loop.
    for (const auto& hit : select_fused_facts(std::move(facts), ranks, c.limit)) {
      got_facts.emplace_back(hit.rank, hit.fact.id);
      EXPECT_EQ(hit.fact.key, "k" + std::to_string(hit.fact.id));
    }
    EXPECT_EQ(got_facts, c.facts) << "limit " << c.limit;

    EdgeMap edges;
    // Edges are inserted out of id order. The map still yields 10, 11, 14 and drops the unranked
    // 77.
    for (std::int64_t id : {14, 77, 11, 10}) edge_map_insert(edges, id, edge(id));
    std::vector<std::pair<std::uint64_t, std::int64_t>> got_edges;
    for (const auto& hit : select_fused_edges(std::move(edges), ranks, c.limit)) {
      got_edges.emplace_back(hit.rank, hit.edge.id);
    }
    EXPECT_EQ(got_edges, c.edges) << "limit " << c.limit;
  }
}

TEST(RankFusion, EdgeMapInsertReplacesAndReturnsThePreviousEdge) {
  EdgeMap map;
  // The first insert under an id finds nothing to replace.
  EXPECT_EQ(edge_map_insert(map, 5, edge(5, 0.1, "first")), std::nullopt);
  const auto old = edge_map_insert(map, 5, edge(5, 0.9, "second"));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->from_text, "first");
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at(5).from_text, "second");
}

TEST(QueryOverlap, CountsQueryTermsWithRepeats) {
  struct Case {
    Ids terms;
    const char* from;
    const char* to;
    std::uint64_t want;
  };
  // In the first case "postgres" is counted twice because terms keep their repeats, and "index"
  // once, which gives 3.
  const std::vector<Case> cases = {
      {{"postgres", "postgres", "index"}, "add index", "to postgres", 3},
      {{"index", "redis"}, "add index", "postgres", 1},
      {{}, "add index", "postgres", 0},
      {{"Postgres"}, "add index", "postgres", 0},            // byte equality with the lower-cased tokens
      {{"json"}, "parseJSON failed", "retry", 1},            // camelCase parts count
      {{"indexpostgres"}, "add index", "postgres", 0},        // texts are joined with a space
      {{"timeout"}, "", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_term_overlap(c.terms, edge(1, 0.5, c.from, c.to)), c.want) << c.from << " / " << c.to;
  }
}

TEST(QueryOverlap, RetainAndKeyKeepOrder) {
  // The pool is rebuilt for each call because the functions consume their edges.
  auto pool = [] {
    return std::vector<CausalEdge>{edge(1, 0.5, "cache redis", "fast"), edge(2, 0.5, "unrelated", "thing"),
                                   edge(3, 0.5, "redis cluster", "cache misses")};
  };
  const Ids terms = {"redis", "cache"};

  std::vector<std::int64_t> kept;
  for (const auto& e : retain_query_overlap(pool(), terms)) kept.push_back(e.id);
  EXPECT_EQ(kept, (std::vector<std::int64_t>{1, 3}));
  EXPECT_TRUE(retain_query_overlap(pool(), {}).empty());

  std::vector<std::pair<std::uint64_t, std::int64_t>> keyed;
  for (const auto& k : key_by_query_overlap(pool(), terms)) keyed.emplace_back(k.overlap, k.edge.id);
  // Edges 1 and 3 each contain both "redis" and "cache", which gives 2 each. Edge 2 is keyed with
  // 0 but still kept, unlike in the retain call above.
  EXPECT_EQ(keyed, (std::vector<std::pair<std::uint64_t, std::int64_t>>{{2, 1}, {0, 2}, {2, 3}}));
}

// Ids are 1, 2, ... in input order, so the ids after a sort show the permutation.
std::vector<OverlapEdge> keyed(const std::vector<std::pair<std::uint64_t, double>>& keys) {
  std::vector<OverlapEdge> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out.push_back({keys[i].first, edge(static_cast<std::int64_t>(i + 1), keys[i].second)});
  }
  return out;
}

std::vector<std::int64_t> ids_of(const std::vector<OverlapEdge>& v) {
  std::vector<std::int64_t> ids;
  for (const auto& k : v) ids.push_back(k.edge.id);
  return ids;
}

TEST(QueryOverlap, SortByOverlapThenConfidence) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, double>> keys;  // edge ids are 1, 2, ... in this order
    std::vector<std::int64_t> want;
  };
  // In the NaN case, edge 2 leads with overlap 3. Edges 1 and 3 both have overlap 2, and NaN ties
  // with 0.9, so the stable sort keeps 1 before 3. In the infinities case, +inf (edge 2) comes
  // before 0 (edge 3), which comes before -inf (edge 1).
  const std::vector<Case> cases = {
      {"overlap first, then confidence", {{2, 0.5}, {2, 0.9}, {3, 0.1}}, {3, 2, 1}},
      {"ties keep their order", {{1, 0.5}, {2, 0.5}, {1, 0.5}, {2, 0.5}}, {2, 4, 1, 3}},
      {"NaN confidence ties with its neighbour", {{2, kNaN}, {3, 0.1}, {2, 0.9}}, {2, 1, 3}},
      {"NaN against NaN keeps order", {{1, kNaN}, {1, kNaN}, {1, kNaN}}, {1, 2, 3}},
      {"infinities order normally", {{0, -INFINITY}, {0, INFINITY}, {0, 0.0}}, {2, 3, 1}},
      {"empty", {}, {}},
      {"one", {{7, kNaN}}, {1}},
  };
  for (const auto& c : cases) {
    auto v = keyed(c.keys);
    sort_by_overlap_then_confidence(v);
    EXPECT_EQ(ids_of(v), c.want) << c.name;
  }
}

TEST(QueryOverlap, SortWithManyNaNsIsAStablePermutationByOverlap) {
  // A fixed seed keeps the generated keys the same on every run.
  std::mt19937 rng(7);
  std::vector<std::pair<std::uint64_t, double>> keys;
  for (int i = 0; i < 2000; ++i) {
    // About one key in five is NaN. The rest fall in {0, 0.25, 0.5, 0.75}, and overlaps run from 0
    // to 5, so ties are frequent.
    const double conf = (rng() % 5 == 0) ? kNaN : static_cast<double>(rng() % 4) / 4;
    keys.emplace_back(rng() % 6, conf);
  }
  auto v = keyed(keys);
  sort_by_overlap_then_confidence(v);

  ASSERT_EQ(v.size(), keys.size());
  auto ids = ids_of(v);
  // Sorted ids equal to 1..2000 show that nothing was lost or duplicated.
  std::sort(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<std::int64_t>(i + 1));
  // Only overlap order is asserted here. A NaN that ties with both 0.9 and 0.1 leaves no single
  // confidence order to check.
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end(),
                             [](const OverlapEdge& a, const OverlapEdge& b) { return a.overlap > b.overlap; }));

  // Without NaNs the order is exactly that of a stable sort on both keys.
  std::vector<std::pair<std::uint64_t, double>> finite;
  // Replacing NaN with 0.3, which is not among the quarter steps, gives a strict order that
  // std::stable_sort can serve as the reference.
  for (auto [o, c] : keys) finite.emplace_back(o, std::isnan(c) ? 0.3 : c);
  auto got = keyed(finite);
  auto want = got;
  sort_by_overlap_then_confidence(got);
  std::stable_sort(want.begin(), want.end(), [](const OverlapEdge& a, const OverlapEdge& b) {
    return a.overlap != b.overlap ? a.overlap > b.overlap : a.edge.confidence > b.edge.confidence;
  });
  EXPECT_EQ(ids_of(got), ids_of(want));
}

TEST(QueryOverlap, AppendUnkeyedEdgesKeepsOrderAfterExistingOnes) {
  std::vector<CausalEdge> out = {edge(9)};
  // The empty call that follows must append nothing, and the existing edge 9 stays first.
  append_unkeyed_edges(out, keyed({{3, 0.1}, {0, 0.2}}));
  append_unkeyed_edges(out, {});
  std::vector<std::int64_t> ids;
  for (const auto& e : out) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{9, 1, 2}));
}

}  // namespace
}  // namespace quorvane::retrieval
