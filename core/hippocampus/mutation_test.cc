/*
 * Tests for the live mutation methods of ActivationGraph, each built from a small graph made with
 * the test helpers node and edge. Each test mutates the graph through node_index_for_key,
 * link_nodes, disable_edges_between, trim_edges_of_kind, link_fact_node, the retire calls or
 * link_causal_edge, then checks the exposed CSR arrays, overflow lists, term postings and retired
 * set. Together they pin the rules: an existing node never changes, a new node gets an empty CSR
 * range, one overflow entry per pair keeps its first kind, disabling only clears flags, and only
 * link_nodes brings a retired node back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/hippocampus/fact_links.h"
#include "core/hippocampus/graph.h"
#include "core/hippocampus/graph_test_util.h"

namespace quorvane::hippocampus {
namespace {

using test::edge;
using test::node;

// Copies a span into a vector so EXPECT_EQ can compare it with a vector literal and print both on
// failure.
std::vector<std::uint32_t> as_vector(std::span<const std::uint32_t> s) { return {s.begin(), s.end()}; }

TEST(MutationTest, NodeIndexForKeyAppendsOnlyNewNodes) {
  auto g = ActivationGraph::build({node("a", "alpha text"), node("b")}, {edge("a", "b")});
  // Key "a" already exists, so index 0 comes back and the new text, time and tag are all dropped.
  EXPECT_EQ(g.node_index_for_key(GraphNodeRow::for_chunk("a", "replaced", 9, "tag")), 0u);
  EXPECT_EQ(g.text(0), "alpha text");
  EXPECT_FALSE(g.tag(0).has_value());

  EXPECT_EQ(g.node_index_for_key(GraphNodeRow::for_chunk("c", "gamma alpha", 7, "t")), 2u);
  EXPECT_EQ(g.node_count(), 3u);
  EXPECT_EQ(g.built_node_count(), 2u);
  // The build's single edge a -> b gives row_ptr {0, 1, 1}; the appended node repeats the last
  // offset, and the reverse offsets {0, 0, 1} likewise gain a trailing 1.
  EXPECT_EQ(as_vector(g.row_ptr()), (std::vector<std::uint32_t>{0, 1, 1, 1}));
  EXPECT_EQ(as_vector(g.row_ptr_rev()), (std::vector<std::uint32_t>{0, 0, 1, 1}));
  // "alpha" was indexed for node 0 at build time and for node 2 on append, so the postings hold
  // both in index order.
  EXPECT_EQ(as_vector(g.term_postings("alpha")), (std::vector<std::uint32_t>{0, 2}));
  // These checks expect for_chunk to give q 0.5 and to carry its third argument as created_at.
  EXPECT_EQ(g.q(2), 0.5f);
  EXPECT_EQ(g.created_at(2), 7);

  g.node_index_for_key(node("fact:3", "gamma fact"));
  g.node_index_for_key(node("scope:user", "gamma scope"));
  // Both texts contain "gamma", but fact and scope keys are not term-indexed, so the postings
  // still hold only node 2.
  EXPECT_EQ(as_vector(g.term_postings("gamma")), std::vector<std::uint32_t>{2});
}

// A built graph takes the nodes written between two rebuilds without moving
// its buffers: a move would copy them all while the recalls wait.
TEST(MutationTest, ABuiltGraphHasRoomForTheAppendsOfItsLife) {
  std::vector<GraphNodeRow> nodes;
  for (int i = 0; i < 40000; ++i) nodes.push_back(node("c" + std::to_string(i), "chunk text " + std::to_string(i)));
  auto g = ActivationGraph::build(nodes, {edge("c0", "c1")});
  // Raw pointers are taken before the appends; a buffer that reallocated would report a different
  // data() afterwards.
  const char* text = g.text(0).data();
  const std::uint32_t* row_ptr = g.row_ptr().data();
  const std::uint32_t* row_ptr_rev = g.row_ptr_rev().data();
  const std::size_t gram_bytes = g.gram_signature_bytes();
  for (std::size_t i = 0; i < ActivationGraph::kAppendRoom; ++i) {
    // Exactly kAppendRoom appends, the number the build is expected to leave room for.
    g.node_index_for_key(GraphNodeRow::for_chunk("n" + std::to_string(i), "new chunk " + std::to_string(i), 1, "t"));
  }
  EXPECT_EQ(g.node_count(), 40000 + ActivationGraph::kAppendRoom);
  EXPECT_EQ(g.text(0).data(), text);
  EXPECT_EQ(g.row_ptr().data(), row_ptr);
  EXPECT_EQ(g.row_ptr_rev().data(), row_ptr_rev);
  EXPECT_EQ(g.gram_signature_bytes(), gram_bytes);
  // Each appended text contains "new", so every append must have been term-indexed.
  EXPECT_EQ(as_vector(g.term_postings("new")).size(), ActivationGraph::kAppendRoom);
}

TEST(MutationTest, LinkNodesKeepsOneOverflowEdgePerPairAndItsFirstKind) {
  auto g = ActivationGraph::build({node("a"), node("b")}, {edge("a", "b")});
  // The returned weight equals the input, so kCaused is scaled by a factor of 1 here.
  EXPECT_EQ(g.link_nodes(0, 1, kCaused, 0.5f), 0.5f);
  // A second link of the same kind refreshes the weight in place instead of adding an entry.
  EXPECT_EQ(g.link_nodes(0, 1, kCaused, 0.9f), 0.9f);
  ASSERT_EQ(g.overflow_out(0).size(), 1u);
  EXPECT_EQ(g.overflow_out(0)[0].weight, 0.9f);
  // A different kind hits the same entry: the returned 0.5 is 1.0 scaled by kEnabled's factor,
  // stored while the kind stays kCaused.
  EXPECT_EQ(g.link_nodes(0, 1, kEnabled, 1.0f), 0.5f);
  ASSERT_EQ(g.overflow_out(0).size(), 1u);
  EXPECT_EQ(g.overflow_out(0)[0].weight, 0.5f);
  EXPECT_EQ(g.overflow_out(0)[0].kind, kCaused);
  ASSERT_EQ(g.overflow_in(1).size(), 1u);
  EXPECT_EQ(g.overflow_in(1)[0].node, 0u);
  EXPECT_EQ(g.overflow_in(1)[0].weight, 0.5f);
  // The CSR edge beside it is untouched.
  EXPECT_EQ(g.edge_count(), 1u);
  // Out-of-range indices change nothing.
  EXPECT_EQ(g.link_nodes(0, 7, kCaused, 1.0f), 0.0f);
  // The rejected call returned 0 and left the list as it was.
  EXPECT_EQ(g.overflow_out(0).size(), 1u);
}

TEST(MutationTest, LinkingReenablesAndUnretires) {
  auto g = ActivationGraph::build({node("fact:1", "k: v"), node("c")}, {});
  g.link_nodes(0, 1, kFact, 0.6f);
  // One overflow edge is counted twice, once in node 0's out list and once in node 1's in list.
  EXPECT_EQ(g.disable_edges_between("fact:1", "c"), 2u);  // out list and in list
  EXPECT_EQ(g.overflow_out(0)[0].enabled, 0);
  const std::int64_t ids[] = {1};
  g.retire_fact_nodes(ids);
  EXPECT_TRUE(g.is_retired(0));
  // Linking again both un-retires node 0 and re-enables the entries in both lists through the
  // upsert.
  g.link_nodes(0, 1, kFact, 0.7f);
  EXPECT_FALSE(g.is_retired(0));
  EXPECT_EQ(g.overflow_out(0)[0].enabled, 1);
  EXPECT_EQ(g.overflow_in(1)[0].enabled, 1);
}

TEST(MutationTest, DisableEdgesBetweenSwitchesOffOneDirection) {
  // CSR slots in order: a -> b caused, a -> b enabled, b -> a.
  auto g = ActivationGraph::build({node("a"), node("b")}, {edge("a", "b"), edge("a", "b", kEnabled), edge("b", "a")});
  g.link_nodes(0, 1, kCaused, 1.0f);
  g.link_nodes(1, 0, kCaused, 1.0f);
  // An unknown key on either side returns 0 before anything is touched.
  EXPECT_EQ(g.disable_edges_between("a", "zzz"), 0u);
  EXPECT_EQ(g.disable_edges_between("", "b"), 0u);
  EXPECT_EQ(g.disable_edges_between("a", "b"), 4u);  // two CSR slots, the overflow edge in both lists
  // Both a -> b slots are off; the b -> a slot stays on.
  EXPECT_EQ(std::vector<std::uint8_t>(g.enabled().begin(), g.enabled().end()), (std::vector<std::uint8_t>{0, 0, 1}));
  // The overflow edge b -> a is in the other direction and is left enabled.
  EXPECT_EQ(g.overflow_out(1)[0].enabled, 1);
  // Only edges still enabled are counted, so a repeat call finds nothing.
  EXPECT_EQ(g.disable_edges_between("a", "b"), 0u);
  // A default-constructed graph finds no keys and returns 0.
  EXPECT_EQ(ActivationGraph().disable_edges_between("a", "b"), 0u);
}

TEST(MutationTest, TrimEdgesOfKindKeepsAsManyAsAsked) {
  // Two caused slots, an enabled slot and a meta slot from a to b; a caused
  // overflow edge from a to b; a caused slot back from b to a.
  auto g = ActivationGraph::build({node("a"), node("b")}, {edge("a", "b"), edge("a", "b"), edge("a", "b", kEnabled),
                                                           edge("a", "b", kMeta), edge("b", "a")});
  // With the two caused CSR slots this makes three enabled caused links from a to b.
  g.link_nodes(0, 1, kCaused, 1.0f);
  EXPECT_EQ(g.trim_edges_of_kind("a", "b", kCaused, 3), 0u);  // three enabled, three kept
  EXPECT_EQ(g.trim_edges_of_kind("a", "b", kCaused, 2), 1u);  // the overflow edge goes first
  EXPECT_EQ(g.overflow_out(0)[0].enabled, 0);
  EXPECT_EQ(g.overflow_in(1)[0].enabled, 0);
  // Of slots 0 and 1, the later one (slot 1) is switched off.
  EXPECT_EQ(g.trim_edges_of_kind("a", "b", kCaused, 1), 1u);  // then the last CSR slot
  EXPECT_EQ(std::vector<std::uint8_t>(g.enabled().begin(), g.enabled().end()),
            (std::vector<std::uint8_t>{1, 0, 1, 1, 1}));
  // keep 0 switches off the single meta slot, slot 3.
  EXPECT_EQ(g.trim_edges_of_kind("a", "b", kMeta, 0), 1u);
  // No kNoEffect link exists, so the enabled count is 0, not above keep.
  EXPECT_EQ(g.trim_edges_of_kind("a", "b", kNoEffect, 0), 0u);  // no edge of that kind
  EXPECT_EQ(g.trim_edges_of_kind("a", "zzz", kCaused, 0), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(g.enabled().begin(), g.enabled().end()),
            (std::vector<std::uint8_t>{1, 0, 1, 0, 1}));
}

TEST(MutationTest, LinkFactNodeCreatesScopeFactAndLinks) {
  // c0 and c1 share all three words but differ in tag; c2 shares only two words; c3 adds "delta".
  auto g = ActivationGraph::build(
      {node("c0", "alpha beta gamma", 0.5f, 0, "abc"), node("c1", "alpha beta gamma", 0.5f, 0, "xyz"),
       node("c2", "alpha beta"), node("c3", "alpha beta gamma delta")},
      {});
  // The fact's text becomes "alpha: beta gamma" under the scope "task:abc".
  g.link_fact_node(5, "alpha", "beta gamma", 0.9f, "task:abc");
  const auto scope = g.find("scope:task:abc");
  const auto fact = g.find("fact:5");
  ASSERT_TRUE(scope && fact);
  EXPECT_EQ(g.text(*scope), "[task:abc scope]");
  EXPECT_EQ(g.scope(*scope), std::optional<std::string>("task:abc"));
  EXPECT_EQ(g.text(*fact), "alpha: beta gamma");
  EXPECT_EQ(g.tag(*fact), std::optional<std::string>("alpha"));
  EXPECT_EQ(g.q(*fact), 0.9f);
  // scope -> fact, kind no_effect, weight 0.
  ASSERT_EQ(g.overflow_out(*scope).size(), 1u);
  EXPECT_EQ(g.overflow_out(*scope)[0].kind, kNoEffect);
  // The confidence 0.9 is scaled to 0 by the kNoEffect factor.
  EXPECT_EQ(g.overflow_out(*scope)[0].weight, 0.0f);
  // Only c0 carries the tag abc and shares three terms.
  ASSERT_EQ(g.overflow_out(*fact).size(), 1u);
  EXPECT_EQ(g.overflow_out(*fact)[0].node, 0u);
  // The expected weight is the fact-link weight for three shared terms, scaled by 0.8.
  EXPECT_EQ(g.overflow_out(*fact)[0].weight, fact_link_weight(3) * 0.8f);
  // Each fact link is written both ways, so c0 gets a back link to the fact.
  ASSERT_EQ(g.overflow_out(0).size(), 1u);
  EXPECT_EQ(g.overflow_out(0)[0].node, *fact);

  // A second fact of the same scope shares the scope node; "agent" admits any chunk.
  const auto nodes_before = g.node_count();
  g.link_fact_node(6, "alpha", "beta gamma", 0.8f, "task:abc");
  // The scope node is reused, so only the fact node is added.
  EXPECT_EQ(g.node_count(), nodes_before + 1);
  g.link_fact_node(7, "delta", "alpha beta gamma", 0.8f, "agent");
  const auto f7 = *g.find("fact:7");
  std::vector<std::uint32_t> linked;
  for (const auto& e : g.overflow_out(f7)) linked.push_back(e.node);
  // c2, sharing only "alpha" and "beta", is not linked; c3 comes first.
  EXPECT_EQ(linked, (std::vector<std::uint32_t>{3, 0, 1}));  // c3 shares four terms

  // Calling again adds nothing twice.
  const auto out_before = g.overflow_out(f7).size();
  g.link_fact_node(7, "delta", "alpha beta gamma", 0.8f, "agent");
  // Re-running refreshes the existing entries, so neither the fact's list nor c3's grows.
  EXPECT_EQ(g.overflow_out(f7).size(), out_before);
  EXPECT_EQ(g.overflow_out(3).size(), 1u);
}

TEST(MutationTest, RetireFactNodes) {
  auto g = ActivationGraph::build({node("fact:1", "a: b"), node("fact:2", "c: d"), node("c")}, {});
  // An empty span retires nothing.
  g.retire_fact_nodes({});
  EXPECT_TRUE(g.retired().empty());
  const std::int64_t ids[] = {2, 99};
  // Id 99 has no node and is skipped; only fact:2 at index 1 is retired.
  g.retire_fact_nodes(ids);
  EXPECT_EQ(g.retired(), (std::unordered_set<std::uint32_t>{1}));
}

// A retired chunk leaves seeding and results until a causal edge is linked
// to it again; a fact sharing its words does not bring it back.
TEST(MutationTest, RetiredChunksComeBackOnlyWithACausalEdge) {
  auto g = ActivationGraph::build({node("d1", "cache the api responses"), node("o1", "responses got stale")},
                                  {edge("d1", "o1")});
  g.retire_chunk_node("d1");
  g.retire_chunk_node("o1");
  g.retire_chunk_node("unknown");
  EXPECT_EQ(g.retired(), (std::unordered_set<std::uint32_t>{0, 1}));
  // Both chunks holding "responses" are retired, so nothing seeds.
  EXPECT_TRUE(g.seed_nodes("responses", std::nullopt).empty());

  g.link_fact_node(5, "api", "cache responses for an hour", 0.9f, "user");
  const auto fact = *g.find("fact:5");
  EXPECT_FALSE(g.overflow_out(fact).empty());  // linked to the chunks it shares words with
  // Fact links are added with add_link, which leaves the retired set alone.
  EXPECT_TRUE(g.is_retired(0));
  EXPECT_TRUE(g.is_retired(1));
  // The fact node, still live, is the only seed for the word.
  EXPECT_EQ(g.seed_nodes("responses", std::nullopt), (std::vector<std::uint32_t>{fact}));

  store::CausalEdge live;
  live.from_id = "d1";
  live.from_text = "cache the api responses";
  live.to_id = "o2";
  live.to_text = "pages load faster";
  live.relation = "caused";
  live.confidence = 0.8;
  // The cause d1 exists and o2 is new; link_nodes un-retires d1 and o2 but not o1, which this edge
  // does not touch.
  g.link_causal_edge(live);
  EXPECT_FALSE(g.is_retired(0));
  EXPECT_TRUE(g.is_retired(1));
}

TEST(MutationTest, LinkCausalEdgeTagsOnlyTheCause) {
  auto g = ActivationGraph::build({node("d1", "existing decision")}, {});
  store::CausalEdge e;
  e.from_id = "d1";
  e.from_text = "ignored";
  e.to_id = "o1";
  e.to_text = "the outcome";
  e.relation = "prevented";
  e.confidence = 0.8;
  e.task_tag = "t";
  e.event_time = 1234;
  // The returned weight is the confidence scaled by the relation factor these checks expect for
  // "prevented", -0.3.
  EXPECT_EQ(g.link_causal_edge(e), 0.8f * -0.3f);
  EXPECT_EQ(g.text(0), "existing decision");
  EXPECT_FALSE(g.tag(0).has_value());  // an existing node never changes
  const auto o1 = *g.find("o1");
  EXPECT_FALSE(g.tag(o1).has_value());
  // The new effect node takes the edge's event time as its created_at.
  EXPECT_EQ(g.created_at(o1), 1234);
  EXPECT_EQ(g.overflow_out(0)[0].kind, kPrevented);
  e.from_id = "d2";
  e.relation = "caused";
  // d2 is new, so as the cause it takes the task tag.
  g.link_causal_edge(e);
  EXPECT_EQ(g.tag(*g.find("d2")), std::optional<std::string>("t"));
}

}  // namespace
}  // namespace quorvane::hippocampus
