/*
 * Tests the counterfactual query end to end on in-memory stores: mostly on the BM25 path with no
 * embedding service, and once with a fake model server serving vectors. Each test records episodes
 * through the store's decision path, runs the query through a fresh MemoryEngine, and checks both
 * the rendered answer and the pending_predictions ledger. A verdict must leave exactly one row,
 * and no verdict must leave none. One table-driven runner checks each case's opening line,
 * required and forbidden substrings, and ledger row.
 */
#include "core/memory/counterfactual.h"

#include <gtest/gtest.h>

#include "core/memory/causal_test_util.h"
#include "core/memory/engine.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

using test::Decision;
using test::in_memory_store;
using test::query_one;
using test::record;

// Every answer opens with this line whatever the evidence, so expected texts start with it.
constexpr std::string_view kCaveat =
    "⚠️ contrastive/empirical counterfactual over recorded alternatives — not a Maradel Rung-3 SCM counterfactual\n";

// Flattens every ledger row to id|a|b|tag|verdict|method|confidence|evidence, rows joined by ';',
// with '-' for no tag and NULL for no evidence; an empty ledger gives "".
std::string ledger(const store::CausalStore& s) {
  return query_one(s,
                   "SELECT group_concat(id || '|' || option_a || '|' || option_b || '|' || COALESCE(task_tag, '-') || "
                   "'|' || verdict || '|' || method || '|' || confidence || '|' || COALESCE(evidence, 'NULL'), ';') "
                   "FROM pending_predictions");
}

TEST(CounterfactualQuery, EmptyStoreHasNoEvidenceAndWritesNoPrediction) {
  auto s = in_memory_store();
  auto engine = MemoryEngine::create(s, "core");
  // With nothing stored, both sides find nothing, so there is no verdict and no ledger row.
  EXPECT_EQ(
      engine->counterfactual_query({.decision = "redis", .alternative = "memcached", .task_tag = "test", .limit = 5}),
      std::string(kCaveat) +
          "[bm25] Comparing recorded evidence:\n\n"
          "A. \"redis\" (n=0): 0 positive / 0 negative / 0 mixed / 0 neutral\n"
          "B. \"memcached\" (n=0): 0 positive / 0 negative / 0 mixed / 0 neutral\n"
          "\nConclusion: 📭 insufficient evidence: no recorded episodes for either option — record outcomes "
          "with record_decision to build it.\n");
  EXPECT_EQ(ledger(s), "");
}

TEST(CounterfactualQuery, PooledEvidenceFavoursAAndIsLogged) {
  auto s = in_memory_store();
  // Positional fields are decision, outcome, relation, confidence, tag and polarity; the second
  // episode stores no polarity, so its outcome text is judged, here as positive.
  record(s, {"moved sessions to redis", "logins got faster", "caused", 0.9, std::nullopt, "positive"});
  record(s, {"cached carts in redis", "checkout passed load tests", "caused", 0.8});
  record(s, {"moved sessions to memcached", "logins got quicker", "caused", 0.7, std::nullopt, "positive"});
  record(s, {"cached carts in memcached", "carts were lost on restart", "caused", 0.6, std::nullopt, "negative"});
  auto engine = MemoryEngine::create(s, "core");
  // No tag is requested, so episodes of every tag count as evidence.
  const std::string text = engine->counterfactual_query({.decision = "redis", .alternative = "memcached", .limit = 5});
  EXPECT_EQ(text, std::string(kCaveat) +
                      "[bm25] Comparing recorded evidence:\n\n"
                      "A. \"redis\" (n=2): 2 positive / 0 negative / 0 mixed / 0 neutral\n"
                      "   → \"logins got faster\" (conf 90%, positive)\n"
                      "   → \"checkout passed load tests\" (conf 80%, positive)\n"
                      "B. \"memcached\" (n=2): 1 positive / 1 negative / 0 mixed / 0 neutral\n"
                      "   → \"logins got quicker\" (conf 70%, positive)\n"
                      "   → \"carts were lost on restart\" (conf 60%, negative)\n"
                      "\nConclusion: recorded evidence favors A (net +2.0 vs +0.0)\n"
                      "📐 Prediction #1 logged — resolved automatically when either option is recorded.\n");
  // Confidence 0.5 is a quarter of the gap 2 - 0; a new row has no evidence yet.
  EXPECT_EQ(ledger(s), "1|redis|memcached|-|prefer_a|contrastive|0.5|NULL");
}

