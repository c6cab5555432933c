#include "core/memory/trace.h"

#include <gtest/gtest.h>

#include <set>

#include "core/memory/causal_test_util.h"
#include "core/memory/engine.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

using test::in_memory_store;
using test::record;

// A -> B -> C -> D with edge confidences 0.9, 0.6, 0.9.
struct ChainFixture {
  store::CausalStore store = in_memory_store();
  std::int64_t ab = record(store, {"pick the cheapest vps", "the vps ran out of memory", "caused", 0.9});
  std::int64_t bc = record(store, {"the vps ran out of memory", "the queue worker crashed", "caused", 0.6});
  std::int64_t cd = record(store, {"the queue worker crashed", "orders were lost overnight", "caused", 0.9});
};

TEST(TraceCauseChain, ChainOfFourNodesWithItsPercentages) {
  ChainFixture f;
  EXPECT_EQ(MemoryEngine::trace_cause_chain(f.store, {.outcome_description = "orders were lost"}),
            "Found 1 causal chain(s) (showing 1, max_depth=3, min_conf=0.5):\n\n"
            "Chain 1 (chain confidence: 54%):\n"
            "  hop 1: \"the queue worker crashed\"\n"
            "         →(caused)→ \"orders were lost overnight\"\n"
            "         edge confidence: 90%\n"
            "  hop 2: \"the vps ran out of memory\"\n"
            "         →(caused)→ \"the queue worker crashed\"\n"
            "         edge confidence: 60%\n"
            "\n");
  // A lower floor lets the third hop (0.486) through; its two-hop prefix is a chain too.
  EXPECT_EQ(MemoryEngine::trace_cause_chain(
                f.store, {.outcome_description = "orders were lost", .max_depth = 3, .min_confidence = 0.4}),
            "Found 2 causal chain(s) (showing 2, max_depth=3, min_conf=0.4):\n\n"
            "Chain 1 (chain confidence: 49%):\n"
            "  hop 1: \"the queue worker crashed\"\n"
            "         →(caused)→ \"orders were lost overnight\"\n"
            "         edge confidence: 90%\n"
            "  hop 2: \"the vps ran out of memory\"\n"
            "         →(caused)→ \"the queue worker crashed\"\n"
            "         edge confidence: 60%\n"
            "  hop 3: \"pick the cheapest vps\"\n"
            "         →(caused)→ \"the vps ran out of memory\"\n"
            "         edge confidence: 90%\n"
            "\n"
            "Chain 2 (chain confidence: 54%):\n"
            "  hop 1: \"the queue worker crashed\"\n"
            "         →(caused)→ \"orders were lost overnight\"\n"
            "         edge confidence: 90%\n"
            "  hop 2: \"the vps ran out of memory\"\n"
            "         →(caused)→ \"the queue worker crashed\"\n"
            "         edge confidence: 60%\n"
            "\n");
}

TEST(TraceCauseChain, WalkReadsHopsAndQueuesThemForAccessBumps) {
  ChainFixture f;
  auto chains = trace_chains_backward(f.store, "orders were lost", 3, 0.4);
  ASSERT_TRUE(chains.ok());
  ASSERT_EQ(chains->size(), 2u);
  const Chain& longest = (*chains)[0];
  ASSERT_EQ(longest.size(), 3u);
  EXPECT_EQ(longest[0].edge_id, f.cd);
  EXPECT_EQ(longest[2].edge_id, f.ab);
  EXPECT_EQ(longest[1].hop, 2u);
  EXPECT_EQ(longest[1].relation, "caused");
  EXPECT_FALSE(longest[1].polarity.has_value());
  EXPECT_DOUBLE_EQ(longest[2].chain_confidence, 0.9 * 0.6 * 0.9);
  EXPECT_EQ(longest[1].to_id, longest[0].from_id);  // each hop ends where the one before starts
  EXPECT_EQ(longest[1].to_text, "the queue worker crashed");
  (void)f.store.conn();  // the bumps are written at the next checkout
  EXPECT_EQ(test::query_one(f.store, "SELECT access_count FROM causal_edges WHERE id = " + std::to_string(f.cd)),
            "1");
}

