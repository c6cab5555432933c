/*
 * Tests ActivationGraph and GraphBuilder on small hand-traced inputs. They cover relation-code
 * parsing and the forward and reverse CSR arrays. They also check how repeated, deferred and
 * unknown keys resolve and which nodes the term index holds. The rest covers the fact-link rule:
 * shared-term counts, weights, generic and over-common terms, the cap of eight links per fact and
 * task-scope tags.
 */
#include "core/hippocampus/graph.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/hippocampus/fact_links.h"
#include "core/hippocampus/graph_test_util.h"

namespace quorvane::hippocampus {
namespace {

using test::edge;
using test::n;
using test::node;
using test::numbered_nodes;

std::vector<std::uint32_t> to_vector(std::span<const std::uint32_t> s) { return {s.begin(), s.end()}; }

// Only exact lowercase names and the hyphenated co-occurrence spelling are recognised; changed
// case, padding, the empty string and unknown names all give kNoEffect (3).
TEST(RelationTest, ParseCodeIsExactAndCaseSensitive) {
  const std::vector<std::pair<std::string, std::uint8_t>> cases = {
      {"caused", 0}, {"enabled", 1}, {"prevented", 2},     {"no_effect", 3},
      {"fact", 4},   {"meta", 5},    {"co_occurrence", 6}, {"co-occurrence", 6},
      {"Caused", 3}, {"", 3},        {"caused ", 3},       {"similar_to", 3}};
  for (const auto& [text, code] : cases) EXPECT_EQ(Relation::parse_code(text), code) << text;
  for (std::uint8_t k = 0; k < 7; ++k) {
    if (k != kNoEffect) {
      EXPECT_EQ(Relation::parse_code(Relation::name(k)), k);
    }
  }
}

// An empty build still has a one-entry row pointer and the default spread settings.
TEST(GraphBuildTest, EmptyInputGivesEmptyCsr) {
  const auto g = ActivationGraph::build({}, {});
  EXPECT_EQ(g.node_count(), 0u);
  EXPECT_EQ(to_vector(g.row_ptr()), std::vector<std::uint32_t>{0});
  EXPECT_EQ(to_vector(g.row_ptr_rev()), std::vector<std::uint32_t>{0});
  EXPECT_EQ(g.edge_count(), 0u);
  EXPECT_EQ(g.max_hops(), 5u);
  EXPECT_EQ(g.decay(), 0.7f);
  EXPECT_EQ(g.threshold(), 0.1f);
}

TEST(GraphBuildTest, ForwardAndReverseCsrWithFactorsAndDroppedRows) {
  // Edge rows: n0->n1 caused, n0->ghost (dropped), n2->n1 prevented,
  // n0->n2 no_effect, n5->n2 enabled, n0->n1 again (second edge), n2->n0 fact (disabled).
  auto nodes = numbered_nodes(6);
  // Slots are grouped by source in row order: n0 owns 0 to 2 (caused to n1, no_effect to n2, meta
  // to n1), n2 owns 3 and 4 (prevented, disabled fact), n5 owns 5. The effective weights give the
  // factors: caused 1, no_effect 0, meta 0.6, prevented -0.3, fact 0.8, enabled 0.5.
  const auto g = ActivationGraph::build(
      nodes, {edge(n(0), n(1), kCaused, 0.9f), edge(n(0), "ghost", kCaused), edge(n(2), n(1), kPrevented, 1.0f),
              edge(n(0), n(2), kNoEffect, 0.8f), edge(n(5), n(2), kEnabled, 0.6f), edge(n(0), n(1), kMeta, 0.5f),
              edge(n(2), n(0), kFact, 0.5f, false)});
  EXPECT_EQ(to_vector(g.row_ptr()), (std::vector<std::uint32_t>{0, 3, 3, 5, 5, 5, 6}));
  EXPECT_EQ(to_vector(g.targets()), (std::vector<std::uint32_t>{1, 2, 1, 1, 0, 2}));
  const std::vector<float> base(g.base_weights().begin(), g.base_weights().end());
  EXPECT_EQ(base, (std::vector<float>{0.9f, 0.8f, 0.5f, 1.0f, 0.5f, 0.6f}));
  const std::vector<float> eff(g.weights().begin(), g.weights().end());
  EXPECT_EQ(eff, (std::vector<float>{0.9f, 0.0f, 0.5f * 0.6f, -0.3f, 0.5f * 0.8f, 0.6f * 0.5f}));
  EXPECT_EQ(std::vector<std::uint8_t>(g.enabled().begin(), g.enabled().end()),
            (std::vector<std::uint8_t>{1, 1, 1, 1, 0, 1}));
  // Reverse: in-edges of n1 from n0 (slots 0 and 2) then n2 (slot 3); of n2 from n0 then n5.
  EXPECT_EQ(to_vector(g.row_ptr_rev()), (std::vector<std::uint32_t>{0, 1, 4, 6, 6, 6, 6}));
  // Within each target, entries ascend by slot: n0 gets slot 4, n1 gets slots 0, 2 and 3, n2 gets
  // slots 1 and 5, and rev_sources holds each slot's owner.
  EXPECT_EQ(to_vector(g.rev_sources()), (std::vector<std::uint32_t>{2, 0, 0, 2, 0, 5}));
  EXPECT_EQ(to_vector(g.rev_slots()), (std::vector<std::uint32_t>{4, 0, 2, 3, 1, 5}));
  // Reverse weights hold the effective value, so the prevented slot reads -0.3.
  EXPECT_EQ(g.rev_weights()[3], -0.3f);
  EXPECT_EQ(g.slot_owner(2), 0u);
  EXPECT_EQ(g.slot_owner(3), 2u);
  EXPECT_EQ(g.slot_owner(5), 5u);
}

TEST(GraphBuildTest, DuplicateKeysMakeTwoNodesAndEdgesAttachToTheLater) {
  // The first a remains a node without edges and cannot be found by key; edges naming a attach to
  // index 2.
  const auto g =
      ActivationGraph::build({node("a", "first"), node("b"), node("a", "second")}, {edge("a", "b"), edge("b", "a")});
  EXPECT_EQ(g.node_count(), 3u);
  EXPECT_EQ(*g.find("a"), 2u);
  EXPECT_EQ(to_vector(g.row_ptr()), (std::vector<std::uint32_t>{0, 0, 1, 2}));
  EXPECT_EQ(g.targets()[0], 2u);  // b -> the later a
  EXPECT_EQ(g.targets()[1], 1u);  // the later a -> b
  // Both rows are chunks, so both are term-indexed.
  EXPECT_EQ(to_vector(g.term_postings("first")), std::vector<std::uint32_t>{0});
  EXPECT_EQ(to_vector(g.term_postings("second")), std::vector<std::uint32_t>{2});
}

TEST(GraphBuilderTest, EdgesFollowKeysTakenOverAndDeferredKeysResolveAtTheEnd) {
  GraphBuilder b;
  const auto a = b.add_node(node("a"));
  const auto bn = b.add_node(node("b"));
  b.add_edge(a, bn, 1.0f, true, kCaused);       // given to the first "a"
  b.add_edge("b", "later", 0.5f, true, kMeta);  // "later" does not exist yet
  b.add_edge("b", "never", 0.5f, true, kMeta);  // dropped
  const auto a2 = b.add_node(node("a", "second a"));
  b.add_node(node("later"));
  b.add_edge("b", "a", 0.7f, false, kEnabled);
  const auto g = std::move(b).finish();
  EXPECT_EQ(a2, 2u);
  // The edge added by index from the first a moved to the second a when that node took the key, so
  // node 0 owns no slots. b's deferred edge to later resolves to node 3 and precedes its edge to
  // a, and the edge to never is dropped.
  EXPECT_EQ(to_vector(g.row_ptr()), (std::vector<std::uint32_t>{0, 0, 2, 3, 3}));
  EXPECT_EQ(to_vector(g.targets()), (std::vector<std::uint32_t>{3, 2, 1}));
  EXPECT_EQ(g.kinds()[0], kMeta);
  EXPECT_EQ(g.enabled()[1], 0);
  EXPECT_EQ(*g.find("a"), 2u);
  // key_count counts the distinct keys a, b and later, while built_node_count counts all four
  // nodes.
  EXPECT_EQ(g.key_count(), 3u);
  EXPECT_EQ(g.built_node_count(), 4u);
}

TEST(GraphBuildTest, TermIndexHoldsChunkNodesOnlyEachOnce) {
  // Keys with the fact: and scope: prefixes are kept out of the index, while facts, which has no
  // colon, counts as a chunk. Terms are lower-cased, and a node is listed once even when its text
  // repeats a term.
  const auto g = ActivationGraph::build({node("fact:7", "redis redis cache"), node("scope:user", "redis"),
                                         node("facts", "redis Redis cache"), node("c1", "parseJSON cache")},
                                        {});
  EXPECT_EQ(to_vector(g.term_postings("redis")), std::vector<std::uint32_t>{2});
  EXPECT_EQ(to_vector(g.term_postings("cache")), (std::vector<std::uint32_t>{2, 3}));
  // camelCase parts are not split for the term index.
  EXPECT_EQ(to_vector(g.term_postings("parsejson")), std::vector<std::uint32_t>{3});
  EXPECT_TRUE(g.term_postings("parse").empty());
}

// ---- fact links ----

// Chunk rows followed by one fact row; returns the fact links.
std::vector<GraphEdgeRow> links_for(std::vector<GraphNodeRow> chunks, std::string fact_text,
                                    std::optional<std::string> scope = "user") {
  // The fact row gets q 0.8, tag note and the given scope; only its index is passed as a fact.
  chunks.push_back(node("fact:1", std::move(fact_text), 0.8f, 0, "note", std::move(scope)));
  return ActivationGraph::build_fact_links(chunks, {chunks.size() - 1});
}

TEST(FactLinkTest, SharedTermCountsGiveWeights) {
  // seven shares 7 terms and three shares 3, giving 0.8 (capped) and 0.6 from 0.3 + 0.1 per term.
  // two shares only 2, below the minimum, so it gets no link. Each kept chunk yields a
  // fact-to-chunk link and its reverse, strongest first.
  const auto links = links_for({node("two", "alpha beta"), node("three", "alpha beta gamma"),
                                node("seven", "alpha beta gamma delta omega sigma kappa")},
                               "alpha beta gamma delta omega sigma kappa");
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0].from, "fact:1");
  EXPECT_EQ(links[0].to, "seven");
  EXPECT_EQ(links[0].weight, 0.8f);
  EXPECT_EQ(links[1].from, "seven");
  EXPECT_EQ(links[1].to, "fact:1");
  EXPECT_EQ(links[2].to, "three");
  EXPECT_EQ(links[2].weight, std::min(0.3f + 0.1f * 3.0f, 0.8f));
  EXPECT_NEAR(links[2].weight, 0.6, 1e-6);
  for (const auto& l : links) {
    EXPECT_EQ(l.kind, kFact);
    EXPECT_TRUE(l.enabled);
  }
  EXPECT_NEAR(fact_link_weight(4), 0.7, 1e-6);
  EXPECT_EQ(fact_link_weight(9), 0.8f);
}

