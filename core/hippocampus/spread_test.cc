/*
 * Tests for ActivationGraph's two query steps: seed_nodes, which picks the starting nodes for a
 * query, and spread_activation, which spreads activation from those seeds along edges. Seeding is
 * checked on fixed cases and against plain_scan_seeds, a brute-force scan over all node texts
 * joined end to end. The spreading tests pin down the arithmetic with exact float sums: the start
 * value taken from a seed's q, the 0.7 factor per hop, the weight factors per edge kind, the split
 * over fact and co-occurrence edges, clamping, the five-hop limit, result order, reverse walks and
 * learning.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "core/hippocampus/graph.h"
#include "core/hippocampus/graph_test_util.h"
#include "core/util/text.h"

namespace quorvane::hippocampus {
namespace {

using test::edge;
using test::n;
using test::node;
using test::numbered_nodes;

// node index -> result
std::map<std::uint32_t, ActivatedNode> by_node(const std::vector<ActivatedNode>& results) {
  // Keys results by node index for lookup. emplace keeps the first entry if a node appears twice.
  std::map<std::uint32_t, ActivatedNode> out;
  for (const auto& r : results) out.emplace(r.node, r);
  return out;
}

// Node indices in the order spread_activation returned them, for checks on ranking.
std::vector<std::uint32_t> order_of(const std::vector<ActivatedNode>& results) {
  std::vector<std::uint32_t> out;
  for (const auto& r : results) out.push_back(r.node);
  return out;
}

// ---- seeding ----

TEST(SeedTest, MatchesLowerCasedSubstringsOfWholeNodeTexts) {
  // Index 6 is an empty text between other nodes. It must not make a match that runs across its
  // neighbours.
  const auto g = ActivationGraph::build(
      {node("c0", "the FOO bar"), node("c1", "a word here"), node("c2", "word"), node("c3", "sword play"),
       node("c4", "ab"), node("c5", "cd"), GraphNodeRow{.key = "c6", .text = ""}, node("c7", "ÄRGER über Straße"),
       node("fact:1", "db: Foo"), node("scope:user", "[user scope]")},
      {});
  using V = std::vector<std::uint32_t>;
  // "Foo" lower-cases to "foo" and matches c0 ("the FOO bar") and fact:1 ("db: Foo"), which are
  // indices 0 and 8.
  EXPECT_EQ(g.seed_nodes("Foo", std::nullopt), (V{0, 8}));
  // A query of blanks only gives no seeds, the same as an empty query.
  EXPECT_EQ(g.seed_nodes("   ", std::nullopt), V{});
  EXPECT_EQ(g.seed_nodes("", std::nullopt), V{});
  // The untrimmed query is matched: the blanks must be there too.
  EXPECT_EQ(g.seed_nodes(" word ", std::nullopt), V{1});
  // "sword" counts, because a match may start inside a word.
  EXPECT_EQ(g.seed_nodes("word", std::nullopt), (V{1, 2, 3}));
  // A match never spans two node texts.
  EXPECT_EQ(g.seed_nodes("bc", std::nullopt), V{});
  EXPECT_EQ(g.seed_nodes("bcd", std::nullopt), V{});
  // Lower-casing covers multi-byte letters, so "Ärger ÜBER" finds the text "ÄRGER über Straße".
  EXPECT_EQ(g.seed_nodes("Ärger ÜBER", std::nullopt), V{7});
  EXPECT_EQ(g.seed_nodes("USER SCOPE", std::nullopt), V{9});
}

TEST(SeedTest, TaskTagAndRetiredFilter) {
  // The fifth argument of node() is the task tag, so fact:1 is tagged "deploy" and c0 is tagged
  // "t1".
  auto g = ActivationGraph::build({node("c0", "deploy a", 0.5f, 0, "t1"), node("c1", "deploy b"),
                                   node("fact:1", "deploy: yes", 0.8f, 0, "deploy", "user"),
                                   node("fact:2", "other: deploy", 0.8f, 0, "other", "user")},
                                  {});
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(g.seed_nodes("deploy", std::nullopt), (V{0, 1, 2, 3}));
  // With a task tag given, only nodes carrying that exact tag are seeds. Node 1 has no tag and is
  // dropped.
  EXPECT_EQ(g.seed_nodes("deploy", std::string("t1")), V{0});
  EXPECT_EQ(g.seed_nodes("deploy", std::string("deploy")), V{2});
  const std::int64_t ids[] = {1};
  // Retiring fact id 1 takes away node 2 (key "fact:1"). Node 3 (fact:2) stays a seed.
  g.retire_fact_nodes(ids);
  EXPECT_EQ(g.seed_nodes("deploy", std::nullopt), (V{0, 1, 3}));
}

TEST(SeedTest, NodesAppendedLaterAreSearchedToo) {
  auto g = ActivationGraph::build({node("c0", "alpha")}, {});
  // node_index_for_key appends c1 after build, and seeding must find it too.
  g.node_index_for_key(GraphNodeRow::for_chunk("c1", "Beta ALPHA", 5, std::nullopt));
  EXPECT_EQ(g.seed_nodes("alpha", std::nullopt), (std::vector<std::uint32_t>{0, 1}));
  // "alpha" followed by "beta alpha" contains "alphabeta" only across the boundary between the two
  // texts, so no node matches.
  EXPECT_EQ(g.seed_nodes("alphabeta", std::nullopt), std::vector<std::uint32_t>{});
}

// The plain scan seeding is defined by: the query lower-cased, searched over
// every node's lower-cased text end to end, a hit counting for the node it
// starts in only when it ends inside that node.
std::vector<std::uint32_t> plain_scan_seeds(const ActivationGraph& g, std::string_view query,
                                            const std::optional<std::string>& task_tag) {
  const std::string needle = to_lower(query);
  // Blank-only queries return no seeds, as the fixed cases in SeedTest expect.
  if (trim(needle).empty()) return {};
  std::string blob;
  std::vector<std::size_t> starts;
  for (std::uint32_t v = 0; v < g.node_count(); ++v) {
    // starts[v] is the offset of node v in blob. A last entry equal to blob.size() closes the last
    // node.
    starts.push_back(blob.size());
    blob += g.lower_text(v);
  }
  starts.push_back(blob.size());
  std::vector<std::uint32_t> out;
  // Each new search starts at at + 1, so overlapping hits are found as well.
  for (std::size_t at = blob.find(needle); at != std::string::npos; at = blob.find(needle, at + 1)) {
    // upper_bound gives the first start past at, and the node before it holds the hit. Example:
    // texts "ab" and "cd" make blob "abcd" with starts {0, 2, 4}. A hit of "bc" at 1 maps to v =
    // 0.
    const auto v = static_cast<std::uint32_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin() - 1);
    // Continuing that example, 1 + 2 > starts[1] = 2, so the hit leaves node 0 and is dropped. A
    // second hit in the node last added is also dropped, so each node appears once, in ascending
    // order.
    if (at + needle.size() > starts[v + 1] || (!out.empty() && out.back() == v)) continue;
    // Retired nodes and nodes with the wrong tag are left out only after a hit, so a hit in them
    // never moves on to another node.
    if (g.is_retired(v) || (task_tag && g.tag(v) != std::string_view(*task_tag))) continue;
    out.push_back(v);
  }
  return out;
}

// For random graphs, queries and tags, seed_nodes must equal plain_scan_seeds exactly, including
// order.
TEST(SeedTest, GramFilterGivesTheSeedsOfThePlainScan) {
  std::mt19937 rng(11);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Few letters, so that grams repeat and signatures fill; upper case and
  // multi-byte letters whose lower case differs in length.
  const std::vector<std::string> letters = {"a", "b", "c", "A", "B", " ", "\xc3\x84", "\xc3\xa4", "\xe1\xba\x9e", "x"};
  auto text_of = [&](std::size_t max_len) {
    std::string s;
    for (std::size_t i = 0, len = pick(max_len + 1); i < len; ++i) s += letters[pick(letters.size())];
    return s;
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<GraphNodeRow> rows;
    for (int i = 0, count = 1 + static_cast<int>(pick(60)); i < count; ++i) {
      std::optional<std::string> tag;
      if (pick(3) == 0) tag = pick(2) ? "t1" : "t2";
      // Repeated keys: the earlier node stays in the graph and is searched too.
      const std::string key = pick(2) ? "fact:" + std::to_string(pick(40)) : "c" + std::to_string(pick(40));
      // About one row in four gets a long text of up to 200 letters.
      rows.push_back(node(key, text_of(pick(4) == 0 ? 200 : 12), 0.5f, 0, tag));
      // Every row gets a non-empty text.
      if (rows.back().text.empty()) rows.back().text = "a";
    }
    auto g = ActivationGraph::build(rows, {});
    for (int i = 0, count = static_cast<int>(pick(10)); i < count; ++i) {
      store::CausalEdge e;
      // Endpoint ids range over c0..c79, past the 40 keys used for rows, and each carries its own
      // text.
      e.from_id = "c" + std::to_string(pick(80));
      e.from_text = text_of(15);
      e.to_id = "c" + std::to_string(pick(80));
      e.to_text = text_of(15);
      e.relation = "caused";
      e.confidence = 0.5;
      if (pick(2)) e.task_tag = "t1";
      g.link_causal_edge(e);
    }
    std::vector<std::int64_t> retired;
    for (int i = 0; i < 5; ++i) retired.push_back(static_cast<std::int64_t>(pick(40)));
    // Ids may repeat or match no fact node.
    g.retire_fact_nodes(retired);

    for (int q = 0; q < 200; ++q) {
      std::string query;
      if (pick(2) == 0) {
        // A piece of two neighbouring texts, often across their boundary.
        const auto v = static_cast<std::uint32_t>(pick(g.node_count()));
        std::string both(g.text(v));
        if (v + 1 < g.node_count()) both += g.text(v + 1);
        // at may equal both.size(), which makes an empty query. Both functions must then return no
        // seeds.
        const std::size_t at = pick(both.size() + 1);
        query = both.substr(at, 1 + pick(8));
      } else {
        query = text_of(6);
      }
      std::optional<std::string> tag;
      if (pick(4) == 0) tag = "t1";
      ASSERT_EQ(g.seed_nodes(query, tag), plain_scan_seeds(g, query, tag)) << "query '" << query << "'";
    }
  }
}

// ---- spreading ----

TEST(SpreadTest, SeedsStartFromTheirQ) {
  // The start value of a seed is 0.5 + 0.5 × q, so q values of 0, 0.5 and 1 give 0.5, 0.75 and
  // 1.0. Results are ranked by that value, highest first.
  auto g = ActivationGraph::build({node("a", "", 0.0f), node("b", "", 0.5f), node("c", "", 1.0f)}, {});
  const std::uint32_t seeds[] = {0, 1, 2};
  const auto r = g.spread_activation(seeds, kForward, false);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(order_of(r), (std::vector<std::uint32_t>{2, 1, 0}));
  EXPECT_EQ(r[0].activation, 1.0f);
  EXPECT_EQ(r[1].activation, 0.75f);
  EXPECT_EQ(r[2].activation, 0.5f);
  for (const auto& x : r) {
    EXPECT_EQ(x.hop, 0);
    EXPECT_EQ(x.origin.kind, kNoKind);
  }
}

TEST(SpreadTest, OneCausedEdge) {
  auto g = ActivationGraph::build({node("a", "cause"), node("b", "effect", 0.5f, 0, "tag")},
                                  {edge("a", "b", kCaused, 0.8f)});
  const std::uint32_t seeds[] = {0};
  const auto r = by_node(g.spread_activation(seeds, kForward, false));
  ASSERT_EQ(r.size(), 2u);
  // A seed with the default q of the node helper starts at 0.75. Times the caused weight 0.8 and
  // the per-hop factor 0.7, this gives 0.42.
  const float expected = 0.75f * 0.8f * 0.7f;
  EXPECT_EQ(r.at(1).activation, expected);
  EXPECT_NEAR(r.at(1).activation, 0.42, 1e-6);
  EXPECT_EQ(r.at(1).hop, 1);
  EXPECT_EQ(r.at(1).origin.predecessor, 0u);
  EXPECT_EQ(r.at(1).origin.kind, kCaused);
  EXPECT_EQ(r.at(1).origin.contribution, expected);
  EXPECT_EQ(r.at(1).text, "effect");
  EXPECT_EQ(r.at(1).tag, std::optional<std::string>("tag"));
}

TEST(SpreadTest, FactAndCooccurrenceEdgesSplitTheActivation) {
  // Seed q 1.0 (activation 1.0): four enabled fact edges, one disabled fact
  // edge (not in the divisor), one caused edge (never split).
  auto g = ActivationGraph::build(
      numbered_nodes(7), {edge(n(0), n(1), kFact), edge(n(0), n(2), kFact), edge(n(0), n(3), kFact, 1.0f, false),
                          edge(n(0), n(4), kFact), edge(n(0), n(5), kFact), edge(n(0), n(6), kCaused)});
  g.set_q(0, 1.0f);
  const std::uint32_t seeds[] = {0};
  const auto r = by_node(g.spread_activation(seeds, kForward, false));
  // The share of each enabled fact edge: the seed's 1.0 split four ways, times 0.8 and 0.7, gives
  // 0.14.
  const float fact_share = 1.0f / 4.0f * 0.8f * 0.7f;
  for (std::uint32_t v : {1u, 2u, 4u, 5u}) {
    EXPECT_EQ(r.at(v).activation, fact_share) << v;
    EXPECT_NEAR(r.at(v).activation, 0.14, 1e-6);
  }
  // The disabled edge passes nothing, so node 3 is never reached.
  EXPECT_FALSE(r.contains(3));
  // The caused edge takes the whole 1.0, times 0.7.
  EXPECT_EQ(r.at(6).activation, 0.7f);
}

TEST(SpreadTest, NegativeWeightsPropagateAndRankByMagnitude) {
  // s (1.0) -prevented 1.2-> m -caused 1.0-> t; s -caused 0.2-> p.
  auto g = ActivationGraph::build(
      {node("s", "", 1.0f), node("m"), node("t"), node("p")},
      {edge("s", "m", kPrevented, 1.2f), edge("m", "t", kCaused, 1.0f), edge("s", "p", kCaused, 0.2f)});
  const std::uint32_t seeds[] = {0};
  const auto results = g.spread_activation(seeds, kForward, false);
  const auto r = by_node(results);
  // A prevented edge counts as its weight times -0.3.
  const float m = 1.0f * (1.2f * -0.3f) * 0.7f;  // -0.252
  EXPECT_EQ(r.at(1).activation, m);
  EXPECT_LT(m, -0.25f);
  EXPECT_EQ(r.at(1).hop, 1);
  // A negative activation keeps spreading. Node t gets m × 1.0 × 0.7 = -0.1764 at hop 2, through
  // m.
  EXPECT_EQ(r.at(2).activation, m * 1.0f * 0.7f);
  EXPECT_EQ(r.at(2).hop, 2);
  EXPECT_EQ(r.at(2).origin.predecessor, 1u);
  EXPECT_EQ(r.at(3).activation, 1.0f * 0.2f * 0.7f);
  // 1.0, -0.252, -0.1764, 0.14
  EXPECT_EQ(order_of(results), (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(SpreadTest, ContributionsAreClampedPerHop) {
  auto g =
      ActivationGraph::build({node("a", "", 1.0f), node("b", "", 1.0f), node("t")}, {edge("a", "t"), edge("b", "t")});
  const std::uint32_t seeds[] = {0, 1};
  const auto r = by_node(g.spread_activation(seeds, kForward, false));
  EXPECT_EQ(r.at(2).activation, 1.0f);        // 0.7 + 0.7 clamped
  EXPECT_EQ(r.at(2).origin.predecessor, 0u);  // equal contributions: the first offer stays
}

// Each hop sums again the offers of every active node, seeds included. A node keeps the activation
// of the largest magnitude it has seen, together with the hop of that value.
TEST(SpreadTest, KeepsTheStrongestActivationWithItsHop) {
  // Rising: t gets 0.3 from s at hop 1, then 0.3 + 0.2 via a at hop 2.
  {
    auto g = ActivationGraph::build({node("s", "", 1.0f), node("a"), node("t")},
                                    {edge("s", "t", kCaused, 0.3f / 0.7f), edge("s", "a", kCaused, 1.0f / 0.7f),
                                     edge("a", "t", kCaused, 0.2f / 0.7f)});
    const std::uint32_t seeds[] = {0};
    const auto r = by_node(g.spread_activation(seeds, kForward, false));
    const float hop1 = 1.0f * (0.3f / 0.7f) * 0.7f;
    // a would get 1.0 × (1/0.7) × 0.7 = 1.0, and the clamp keeps it at 1.0 at most.
    const float a = std::min(1.0f * (1.0f / 0.7f) * 0.7f, 1.0f);  // clamped
    float hop2 = 0.0f;
    // At hop 2, s offers its 0.3 again, and a adds 1.0 × 0.2, which makes 0.5.
    hop2 += 1.0f * (0.3f / 0.7f) * 0.7f;
    hop2 += a * (0.2f / 0.7f) * 0.7f;
    ASSERT_GT(hop2, hop1);
    EXPECT_EQ(r.at(2).activation, hop2);
    EXPECT_NEAR(r.at(2).activation, 0.5, 1e-6);
    EXPECT_EQ(r.at(2).hop, 2);
    // s offered 0.3 against a's 0.2, so the predecessor is still the larger contributor.
    EXPECT_EQ(r.at(2).origin.predecessor, 0u);  // s still delivered the larger part
  }
  // Falling: t gets 0.5 at hop 1, then 0.5 - 0.2 at hop 2: keeps 0.5, hop 1.
  {
    auto g = ActivationGraph::build({node("s", "", 1.0f), node("a"), node("t")},
                                    {edge("s", "t", kCaused, 0.5f / 0.7f), edge("s", "a", kCaused, 1.0f / 0.7f),
                                     edge("a", "t", kPrevented, (0.2f / 0.7f) / 0.3f)});
    const std::uint32_t seeds[] = {0};
    const auto r = by_node(g.spread_activation(seeds, kForward, false));
    EXPECT_EQ(r.at(2).activation, 1.0f * (0.5f / 0.7f) * 0.7f);
    EXPECT_EQ(r.at(2).hop, 1);
  }
}

TEST(SpreadTest, StopsWhenNothingNewAndAfterFiveHops) {
  {
    // The only edge points into the seed, so the forward walk stops after hop 0.
    auto g = ActivationGraph::build({node("a"), node("b")}, {edge("b", "a")});
    const std::uint32_t seeds[] = {0};
    const auto r = g.spread_activation(seeds, kForward, false);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].hop, 0);
  }
  // A chain of 7 edges of weight 1: 0.7^6 would still pass the threshold,
  // but only five hops are taken.
  auto g =
      ActivationGraph::build(numbered_nodes(8), {edge(n(0), n(1)), edge(n(1), n(2)), edge(n(2), n(3)), edge(n(3), n(4)),
                                                 edge(n(4), n(5)), edge(n(5), n(6)), edge(n(6), n(7))});
  g.set_q(0, 1.0f);
  const std::uint32_t seeds[] = {0};
  const auto r = by_node(g.spread_activation(seeds, kForward, false));
  // Nodes 0 to 5 take hops 0 to 5. Node 5 holds 0.7^5 of the seed's 1.0.
  EXPECT_EQ(r.size(), 6u);
  EXPECT_EQ(r.at(5).hop, 5);
  EXPECT_FALSE(r.contains(6));
}

TEST(SpreadTest, RetiredNodesPassActivationButAreNotReturned) {
  auto g = ActivationGraph::build({node("s", "", 1.0f), node("fact:1", "k: v"), node("t")},
                                  {edge("s", "fact:1"), edge("fact:1", "t")});
  const std::int64_t ids[] = {1};
  // The retired node still passes activation on to t.
  g.retire_fact_nodes(ids);
  const std::uint32_t seeds[] = {0};
  const auto r = by_node(g.spread_activation(seeds, kForward, false));
  EXPECT_FALSE(r.contains(1));
  // t names the retired node as its predecessor, although that node is missing from the results.
  EXPECT_EQ(r.at(2).origin.predecessor, 1u);
  EXPECT_EQ(r.at(2).hop, 2);
}

TEST(SpreadTest, EqualMagnitudesKeepNodeOrder) {
  // 0.5 x 0.5 + 0.5 = 0.75 and 0.5 x -2.5 + 0.5 = -0.75.
  for (bool negative_first : {true, false}) {
    auto g = ActivationGraph::build(
        {node("a", "", negative_first ? -2.5f : 0.5f), node("b", "", negative_first ? 0.5f : -2.5f)}, {});
    // The seeds are listed in reverse order, yet ties in magnitude come back in ascending node
    // index. Positive and negative values of equal size also count as ties.
    const std::uint32_t seeds[] = {1, 0};
    const auto r = g.spread_activation(seeds, kForward, false);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(std::fabs(r[0].activation), std::fabs(r[1].activation));
    EXPECT_EQ(order_of(r), (std::vector<std::uint32_t>{0, 1}));
  }
}

TEST(SpreadTest, ReverseFollowsInEdgesWithTheirBuildWeights) {
  // effect <- cause (caused 0.8), effect <- f1, f2 (fact links, split).
  auto g = ActivationGraph::build({node("cause"), node("effect", "", 1.0f), node("f1"), node("f2"), node("other")},
                                  {edge("cause", "effect", kCaused, 0.8f), edge("f1", "effect", kFact),
                                   edge("f2", "effect", kFact), edge("effect", "other", kCaused)});
  const std::uint32_t seeds[] = {1};
  // The reverse walk goes from effect back to cause, f1 and f2. It never reaches other, which only
  // an edge leaving effect points to.
  const auto r = by_node(g.spread_activation(seeds, kReverse, false));
  EXPECT_EQ(r.at(0).activation, 1.0f * 0.8f * 0.7f);
  EXPECT_EQ(r.at(0).origin.kind, kCaused);
  EXPECT_EQ(r.at(0).origin.predecessor, 1u);
  // The split divisor is 2, the count of fact edges coming into effect.
  EXPECT_EQ(r.at(2).activation, 1.0f / 2.0f * 0.8f * 0.7f);
  EXPECT_FALSE(r.contains(4));
  // Disabling the forward slot switches the reverse entry off too.
  EXPECT_EQ(g.disable_edges_between("cause", "effect"), 1u);
  EXPECT_FALSE(by_node(g.spread_activation(seeds, kReverse, false)).contains(0));
}

TEST(SpreadTest, OverflowEdgesCarryActivationUnsplit) {
  auto g = ActivationGraph::build({node("s", "", 1.0f), node("a"), node("b")}, {edge("s", "a", kFact)});
  // Links added after build with link_nodes are overflow edges. They are left out of the split
  // divisor, so a still gets the whole 1.0.
  g.link_nodes(0, 2, kFact, 1.0f);
  g.link_nodes(2, 0, kFact, 1.0f);
  const std::uint32_t seeds[] = {0};
  const auto r = by_node(g.spread_activation(seeds, kForward, false));
  EXPECT_EQ(r.at(1).activation, 1.0f * 0.8f * 0.7f);  // k = 1: the overflow edge is not counted
  // b gets the seed's full activation through the overflow link, with no split.
  EXPECT_EQ(r.at(2).activation, 0.8f * 1.0f * 0.7f);
  const std::uint32_t rev_seeds[] = {2};
  // b needs q 1.0 so that it starts at 1.0 as a reverse seed.
  g.set_q(2, 1.0f);
  const auto rr = by_node(g.spread_activation(rev_seeds, kReverse, false));
  // Reverse from b follows the overflow link from s to b, again with no split.
  EXPECT_EQ(rr.at(0).activation, 0.8f * 1.0f * 0.7f);
}

TEST(SpreadTest, LearningReinforcesCoactivatedCooccurrenceEdges) {
  // a (seed, 1.0) -> b (1.0) and -> c (2.0); d -> a (1.0) with d never
  // returned; a -> e disabled.
  auto g = ActivationGraph::build({node("a", "", 1.0f), node("b"), node("c"), node("d"), node("e")},
                                  {edge("a", "b", kCooccurrence, 1.0f), edge("a", "c", kCooccurrence, 2.0f),
                                   edge("a", "e", kCooccurrence, 1.0f, false), edge("d", "a", kCooccurrence, 1.0f)});
  const std::uint32_t seeds[] = {0};
  const auto r = by_node(g.spread_activation(seeds, kForward, true));
  // Spreading uses the weights from before learning: 1.0 split two ways × 1.0 × 0.7 = 0.35.
  EXPECT_EQ(r.at(1).activation, 1.0f / 2.0f * 1.0f * 0.7f);  // computed before learning
  // Slots 0 to 2 are a's edges to b, c and e, and slot 3 is d's edge to a. Both the base and the
  // current weight are read.
  auto weight = [&](std::uint32_t slot) { return std::pair{g.base_weights()[slot], g.weights()[slot]}; };
  // Both ends of a to b are returned, so the edge becomes 0.995 × 1.0 + 0.02 = 1.015.
  EXPECT_EQ(weight(0), std::pair(0.995f * 1.0f + 0.02f, 0.995f * 1.0f + 0.02f));
  EXPECT_NEAR(g.weights()[0], 1.015, 1e-6);
  EXPECT_EQ(weight(1), std::pair(2.0f, 2.0f));
  // The disabled edge keeps its weight.
  EXPECT_EQ(weight(2), std::pair(1.0f, 1.0f));
  // d is never returned, so d to a only decays: 0.995 × 1.0.
  EXPECT_EQ(weight(3), std::pair(0.995f, 0.995f));
  // The reverse side keeps the weights of the build.
  EXPECT_EQ(g.rev_weights()[g.row_ptr_rev()[1]], 1.0f);
  // Learning off changes nothing.
  const std::vector<float> before(g.weights().begin(), g.weights().end());
  (void)g.spread_activation(seeds, kForward, false);
  // A run with learning off leaves every forward weight exactly as it was.
  EXPECT_EQ(std::vector<float>(g.weights().begin(), g.weights().end()), before);
}

TEST(SpreadTest, NanQNeverFiresAndNeverReachesResults) {
  // b links into a. Even so, the test expects a never to be returned.
  auto g = ActivationGraph::build({node("a", "", std::nanf("")), node("b", "", 1.0f), node("c")},
                                  {edge("a", "c"), edge("b", "a")});
  const std::uint32_t seeds[] = {0, 1};
  const auto r = by_node(g.spread_activation(seeds, kForward, true));
  // A seed whose q is NaN is left out of the results, and c, which only a links to, is never
  // reached.
  EXPECT_FALSE(r.contains(0));
  EXPECT_FALSE(r.contains(2));
  EXPECT_TRUE(r.contains(1));
}

}  // namespace
}  // namespace quorvane::hippocampus