// Cases over the BM25 path: the answer holds every `expect` and no `absent`
// text; `row` is the ledger row's "verdict|confidence", or "" for none.
struct CfCase {
  const char* name;
  std::vector<Decision> edges;
  std::optional<std::string> tag;
  std::uint64_t limit;
  std::vector<std::string> expect;
  std::vector<std::string> absent;
  std::string row;
};

// Relation is always "caused"; context, influenced_by and event_time keep Decision's defaults.
Decision ep(std::string decision, std::string outcome, std::optional<std::string> polarity,
            std::optional<std::string> tag = std::nullopt, double confidence = 0.8) {
  return {std::move(decision), std::move(outcome), "caused", confidence, std::move(tag), std::move(polarity)};
}

TEST(CounterfactualQuery, VerdictsNetsAndTheLedger) {
  // Worked numbers: -1 against +1 gives prefer_b at 0.25 x 2 = 0.5; three positives against three
  // negatives give 0.25 x 6 = 1.5, clamped to 1.0; mixed, neutral and a text-judged failure give A
  // 0 - 1 - 0.5 = -1.5 against B's +1, and 0.25 x 2.5 = 0.625. Limit 0 and a stop-word option find
  // no evidence, and "testing" is not a closed-world tag.
  const std::vector<CfCase> cases = {
      {"evidence only for the alternative",
       {ep("tried memcached", "hit rate rose", "positive", "test")},
       "test",
       5,
       {"A. \"redis\" (n=0)", "B. \"memcached\" (n=1): 1 positive",
        "\nConclusion: insufficient evidence: no recorded episodes matching option A.\n"},
       {"📐", "🧪"},
       ""},
      {"alternative ahead: the winner's net first",
       {ep("tried redis", "eviction storms", "negative"), ep("tried memcached", "hit rate rose", "positive")},
       std::nullopt,
       5,
       {"Conclusion: recorded evidence favors B (net +1.0 vs -1.0)\n"},
       {},
       "prefer_b|0.5"},
      {"equal nets",
       {ep("tried redis", "hit rate rose", "positive"), ep("tried memcached", "latency fell", "positive")},
       std::nullopt,
       5,
       {"Conclusion: insufficient evidence to distinguish (both net +1.0)\n"},
       {},
       "no_difference|0.1"},
      {"a confidence capped at 1",
       {ep("redis one", "fine", "positive"), ep("redis two", "fine again", "positive"),
        ep("redis three", "still fine", "positive"), ep("memcached one", "broke", "negative"),
        ep("memcached two", "broke again", "negative"), ep("memcached three", "still broken", "negative")},
       std::nullopt,
       5,
       {"favors A (net +3.0 vs -3.0)"},
       {},
       "prefer_a|1.0"},
      {"mixed weighs a half; other stored values and text judge the rest",
       {ep("redis one", "half of it worked", "mixed"), ep("redis two", "nothing changed", "neutral"),
        ep("redis three", "the deploy failed", std::nullopt), ep("memcached one", "it was ok", std::nullopt)},
       std::nullopt,
       5,
       {"A. \"redis\" (n=3): 0 positive / 1 negative / 1 mixed / 1 neutral\n",
        "(conf 80%, mixed)", "(conf 80%, neutral)", "favors B (net +1.0 vs -1.5)"},
       {},
       "prefer_b|0.625"},
      {"five episodes: counted, three listed",
       {ep("redis a", "good a", "positive"), ep("redis b", "good b", "positive"), ep("redis c", "good c", "positive"),
        ep("redis d", "good d", "positive"), ep("redis e", "good e", "positive")},
       std::nullopt,
       5,
       {"A. \"redis\" (n=5): 5 positive"},
       {"\"good d\"", "\"good e\""},
       ""},
      {"one episode found for both options counts once, for the decision at equal rank",
       {ep("redis or memcached", "picked one", "positive")},
       std::nullopt,
       5,
       {"A. \"redis\" (n=1)", "B. \"memcached\" (n=0)"},
       {},
       ""},
      {"limit 0: no evidence",
       {ep("redis a", "good a", "positive"), ep("memcached a", "bad a", "negative")},
       std::nullopt,
       0,
       {"A. \"redis\" (n=0)", "B. \"memcached\" (n=0)"},
       {},
       ""},
      {"closed world: the tag as given",
       {ep("redis a", "good a", "positive", "Build"), ep("memcached a", "bad a", "negative", "Build")},
       "Build",
       5,
       {"📐 Prediction #1 logged", "🧪 Closed-world decision (task_tag=Build): instead of estimating — replay it. "
                                  "Apply the alternative in a sandbox, execute, then record the outcome with "
                                  "record_decision(…, context=<same as the original edge>). The prediction resolves "
                                  "automatically; over time prediction_report separates replayed facts from "
                                  "estimates.\n"},
       {},
       "prefer_a|0.5"},
      {"no closed world for other tags",
       {ep("redis a", "good a", "positive", "testing"), ep("memcached a", "bad a", "negative", "testing")},
       "testing",
       5,
       {"📐 Prediction #1 logged"},
       {"🧪"},
       "prefer_a|0.5"},
      {"a stop-word option finds no evidence",
       {ep("redis a", "good a", "positive")},
       std::nullopt,
       5,
       {"B. \"the of\" (n=0)"},
       {},
       ""},
  };
  // Each case gets a fresh store, which is why every logged prediction is #1.
  for (const CfCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = in_memory_store();
    for (const Decision& d : c.edges) record(s, d);
    auto engine = MemoryEngine::create(s, "core");
    // Only the stop-word case changes the alternative; every other case uses the same fixed pair
    // of options.
    const std::string alternative = std::string(c.name).starts_with("a stop-word") ? "the of" : "memcached";
    const std::string text = engine->counterfactual_query(
        {.decision = "redis", .alternative = alternative, .task_tag = c.tag, .limit = c.limit});
    // rfind at position 0 checks the prefix, so every case must stay on the BM25 path.
    EXPECT_EQ(text.rfind(std::string(kCaveat) + "[bm25] Comparing recorded evidence:\n\n", 0), 0u) << text;
    for (const std::string& e : c.expect) EXPECT_NE(text.find(e), std::string::npos) << e << "\n---\n" << text;
    for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n---\n" << text;
    // With no row the query yields "", which matches the cases whose row is empty.
    EXPECT_EQ(query_one(s, "SELECT verdict || '|' || confidence FROM pending_predictions"), c.row);
    if (!c.row.empty()) {
      // Every logged row is contrastive, carries no evidence yet, and stores the tag as given, or
      // '-' for none.
      EXPECT_EQ(query_one(s, "SELECT method || '|' || (evidence IS NULL) || '|' || COALESCE(task_tag, '-') FROM "
                             "pending_predictions"),
                "contrastive|1|" + c.tag.value_or("-"));
    }
  }
}

