/*
 * Checks the linking pass against a real store. A table of single-pair cases pins each threshold
 * of the time factor, the failure words and the piece splitting. Further tests cover self-loop
 * counting, a repeated run, failed bridge writes and a comparison with a plain walk over every
 * pair. Each test builds an in-memory store, inserts edges through add and runs
 * read_chain_link_rows and then link_chains, so the pass sees rows in the store's event-time
 * order.
 */
#include "core/extraction/chain_linker.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/util/text.h"
#include "tests/support/fixed_now.h"
#include "tests/support/log_capture.h"
#include "tests/support/store_fixture.h"

namespace quorvane::extraction {
namespace {

using test::all_edges;
using test::FixedNow;
using test::in_memory_store;

// kT is when the first edge happens; kNow is what unix_now returns under FixedNow, so any bridge
// written in RulesOfOnePair carries it as both event time and discovery time.
constexpr std::int64_t kT = 1'700'000'000;
constexpr std::int64_t kNow = 1'800'000'000;

// Two edges: A (decision "a", outcome `effect` at kT) and B (decision
// `cause`, outcome "b" at kT + gap).
struct PairCase {
  const char* name;
  std::string effect;
  std::string cause;
  std::int64_t gap;
  std::optional<double> bridge;  // confidence of the bridge o_a -> d_b, none when no link
};

// Each call adds one edge; the pass reads from_text as that edge's decision and to_text as its
// outcome.
std::int64_t add(const store::CausalStore& store, const std::string& from, const std::string& from_text,
                 const std::string& to, const std::string& to_text, std::int64_t at) {
  return test::insert_edge(store, {.from_id = from, .from_text = from_text, .to_id = to,
                                                .to_text = to_text, .event_time = at});
}

// Rows are read fresh on every call, so a bridge written by an earlier run is itself one of the
// rows.
Result<ChainLinkStats> run(const store::CausalStore& store) {
  QV_ASSIGN(auto rows, read_chain_link_rows(store));
  return link_chains(store, rows);
}

TEST(ChainLinkerTest, RulesOfOnePair) {
  // At 59 s the factor is 0.8, and "error" plus the shared "parser" and "module" give 0.8 x 0.65.
  // At 300 s the factor is 0.4, and 0.4 x 0.65 = 0.26 misses 0.3, while 299 s with three shared
  // pieces gives 0.6 x 0.55 = 0.33. The 0.52 cases rest on two shared pieces plus a failure word
  // found anywhere in the lowered outcome, even inside "errors". "fix", "the" and "bug" are under
  // 4 bytes, and "v1.2.3" is a different piece from "v1.2".
  const PairCase cases[] = {
      {"failure word, two shared, 59 s", "Build Error in parser module", "fix parser module crash", 59, 0.8 * 0.65},
      {"failure word, two shared, 60 s", "Build Error in parser module", "fix parser module crash", 60, 0.6 * 0.65},
      {"failure word, two shared, 300 s", "Build Error in parser module", "fix parser module crash", 300, {}},
      {"three shared, no failure word", "slow parser module output", "tune parser module output", 30, 0.8 * 0.55},
      {"three shared, 299 s", "slow parser module output", "tune parser module output", 299, 0.6 * 0.55},
      {"two shared, no failure word", "slow parser module", "tune parser module", 30, {}},
      {"same time", "Build Error in parser module", "fix parser module crash", 0, {}},
      {"earlier", "Build Error in parser module", "fix parser module crash", -5, {}},
      {"failure inside a word", "parser module errors", "parser module again", 10, 0.52},
      {"Failed after lower-casing", "Parser Module Failed", "parser module again", 10, 0.52},
      {"not found needs its space", "parser module notfound", "parser module again", 10, {}},
      {"not found", "parser module not found", "parser module again", 10, 0.52},
      {"short pieces never count", "fix the bug: error", "fix the bug now", 10, {}},
      {"dots, dashes, underscores stay in a piece", "error in v1.2 parse_error re-run", "bump v1.2 parse_error",
       10, 0.52},
      {"a dotted piece is one piece", "error in v1.2.3 build", "bump v1.2 build", 10, {}},
      {"unicode lower-casing", "FEHLER: Übersetzung ÄNDERN error", "übersetzung ändern jetzt", 10, 0.52},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store and clock for each case keep edge ids starting at 1, so a bridge is always
    // edges[2] and carries kNow.
    FixedNow now(kNow);
    store::CausalStore store = in_memory_store();
    add(store, "da", "first decision", "oa", c.effect, kT);
    add(store, "db", c.cause, "ob", "later outcome", kT + c.gap);
    auto stats = run(store);
    ASSERT_TRUE(stats.ok()) << stats.error().chain();
    EXPECT_EQ(stats->edges_scanned, 2u);
    EXPECT_EQ(stats->temporal_links, 0u);
    EXPECT_EQ(stats->self_loops_skipped, 0u);
    EXPECT_EQ(stats->text_overlap_links, c.bridge ? 1u : 0u);
    EXPECT_EQ(stats->bridges_created, c.bridge ? 1u : 0u);
    const auto edges = all_edges(store);
    ASSERT_EQ(edges.size(), c.bridge ? 3u : 2u);
    if (c.bridge) {
      const store::CausalEdge& b = edges[2];
      EXPECT_EQ(b.from_id, "oa");
      EXPECT_EQ(b.to_id, "db");
      EXPECT_EQ(b.relation, "caused");
      EXPECT_EQ(b.confidence, *c.bridge);
      EXPECT_EQ(b.discovered_by, "rule");
      EXPECT_EQ(b.task_tag, "chain-link:text");
      EXPECT_EQ(b.event_time, kNow);
      EXPECT_EQ(b.discovered_at, kNow);
      EXPECT_FALSE(b.valid_to.has_value());
    }
  }
}

TEST(ChainLinkerTest, SelfLoopsAreCountedWhateverTheirTime) {
  store::CausalStore store = in_memory_store();
  // B's decision chunk is A's outcome chunk: same time, no shared words.
  add(store, "d1", "one", "o1", "Error everywhere", kT);
  // Rows 2 and 3 both start at o1, the outcome chunk of row 1, so row 1 yields two self-loops even
  // though row 3 is 5000 s later. The shared "error" and "everywhere" never reach the text rules
  // because a self-loop ends the pair.
  add(store, "o1", "Error everywhere", "o2", "two", kT);
  add(store, "o1", "Error everywhere", "o3", "three", kT + 5000);
  auto stats = run(store);
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->self_loops_skipped, 2u);
  EXPECT_EQ(stats->text_overlap_links, 0u);
}

TEST(ChainLinkerTest, ASecondRunCountsButWritesNoNewBridge) {
  store::CausalStore store = in_memory_store();
  // o1 fails with "error" and shares "column" and "user_email" with d2 at 20 s, so the first run
  // links them at 0.8 x 0.65.
  add(store, "d1", "run migrations", "o1", "deploy error: missing column user_email", kT);
  add(store, "d2", "add column user_email migration", "o2", "deploy fixed", kT + 20);
  auto first = run(store);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->bridges_created, 1u);
  // The same pair matches again, but bridge_exists now finds o1 -> d2, so it is counted as a link
  // and not written.
  auto second = run(store);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->edges_scanned, 3u);  // the bridge is a live edge now
  EXPECT_EQ(second->text_overlap_links, 1u);
  EXPECT_EQ(second->bridges_created, 0u);
  EXPECT_EQ(second->self_loops_skipped, 1u);  // the bridge starts at o1, edge 1's outcome chunk
  EXPECT_EQ(all_edges(store).size(), 3u);
}