TEST(TraceCauseChain, EmptyAnswersAndTheDefaultLimit) {
  ChainFixture f;
  // One hop never makes a chain.
  EXPECT_EQ(MemoryEngine::trace_cause_chain(f.store, {.outcome_description = "orders were lost", .max_depth = 1}),
            "📭 No multi-hop causal chains found. Try widening max_depth or lowering min_confidence.");
  // Six two-hop chains into one outcome: six found, five shown.
  auto s = in_memory_store();
  record(s, {"the disk filled up", "the build failed", "caused", 0.9});
  for (int i = 0; i < 6; ++i) {
    record(s, {"cause number " + std::to_string(i), "the disk filled up", "caused", 0.8});
  }
  const std::string text = MemoryEngine::trace_cause_chain(s, {.outcome_description = "build failed"});
  EXPECT_EQ(text.rfind("Found 6 causal chain(s) (showing 5, max_depth=3, min_conf=0.5):\n\n", 0), 0u) << text;
  EXPECT_NE(text.find("Chain 5 "), std::string::npos);
  EXPECT_EQ(text.find("Chain 6 "), std::string::npos);
}

TEST(TraceCauseChain, CyclesAndHugeDepthsStayBoundedAndSaySo) {
  // A cycle of certain edges, and a dense clique of them: every edge's next
  // node is soon on the path already.
  auto s = in_memory_store();
  record(s, {"alpha step", "beta step", "caused", 1.0});
  record(s, {"beta step", "gamma step", "caused", 1.0});
  record(s, {"gamma step", "alpha step", "caused", 1.0});
  const std::string text = MemoryEngine::trace_cause_chain(
      s, {.outcome_description = "alpha step", .max_depth = 1'000'000'000, .min_confidence = 1.0});
  // gamma -> alpha, then beta -> gamma; alpha -> beta would return to alpha.
  EXPECT_EQ(text.rfind("Found 1 causal chain(s) (showing 1, max_depth=10 (clamped from 1000000000), min_conf=1):\n\n",
                       0),
            0u)
      << text;

  // Nine nodes, every one the cause of every other: over 100,000 simple
  // paths within ten hops; the walk stops extending after 10,000.
  auto clique = in_memory_store();
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) {
      if (i != j) record(clique, {"node " + std::to_string(i), "node " + std::to_string(j), "caused", 1.0});
    }
  }
  auto chains = trace_chains_backward(clique, "node 0", 10, 1.0);
  ASSERT_TRUE(chains.ok());
  EXPECT_EQ(chains->size(), kMaxChains);
  for (const Chain& c : *chains) {
    // A simple path: no node twice.
    std::set<std::string> nodes{c.back().from_id};
    for (const ChainHop& h : c) nodes.insert(h.to_id);
    EXPECT_EQ(nodes.size(), c.size() + 1);
  }
  // A floor of 0 or below, or above 1, is clamped and the heading says so.
  EXPECT_NE(MemoryEngine::trace_cause_chain(
                s, {.outcome_description = "alpha step", .max_depth = 2, .min_confidence = 0.0, .limit = 1})
                .find("min_conf=0.01 (clamped from 0)"),
            std::string::npos);
  EXPECT_NE(MemoryEngine::trace_cause_chain(
                s, {.outcome_description = "alpha step", .max_depth = 2, .min_confidence = 1.5, .limit = 1})
                .find("min_conf=1 (clamped from 1.5)"),
            std::string::npos);
}

TEST(TraceCause, StoreFallbackIsLimitedToFiveAndRendersEachCause) {
  auto s = in_memory_store();
  auto engine = MemoryEngine::create(s, "core");
  EXPECT_EQ(engine->trace_cause({.outcome_description = "nothing like this"}),
            "📭 No past decisions found that match this outcome.");
  for (int i = 0; i < 7; ++i) {
    record(s, {"decision " + std::to_string(i), "outcome " + std::to_string(i), "enabled", 0.5 + i * 0.05});
  }
  // An empty outcome matches every edge in the store fallback ("%%").
  const std::string text = engine->trace_cause({.outcome_description = ""});
  EXPECT_EQ(text.rfind("Traced 5 possible cause(s):\n\n1. (#7) \"decision 6\"\n   →(enabled)→ \"outcome 6\"\n"
                       "   confidence: 80%\n\n2. (#6)",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.find("(#2)"), std::string::npos);
}

TEST(TraceCause, GraphPathAnswersFirst) {
  auto s = in_memory_store();
  record(s, {"raise the pool size", "connection errors stopped", "caused", 0.9});
  auto engine = MemoryEngine::create(s, "core");
  const std::string text = engine->trace_cause({.outcome_description = "connection errors"});
  EXPECT_EQ(text.rfind("[hippocampus/", 0), 0u) << text;
}

}  // namespace
}  // namespace quorvane::memory