TEST(FactLinkTest, TermsHeldByMoreThanTwentyChunksAreIgnored) {
  // With 20 holders, banana still counts and three terms are shared; with 21 it is skipped, and
  // the two terms left are too few.
  for (int holders : {20, 21}) {
    std::vector<GraphNodeRow> chunks{node("target", "kiwi mango banana")};
    for (int i = 1; i < holders; ++i) chunks.push_back(node("other" + std::to_string(i), "banana"));
    const auto links = links_for(chunks, "kiwi mango banana");
    EXPECT_EQ(links.size(), holders == 20 ? 2u : 0u) << holders;
  }
}

TEST(FactLinkTest, GenericTermsNeverCount) {
  // fixed is generic but fixes is not, so only the second chunk reaches three shared terms;
  // project, problem and worked are generic as well.
  EXPECT_TRUE(links_for({node("c", "kiwi mango fixed")}, "kiwi mango fixed").empty());
  EXPECT_EQ(links_for({node("c", "kiwi mango fixes")}, "kiwi mango fixes").size(), 2u);
  EXPECT_TRUE(links_for({node("c", "project problem worked kiwi")}, "project problem worked kiwi").empty());
}

TEST(FactLinkTest, KeepsTheEightBestByCountThenIndex) {
  // Shared-term counts of c0..c9 with the fact's five terms.
  const std::vector<int> counts = {3, 5, 3, 4, 3, 5, 3, 4, 3, 3};
  const std::vector<std::string> terms = {"alpha", "beta", "gamma", "delta", "omega"};
  std::vector<GraphNodeRow> chunks;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    std::string text;
    for (int t = 0; t < counts[i]; ++t) text += terms[static_cast<std::size_t>(t)] + " ";
    chunks.push_back(node("c" + std::to_string(i), text));
  }
  // Counts of 5 (c1, c5) come first, then 4 (c3, c7), then 3 in index order; the cap of eight
  // drops c8 and c9.
  const auto links = links_for(chunks, "alpha beta gamma delta omega");
  std::vector<std::string> order;
  for (std::size_t i = 0; i < links.size(); i += 2) {
    order.push_back(links[i].to);
    EXPECT_EQ(links[i + 1].from, links[i].to);
    EXPECT_EQ(links[i + 1].to, "fact:1");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"c1", "c5", "c3", "c7", "c0", "c2", "c4", "c6"}));
  EXPECT_EQ(links[0].weight, 0.8f);
  EXPECT_EQ(links[4].weight, fact_link_weight(4));
}