TEST(ChainLinkerTest, AFailedBridgeIsLoggedAndThePassGoesOn) {
  store::CausalStore store = in_memory_store();
  add(store, "d1", "run migrations", "o1", "deploy error: missing column user_email", kT);
  add(store, "d2", "add column user_email migration", "o2", "deploy fixed", kT + 20);
  add(store, "d3", "check column user_email again", "o3", "fine", kT + 40);
  // The trigger rejects inserts only; bridge_exists still reads, so every matching pair reaches
  // write_bridge and fails there.
  test::refuse_edge_writes(store);
  test::LogCapture capture;
  auto stats = run(store);
  ASSERT_TRUE(stats.ok());
  std::vector<std::string> debug;
  for (const auto& e : capture.events()) {
    if (e.level == log::Level::kDebug && e.target == "quorvane::chain_linker") debug.push_back(e.message);
  }
  // d2 at 20 s and d3 at 40 s both share "column" and "user_email" with o1's failing outcome; o2's
  // "deploy fixed" matches nothing, so there are exactly two links.
  EXPECT_EQ(stats->text_overlap_links, 2u);
  EXPECT_EQ(stats->bridges_created, 0u);
  // The text after the prefix is the trigger's RAISE message, carried through the store error's
  // chain.
  EXPECT_EQ(debug, (std::vector<std::string>{"Bridge creation failed: edges refused",
                                             "Bridge creation failed: edges refused"}));
}

