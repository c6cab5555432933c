/*
 * Runs hippocampus_recall against a graph built from three edges in an in-memory store. A redis
 * decision causes an outcome, which in turn enables a second one, and another redis decision
 * prevents a third outcome. Expected outputs are whole strings, so they fix the percentages,
 * signs, truncation, provenance lines, token-budget note and header counts.
 */
#include "core/retrieval/hippocampus_recall.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/hippocampus/graph_cache.h"
#include "tests/support/store_fixture.h"

namespace quorvane::retrieval {
namespace {

using test::insert_edge;

class HippocampusRecall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reopening replaces the store made at member initialization, so each test starts from an
    // empty store holding only these three edges.
    store_ = *store::CausalStore::open_in_memory();
    insert_edge(store_, {.from_id = "d1", .from_text = "switch the session cache to redis", .to_id = "o1",
                         .to_text = "p99 latency of the checkout page dropped from 900 ms to 120 ms after the change",
                         .confidence = 0.9});
    // o1 is the first edge's outcome, so this edge extends the chain to a second hop from the
    // seed.
    insert_edge(store_, {.from_id = "o1", .from_text = "", .to_id = "o2",
                         .to_text = "the on-call rota had a quiet week", .relation = "enabled", .confidence = 0.8});
    insert_edge(store_, {.from_id = "d3", .from_text = "disable redis persistence", .to_id = "o3",
                         .to_text = "a restart lost the cached carts", .relation = "prevented", .confidence = 0.6});
    graph_ = std::make_unique<hippocampus::GraphCache>(store_, "core");
  }
  std::string recall(std::uint8_t direction, std::uint64_t limit, std::string_view detail, std::uint64_t budget,
                     std::uint8_t explain) {
    // The query is capitalized while the texts are lower-case, yet the expected outputs show both
    // redis decisions seeded.
    return hippocampus_recall(*graph_, {.query = "Redis",
                                        .direction = direction,
                                        .limit = limit,
                                        .detail = detail,
                                        .max_tokens = budget,
                                        .explain = explain})
        .value_or("<none>");
  }

  store::CausalStore store_ = *store::CausalStore::open_in_memory();
  std::unique_ptr<hippocampus::GraphCache> graph_;
};

TEST_F(HippocampusRecall, RendersEachDetailLevel) {
  // A decision's q is its edge's confidence, so the seeds start at
  // 0.5 * 0.9 + 0.5 = 0.95 and 0.5 * 0.6 + 0.5 = 0.8. One hop: 0.95 * 0.9 * 0.7
  // = 0.5985 over the caused edge and 0.8 * (0.6 * -0.3) * 0.7 = -0.1008 over
  // the prevented one; two hops: 0.5985 * (0.8 * 0.5) * 0.7 = 0.1676.
  EXPECT_EQ(recall(0, 10, "l2", 0, 0),
            "[hippocampus/forward/l2] Activated 5/5 nodes via spreading activation:\n\n"
            "1. [95%+] \"switch the session cache to redis\"\n"
            "2. [80%+] \"disable redis persistence\"\n"
            "3. [60%+] \"p99 latency of the checkout page dropped from 900 ms to 120 ms after the change\"\n"
            "4. [17%+] \"the on-call rota had a quiet week\"\n"
            "5. [10%-] \"a restart lost the cached carts\"\n");
  EXPECT_EQ(recall(0, 10, "l1", 0, 1),
            "[hippocampus/forward/l1] Activated 5/5 nodes via spreading activation:\n\n"
            "1. [95%+] \"switch the session cache to redis\"\n"
            "   ↳ [seed]\n"
            "2. [80%+] \"disable redis persistence\"\n"
            "   ↳ [seed]\n"
            "3. [60%+] \"p99 latency of the checkout page dropped from 900 ms to 120 ms after the change\"\n"
            "   ↳ [spread hop=1 via caused←\"switch the session cache to redis\"]\n"
            "4. [17%+] \"the on-call rota had a quiet week\"\n"
            "   ↳ [spread hop=2 via enabled←\"p99 latency of the checkout page droppe…\"]\n"
            "5. [10%-] \"a restart lost the cached carts\"\n"
            "   ↳ [spread hop=1 via prevented←\"disable redis persistence\"]\n");
  // Only the long outcome text exceeds 40 characters, so it is the only line cut and marked with
  // "…".
  EXPECT_EQ(recall(0, 10, "l0", 0, 0),
            "[hippocampus/forward/l0] Activated 5/5 nodes via spreading activation:\n\n"
            "1. [95%+] \"switch the session cache to redis\"\n"
            "2. [80%+] \"disable redis persistence\"\n"
            "3. [60%+] \"p99 latency of the checkout page droppe…\"\n"
            "4. [17%+] \"the on-call rota had a quiet week\"\n"
            "5. [10%-] \"a restart lost the cached carts\"\n");
}

TEST_F(HippocampusRecall, TokenBudgetLimitAndDirection) {
  // 100 tokens at 60 a line: the first line fits, the second does not.
  EXPECT_EQ(recall(0, 10, "l1", 100, 0),
            "[hippocampus/forward/l1] Activated 5/5 nodes via spreading activation (token budget: 100):\n\n"
            "1. [95%+] \"switch the session cache to redis\"\n"
            "… 4 more result(s) truncated (token budget)\n");
  // A limit of 0 still returns text, with a header of 0/5 and no lines, rather than nothing.
  EXPECT_EQ(recall(0, 0, "l2", 0, 0), "[hippocampus/forward/l2] Activated 0/5 nodes via spreading activation:\n\n");
  // Upper-case detail renders full texts; any non-zero direction is reverse.
  const std::string reverse = recall(255, 1, "L1", 0, 0);
  // A match at position 0 checks the prefix only, since the reverse spread's count is not fixed
  // here.
  EXPECT_EQ(reverse.rfind("[hippocampus/reverse/L1] Activated 1/", 0), 0u) << reverse;
  // A query that matches no node seeds nothing, which gives nothing.
  EXPECT_EQ(hippocampus_recall(*graph_, {.query = "nothing like this", .limit = 5}), std::nullopt);
}

}  // namespace
}  // namespace quorvane::retrieval