TEST(FactLinkTest, TaskScopeAdmitsOnlyChunksWithThatTag) {
  const std::vector<GraphNodeRow> chunks = {node("abc", "alpha beta gamma", 0.5f, 0, "abc"),
                                            node("xyz", "alpha beta gamma", 0.5f, 0, "xyz"),
                                            node("untagged", "alpha beta gamma")};
  auto targets = [](const std::vector<GraphEdgeRow>& links) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < links.size(); i += 2) out.push_back(links[i].to);
    return out;
  };
  // A task scope admits only the chunk tagged abc.
  EXPECT_EQ(targets(links_for(chunks, "alpha beta gamma", "task:abc")), std::vector<std::string>{"abc"});
  // The part after the last ':' counts.
  EXPECT_EQ(targets(links_for(chunks, "alpha beta gamma", "repo:x:xyz")), std::vector<std::string>{"xyz"});
  // A scope without a colon, or no scope at all, admits every chunk whatever its tag.
  EXPECT_EQ(targets(links_for(chunks, "alpha beta gamma", "agent")),
            (std::vector<std::string>{"abc", "xyz", "untagged"}));
  EXPECT_EQ(targets(links_for(chunks, "alpha beta gamma", std::nullopt)).size(), 3u);
}

TEST(FactLinkTest, LinksFollowFactsInGivenOrder) {
  std::vector<GraphNodeRow> rows = {node("c0", "alpha beta gamma"), node("c1", "delta omega sigma"),
                                    node("fact:1", "alpha beta gamma", 0.8f, 0, "k", "user"),
                                    node("fact:2", "delta omega sigma", 0.8f, 0, "k", "user")};
  // Facts are processed in the order of the given indices, so fact:2's links come first.
  const auto links = ActivationGraph::build_fact_links(rows, {3, 2});
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0].from, "fact:2");
  EXPECT_EQ(links[0].to, "c1");
  EXPECT_EQ(links[2].from, "fact:1");
  EXPECT_EQ(links[2].to, "c0");
  // Fact nodes never serve as link targets: "fact:2" shares nothing with c0.
  const auto g = ActivationGraph::build(rows, links);
  // All four links name existing nodes, so the build keeps every one.
  EXPECT_EQ(g.edge_count(), 4u);
}

}  // namespace
}  // namespace quorvane::hippocampus