// The pass only looks at pairs close in time; a plain walk over every pair
// must give the same counters and bridges.
TEST(ChainLinkerTest, SameResultAsAWalkOverEveryPair) {
  // A fixed seed gives the same edges on every run.
  std::mt19937 rng(7);
  const char* words[] = {"error", "parser", "module", "column", "deploy", "cache", "tests", "fix", "failed", "retry"};
  auto text = [&](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += std::string(i ? " " : "") + words[rng() % 10];
    return t;
  };
  store::CausalStore store = in_memory_store();
  std::vector<std::string> chunk_ids;
  for (int i = 0; i < 150; ++i) {
    // A few edges start at an earlier outcome chunk (self-loops).
    const bool reuse = i > 0 && rng() % 8 == 0;
    const std::string from = reuse ? "o" + std::to_string(rng() % i) : "d" + std::to_string(i);
    // Times spread over 4000 s put many pairs beyond 599 s, which exercises the pass's early break
    // against a walk that never breaks.
    const std::int64_t at = kT + static_cast<std::int64_t>(rng() % 4000);
    add(store, from, text(4), "o" + std::to_string(i), text(4), at);
  }
  auto rows = read_chain_link_rows(store);
  ASSERT_TRUE(rows.ok());

  // The reference walk, with the store's edges as the existence set.
  std::set<std::pair<std::string, std::string>> existing;
  for (const auto& e : all_edges(store)) existing.emplace(e.from_id, e.to_id);
  ChainLinkStats want;
  want.edges_scanned = rows->size();
  std::vector<std::pair<std::string, std::string>> want_bridges;
  auto pieces = [](const std::string& t) {
    std::set<std::string> out;
    std::string cur;
    // The appended space flushes the last piece; ASCII isalnum is enough because every word in the
    // list is ASCII.
    for (char ch : to_lower(t) + " ") {
      if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_') {
        cur += ch;
      } else {
        if (cur.size() >= 4) out.insert(cur);
        cur.clear();
      }
    }
    return out;
  };
  for (std::size_t i = 0; i < rows->size(); ++i) {
    for (std::size_t j = i + 1; j < rows->size(); ++j) {
      const auto& a = (*rows)[i];
      const auto& b = (*rows)[j];
      // The self-loop test comes before the gap test, so such pairs count whatever their time, as
      // in the pass.
      if (a.to_id == b.from_id) {
        ++want.self_loops_skipped;
        continue;
      }
      const std::int64_t gap = b.event_time - a.event_time;
      if (gap <= 0) continue;
      const double f = gap < 60 ? 0.8 : gap < 300 ? 0.6 : gap < 600 ? 0.4 : gap < 3600 ? 0.3 : 0.15;
      const std::string lower = to_lower(a.effect_text);
      // Of the failure words, only "error" and "failed" can appear in texts built from this word
      // list.
      const bool failure = lower.find("error") != std::string::npos || lower.find("failed") != std::string::npos;
      std::size_t shared = 0;
      const auto pa = pieces(a.effect_text), pb = pieces(b.cause_text);
      for (const auto& p : pa) shared += pb.count(p);
      double m = 0;
      if (f >= 0.4 && failure && shared >= 2) m = 0.65;
      else if (f >= 0.4 && shared >= 3) m = 0.55;
      else continue;
      if (f * m < 0.3) continue;
      ++want.text_overlap_links;
      // emplace succeeds only the first time, so a pair whose bridge already exists, or was
      // written earlier in this walk, counts as a link but not as a bridge, as in the pass.
      if (existing.emplace(a.to_id, b.from_id).second) want_bridges.emplace_back(a.to_id, b.from_id);
    }
  }
  // These floors make sure the random data actually reaches both the text rules and the self-loop
  // count.
  ASSERT_GT(want.text_overlap_links, 5u);
  ASSERT_GT(want.self_loops_skipped, 5u);

  auto got = link_chains(store, *rows);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->edges_scanned, want.edges_scanned);
  EXPECT_EQ(got->self_loops_skipped, want.self_loops_skipped);
  EXPECT_EQ(got->text_overlap_links, want.text_overlap_links);
  EXPECT_EQ(got->bridges_created, want_bridges.size());
  const auto edges = all_edges(store);
  std::vector<std::pair<std::string, std::string>> written;
  // Edges after the 150 inserted ones are the bridges in write order; the pass writes them in the
  // same i, j order as the reference walk.
  for (std::size_t k = 150; k < edges.size(); ++k) written.emplace_back(edges[k].from_id, edges[k].to_id);
  EXPECT_EQ(written, want_bridges);
}

}  // namespace
}  // namespace quorvane::extraction
