/*
 * Tests the token benchmark against an in-memory store of four recorded decisions, two of which
 * mention "deploy". It checks entry counts and token estimates for each strategy and how topk cuts
 * them, including 0 and the largest value. It also checks that keyword-only hits join the fused
 * list and that the searches raise access counts. It pins the exact report of an empty store, and
 * the argument and query-file parsers with their error texts.
 */
#include "cli/evals/bench_tokens.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli/evals/token_estimate.h"
#include "core/memory/causal_hit.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli::evals {
namespace {

using quorvane::test::TempDir;

// Records one decision and returns its edge ID. After a failure it returns 0, which EXPECT_TRUE
// has already reported, so the test goes on and fails on its own checks.
std::int64_t record(const store::CausalStore& s, std::string_view decision, std::string_view outcome,
                    double confidence, std::int64_t event_time, std::optional<std::string_view> tag = std::nullopt) {
  store::DecisionInput in;
  in.decision = decision;
  in.outcome = outcome;
  in.confidence = confidence;
  in.event_time = event_time;
  in.task_tag = tag;
  auto r = s.record_decision_full(in);
  EXPECT_TRUE(r.ok()) << r.error().what();
  return r.ok() ? r->edge_id : 0;
}

class BenchTokensTest : public ::testing::Test {
 protected:
  // Event times 100 to 400 fix recency, so the three newest edges are the last three in reverse
  // order. Only the first two edges contain "deploy".
  void SetUp() override {
    auto s = store::CausalStore::open_in_memory();
    ASSERT_TRUE(s.ok());
    store_.emplace(std::move(*s));
    record(*store_, "enable the deploy cache", "deploys took half the time", 0.9, 100, "build");
    record(*store_, "skip the deploy smoke test", "a broken release reached users", 0.7, 200);
    record(*store_, "pin the compiler version", "no more flaky builds", 0.8, 300, "build");
    record(*store_, "rotate the api keys monthly", "no leaked key stayed valid", 0.6, 400);
  }
  std::optional<store::CausalStore> store_;
};

TEST_F(BenchTokensTest, LayeredTextHoldsDirectoryAndFewFusedHits) {
  // "deploy" matches two edges in both searches: n = 2.
  const QueryCosts c = measure_query(*store_, "deploy", 10);
  EXPECT_EQ(c.raw.entries, 2u);
  EXPECT_EQ(c.rrf.entries, 2u);
  EXPECT_EQ(c.layered.entries, 3u + 2 + 2);

  // The expected hit text is rendered in the keyword search's order, which the test takes as the
  // fused order for these two edges.
  auto edges = store_->search_causal_keyword(std::nullopt, std::string("deploy"));
  ASSERT_TRUE(edges.ok());
  ASSERT_EQ(edges->size(), 2u);
  std::string l2, l1;
  for (std::size_t i = 0; i < 2; ++i) {
    l2 += memory::render_causal_hit((*edges)[i], i + 1, "l2").text;
    l1 += memory::render_causal_hit((*edges)[i], i + 1, "l1").text;
  }
  // Tags show as given or as "untagged", and each recorded edge's relation appears as "caused".
  const std::string directory =
      "1. [untagged] rotate the api keys monthly →(caused)→ no leaked key stayed valid\n"
      "2. [build] pin the compiler version →(caused)→ no more flaky builds\n"
      "3. [untagged] skip the deploy smoke test →(caused)→ a broken release reached users\n";
  EXPECT_EQ(c.rrf.tokens, estimate_tokens(l2));
  EXPECT_EQ(c.layered.tokens, estimate_tokens(directory + l1 + l2));
}

TEST_F(BenchTokensTest, TopkCutsTheHitsAndZeroLeavesTheDirectory) {
  // topk 1 keeps one hit in raw and in rrf, and one each at l1 and l2: 3 + 1 + 1.
  const QueryCosts one = measure_query(*store_, "deploy", 1);
  EXPECT_EQ(one.raw.entries, 1u);
  EXPECT_EQ(one.rrf.entries, 1u);
  EXPECT_EQ(one.layered.entries, 3u + 1 + 1);

  // topk 0 renders no hits at all, so the layered text is the directory alone.
  const QueryCosts zero = measure_query(*store_, "deploy", 0);
  EXPECT_EQ(zero.raw, (StrategyCost{0, 0}));
  EXPECT_EQ(zero.rrf, (StrategyCost{0, 0}));
  EXPECT_EQ(zero.layered.entries, 3u);
  const std::string directory =
      "1. [untagged] rotate the api keys monthly →(caused)→ no leaked key stayed valid\n"
      "2. [build] pin the compiler version →(caused)→ no more flaky builds\n"
      "3. [untagged] skip the deploy smoke test →(caused)→ a broken release reached users\n";
  EXPECT_EQ(zero.layered.tokens, estimate_tokens(directory));

  // No allocation or SQL limit is sized by the value itself.
  const QueryCosts huge = measure_query(*store_, "deploy", UINT64_MAX);
  // Only the two matching edges come back, so the entries stop at 2.
  EXPECT_EQ(huge.raw.entries, 2u);
  EXPECT_EQ(huge.rrf.entries, 2u);
}

TEST_F(BenchTokensTest, KeywordOnlyHitsJoinTheFusedList) {
  // "deplo" is no index token, so BM25 finds nothing while LIKE finds both.
  const QueryCosts c = measure_query(*store_, "deplo", 10);
  EXPECT_EQ(c.raw.entries, 0u);
  EXPECT_EQ(c.raw.tokens, 0u);
  // The fused list takes both keyword hits even though BM25 found none.
  EXPECT_EQ(c.rrf.entries, 2u);
  EXPECT_GT(c.rrf.tokens, 0u);
}

TEST_F(BenchTokensTest, SearchesRaiseAccessCounts) {
  (void)measure_query(*store_, "deploy", 10);
  (void)store_->conn();  // writes the bumps still queued
  // Exactly the two "deploy" edges were found, so two rows have a non-zero access count.
  EXPECT_EQ(quorvane::test::query_one(*store_, "SELECT sum(access_count > 0) FROM causal_edges"), "2");
}

TEST(BenchTokensReportTest, EmptyStoreReport) {
  auto s = store::CausalStore::open_in_memory();
  ASSERT_TRUE(s.ok());
  std::string out;
  // An empty store gives no hits and an empty directory, so layered reports its three directory
  // entries with 0 tokens. The query "a | b" is written into the table as it is.
  write_bench_tokens_report(*s, "x.db", {"a | b", "c"}, 0, [&](std::string_view p) { out += p; });
  EXPECT_EQ(out,
            "# bench-tokens (token efficiency, P6)\n\n"
            "db: x.db   queries: 2   topk: 0\n\n"
            "| query | strategy | entries | est. tokens |\n|---|---|---|---|\n"
            "| a | b | raw | 0 | 0 |\n|   | rrf | 0 | 0 |\n|   | layered | 3 | 0 |\n"
            "| c | raw | 0 | 0 |\n|   | rrf | 0 | 0 |\n|   | layered | 3 | 0 |\n"
            "\n## Totals (2 queries)\n| strategy | total tokens | avg tokens/query |\n|---|---|---|\n"
            "| raw top-0 (l2)      | 0 | 0 |\n"
            "| rrf top-0 (l2)      | 0 | 0 |\n"
            "| layered (l0+l1+l2)      | 0 | 0 |\n");
}

TEST(BenchTokensArgsTest, Arguments) {
  auto o = parse_bench_tokens_args({"--queries", "q.txt"});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->queries, "q.txt");
  EXPECT_EQ(o->db, std::nullopt);
  EXPECT_EQ(o->topk, 10u);