TEST(CounterfactualQuery, SameContextForkOutranksThePooledEvidence) {
  auto s = in_memory_store();
  // Pooled, B looks better (two positives against one); in the shared
  // context, A succeeded where B failed.
  record(s, {"moved the queue to redis", "jobs ran on time", "caused", 0.8, "ops", "positive", "cluster east"});
  // Same tag and context as the previous episode, so the two form a fork; its fingerprint joins
  // tag and context with the \x1f character, as the expected fork line shows.
  record(s, {"moved the queue to memcached", "jobs were dropped", "caused", 0.8, "ops", "negative", "cluster east"});
  // With this and the next episode, B has two positives and one negative, net +1, the same as A's
  // single positive.
  record(s, {"memcached for sessions", "sessions were fast", "caused", 0.8, "ops", "positive"});
  record(s, {"memcached for carts", "carts were fast", "caused", 0.8, "ops", "positive"});
  auto engine = MemoryEngine::create(s, "core");
  const std::string text = engine->counterfactual_query({.decision = "redis", .alternative = "memcached", .limit = 5});
  EXPECT_NE(text.find("\n🔀 Same-context branches (natural experiments, 1 pair(s)):\n   [ops\x1f" "cluster east] "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("→(caused)→ \"jobs ran on time\" [positive]"), std::string::npos) << text;
  EXPECT_NE(text.find("→(caused)→ \"jobs were dropped\" [negative]"), std::string::npos) << text;
  // The fork wins 1 to 0, so its sentence becomes the conclusion and decides prefer_a.
  EXPECT_NE(text.find("\nConclusion: same-context evidence favors A (1/1 contrasting pair(s)) (outranks the pooled "
                      "distribution)\n"),
            std::string::npos)
      << text;
  // The stored confidence still comes from the pooled nets (+1 vs +1).
  EXPECT_EQ(query_one(s, "SELECT verdict || '|' || confidence FROM pending_predictions"), "prefer_a|0.1");
}

TEST(CounterfactualQuery, SemanticEvidenceWhenBothOptionsHaveVectors) {
  test::FakeModelServer server;
  auto env = server.use_for_models();
  auto s = in_memory_store();
  const std::int64_t a = record(s, {"a cache in front of the api", "p99 halved", "caused", 0.9, "perf", "positive"});
  const std::int64_t b = record(s, {"more api replicas", "costs doubled", "caused", 0.9, "perf", "negative"});
  const std::int64_t other = record(s, {"another tag entirely", "fine", "caused", 0.9, "ops", "positive"});
  // Each query vector matches exactly one stored edge vector; the ops edge is also close to the
  // first query.
  server.set_embedding("cache it", {1, 0, 0});
  server.set_embedding("scale out", {0, 1, 0});
  ASSERT_TRUE(s.upsert_edge_embedding(a, "shared", std::vector<float>{1, 0, 0}).ok());
  ASSERT_TRUE(s.upsert_edge_embedding(b, "shared", std::vector<float>{0, 1, 0}).ok());
  // {1, 0.1, 0} scores close to the first query and would count as evidence but for the tag
  // filter.
  ASSERT_TRUE(s.upsert_edge_embedding(other, "shared", std::vector<float>{1, 0.1f, 0}).ok());
  auto engine = MemoryEngine::create(s, "core");
  // The tag filter drops the edge of another tag, however similar.
  std::string text = engine->counterfactual_query(
      {.decision = "cache it", .alternative = "scale out", .task_tag = "perf", .limit = 5});
  EXPECT_NE(text.find("[semantic] Comparing recorded evidence:\n\nA. \"cache it\" (n=1): 1 positive"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("B. \"scale out\" (n=1): 0 positive / 1 negative"), std::string::npos) << text;
  // One option without semantic evidence makes the label [bm25].
  text = engine->counterfactual_query(
      {.decision = "cache it", .alternative = "zzz unknown option", .task_tag = "perf", .limit = 5});
  EXPECT_NE(text.find("[bm25] Comparing recorded evidence:"), std::string::npos) << text;
}

TEST(CounterfactualQuery, PooledSentence) {
  EXPECT_EQ(evidence_verdict_text(2, 2.0, 2, 0.0), "recorded evidence favors A (net +2.0 vs +0.0)");
  // When B wins, B's net is printed first.
  EXPECT_EQ(evidence_verdict_text(1, -0.5, 1, 1.0), "recorded evidence favors B (net +1.0 vs -0.5)");
  // One-sided evidence names the option that has no episodes.
  EXPECT_EQ(evidence_verdict_text(1, 0.0, 0, 0.0), "insufficient evidence: no recorded episodes matching option B.");
}

}  // namespace
}  // namespace quorvane::memory