  // "+5" is accepted as 5. The second --db takes "--topk" as its value, so nothing is left to
  // parse as a flag.
  o = parse_bench_tokens_args({"--db", "a.db", "--queries", "q", "--topk", "+5", "--db", "--topk"});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->db, "--topk");  // a value is the next word, whatever it looks like
  EXPECT_EQ(o->topk, 5u);

  o = parse_bench_tokens_args({"--queries", "q", "--db", "a.db", "--db"});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->db, std::nullopt);  // last word without value: the default database

  const std::string usage = "Usage: quorvane bench-tokens --db <PATH> --queries <file> [--topk N]";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The usage text appears only when no earlier flag fails first; for example, "--topk 5x" stops
  // on the parse error.
  for (const Case& c : {
           Case{{}, usage},
           Case{{"--db", "a.db"}, usage},
           Case{{"--queries", "q", "--queries"}, usage},
           Case{{"--queries", "q", "--topk"}, "--topk needs a value"},
           Case{{"--topk", "-1", "--queries", "q"}, "invalid digit found in string"},
           Case{{"--topk", "5x"}, "invalid digit found in string"},
           Case{{"--topk", ""}, "cannot parse integer from empty string"},
           Case{{"--topk", "3", "--db", "a.db", "--verbose", "x"}, "unknown flag: --verbose"},
       }) {
    auto r = parse_bench_tokens_args(c.args);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().what(), c.error);
  }
}

TEST(BenchTokensArgsTest, QueryFile) {
  TempDir dir;
  const auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir.file(name), std::ios::binary) << content;
    return dir.file(name);
  };
  // Mixes line endings, blank and tab-only lines, and a trailing U+3000 space that trim removes;
  // the last line has no line feed.
  auto q = read_query_file(write("q.txt", "  first query \r\n\n\t\nsecond|q\u3000\nthird"));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(*q, (std::vector<std::string>{"first query", "second|q", "third"}));

  // Every line trims to nothing, so the file yields no queries.
  const std::string blank = write("blank.txt", " \n\t\r\n\u3000\n");
  auto r = read_query_file(blank);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().what(), "no queries in " + blank);

  // The first line is valid, but the whole file is still rejected.
  r = read_query_file(write("bad.txt", "ok\n\xff\xfe\n"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().what(), "stream did not contain valid UTF-8");

  r = read_query_file(dir.file("missing.txt"));
  ASSERT_FALSE(r.ok());
  // The expected text is the operating system's message for a missing file.
  EXPECT_EQ(r.error().what(), "No such file or directory");
}

}  // namespace
}  // namespace quorvane::cli::evals
