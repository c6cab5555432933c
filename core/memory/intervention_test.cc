/*
 * These tests drive intervention_query on in-memory stores filled through record and compare whole
 * answers or fragments of them. The fixtures cover stratification, focus selection, the Simpson's
 * paradox warning, chain-following rules, verdict wording, depth and limit handling, and the order
 * of seeding passes. The final test points the model client at a fake server, so that fixed
 * embeddings exercise the semantic pass.
 */
#include <gtest/gtest.h>

#include "core/memory/causal_test_util.h"
#include "core/memory/engine.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

using test::Decision;
using test::in_memory_store;
using test::record;

// Seven Friday releases: tagged "build" they mostly went well (3 of 4),
// tagged "test" they all went wrong. Pooled, the evidence reads negative.
void confounded_fixture(const store::CausalStore& s) {
  // Each row holds decision, outcome, relation, confidence, task_tag and stored polarity. The
  // confidences also fix the order of the printed chains: the 0.6 build chain comes last.
  const std::vector<Decision> rows = {
      {"ship the release on friday with a canary", "release went smoothly", "caused", 0.95, "build", "positive"},
      {"ship the release on friday after the freeze", "release passed every check", "caused", 0.9, "build",
       "positive"},
      {"ship the release on friday with feature flags", "flags let us roll back quickly", "caused", 0.85, "build",
       "positive"},
      {"ship the release on friday without tests", "the release broke checkout", "caused", 0.6, "build",
       "negative"},
      {"ship the release on friday to staging only", "staging data got corrupted", "caused", 0.8, "test",
       "negative"},
      {"ship the release on friday with new migrations", "migrations locked the orders table", "caused", 0.75,
       "test", "negative"},
      {"ship the release on friday during peak hours", "peak traffic brought errors", "caused", 0.7, "test",
       "negative"},
  };
  for (const Decision& d : rows) record(s, d);
}

// The chains are listed by confidence, highest first, not in recording order. The focus is build
// because four of the seven chains carry it.
constexpr std::string_view kConfoundedAnswer = R"([bm25] Predicted effect(s) of "ship the release on friday" — 7 chain(s) (showing 7, max_depth=3):

Chain 1 ✅ SAFE (chain confidence: 95%):
  hop 1: "ship the release on friday with a canary"
         →(caused)→ "release went smoothly"
         edge confidence: 95%

Chain 2 ✅ SAFE (chain confidence: 90%):
  hop 1: "ship the release on friday after the freeze"
         →(caused)→ "release passed every check"
         edge confidence: 90%

Chain 3 ✅ SAFE (chain confidence: 85%):
  hop 1: "ship the release on friday with feature flags"
         →(caused)→ "flags let us roll back quickly"
         edge confidence: 85%

Chain 4 ⚠️ DANGER (chain confidence: 80%):
  hop 1: "ship the release on friday to staging only"
         →(caused)→ "staging data got corrupted"
         edge confidence: 80%

Chain 5 ⚠️ DANGER (chain confidence: 75%):
  hop 1: "ship the release on friday with new migrations"
         →(caused)→ "migrations locked the orders table"
         edge confidence: 75%

Chain 6 ⚠️ DANGER (chain confidence: 70%):
  hop 1: "ship the release on friday during peak hours"
         →(caused)→ "peak traffic brought errors"
         edge confidence: 70%

Chain 7 ⚠️ DANGER (chain confidence: 60%):
  hop 1: "ship the release on friday without tests"
         →(caused)→ "the release broke checkout"
         edge confidence: 60%

Stratified by task_tag (terminal outcomes):
  pooled (n=7): 3 positive / 4 negative / 0 other → negative
  task_tag=build (n=4): 3 positive / 1 negative / 0 other → positive
  other strata (n=3): 0 positive / 3 negative / 0 other → negative
  ⚠️ Simpson's paradox: pooled result is negative but within task_tag=build it is positive — pooled estimate likely confounded
)";

TEST(InterventionQuery, ConfoundedFixtureWarnsOfSimpsonsParadox) {
  auto s = in_memory_store();
  confounded_fixture(s);
  auto engine = MemoryEngine::create(s, "core");
  // A limit of 10 is at least 7, so every chain is shown. No task_tag is given, so the focus is
  // inferred.
  const std::string text = engine->intervention_query({.action = "ship the release on friday", .limit = 10});
  EXPECT_EQ(text, kConfoundedAnswer);
}

TEST(InterventionQuery, CallerTagSelectsChainsAndNamesTheStratum) {
  auto s = in_memory_store();
  confounded_fixture(s);
  auto engine = MemoryEngine::create(s, "core");
  // Within "test" every chain went wrong, as pooled: no paradox.
  std::string text =
      engine->intervention_query({.action = "ship the release on friday", .task_tag = "test", .limit = 10});
  // rfind with position 0 equal to 0 is a prefix check. With the tag "test", only its three chains
  // are shown, and the 0.8 chain comes first.
  EXPECT_EQ(text.rfind("[bm25] Predicted effect(s) of \"ship the release on friday\" — 3 chain(s) (showing 3, "
                       "max_depth=3):\n\nChain 1 ⚠️ DANGER (chain confidence: 80%):\n",
                       0),
            0u)
      << text;
  // The strata swap relative to the inferred case. The "test" stratum is negative like pooled, so
  // the paradox condition fails.
  EXPECT_NE(text.find("  task_tag=test (n=3): 0 positive / 3 negative / 0 other → negative\n"
                      "  other strata (n=4): 3 positive / 1 negative / 0 other → positive\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Simpson"), std::string::npos);
  // A tag no chain carries: nothing selected, an empty focus stratum.
  text = engine->intervention_query({.action = "ship the release on friday", .task_tag = "deploy", .limit = 10});
  // No chain is selected, yet all seven are still tallied. The empty focus stratum reads "mixed",
  // and other strata equals pooled.
  EXPECT_NE(text.find("— 0 chain(s) (showing 0, max_depth=3):\n\n(no chains within task_tag=deploy — see the "
                      "stratified summary below)\n\nStratified by task_tag (terminal outcomes):\n"
                      "  pooled (n=7): 3 positive / 4 negative / 0 other → negative\n"
                      "  task_tag=deploy (n=0): 0 positive / 0 negative / 0 other → mixed\n"
                      "  other strata (n=7): 3 positive / 4 negative / 0 other → negative\n"),
            std::string::npos)
      << text;
}

// One store per case; the answer must contain every `expect` text and none of `absent`.
struct ChainCase {
  const char* name;
  std::vector<Decision> edges;
  const char* action;
  // A nullopt here leaves the request's own default in place; only set values are copied into the
  // request.
  std::optional<std::uint64_t> max_depth;
  std::optional<std::uint64_t> limit;
  std::vector<std::string> expect;
  std::vector<std::string> absent;
};

TEST(InterventionQuery, ChainRulesAndVerdicts) {
  // In these cases, no_effect and co_occurrence edges are not followed, and a 0.29 edge and a 0.5
  // × 0.5 chain are left out. The "prevented" case still tallies both chains as negative, because
  // the tally ignores prevention. The stop-word action seeds nothing through BM25, and an empty
  // action matches every decision in the keyword pass.
  const std::vector<ChainCase> cases = {
      {"no edges at all",
       {},
       "drop the cache",
       std::nullopt,
       std::nullopt,
       {"[keyword] 📭 No precedent found for \"drop the cache\" — absence of evidence is not evidence of safety. "
        "Proceed with caution, and record the outcome afterward with record_decision."},
       {}},
      {"associations, weak edges and weak chains",
       {{"drop the cache", "reads got slower", "caused", 0.5},
        {"reads got slower", "users complained", "caused", 0.5},
        {"drop the cache", "memory was freed", "no_effect", 0.9},
        {"drop the cache", "disk usage rose", "co_occurrence", 0.9},
        {"drop the cache", "nothing else changed", "caused", 0.29}},
       "drop the cache",
       std::nullopt,
       std::nullopt,
       {"— 1 chain(s) (showing 1, max_depth=3):", "→(caused)→ \"reads got slower\""},
       {"users complained", "memory was freed", "disk usage rose", "nothing else changed"}},
      {"running confidence and signal words",
       {{"enable the build cache", "builds got faster", "caused", 0.9},
        {"builds got faster", "the test suite passed", "enabled", 0.8}},
       "enable the build cache",
       std::nullopt,
       std::nullopt,
       {"Chain 1 ✅ SAFE (chain confidence: 72%):\n  hop 1: \"enable the build cache\"\n         →(caused)→ "
        "\"builds got faster\"\n         edge confidence: 90%\n  hop 2: \"builds got faster\"\n         "
        "→(enabled)→ \"the test suite passed\"\n         edge confidence: 80%\n\n",
        "Chain 2 ℹ️ UNKNOWN (chain confidence: 90%):"},
       {}},
      {"a prevented hop before a failure",
       {{"add a circuit breaker", "cascading failures", "prevented", 0.9},
        {"cascading failures", "the site went down", "caused", 0.9, std::nullopt, "negative"}},
       "add a circuit breaker",
       std::nullopt,
       std::nullopt,
       {"Chain 1 ℹ️ UNKNOWN (failure outcome, but a prevented edge on this path blocked it before) (chain "
        "confidence: 81%)",
        "pooled (n=2): 0 positive / 2 negative / 0 other → negative"},
       {"DANGER (chain confidence: 81%)"}},
      {"mixed and other stored polarities",
       {{"rewrite the parser", "half the cases improved", "caused", 0.9, std::nullopt, "mixed"},
        {"rewrite the parser again", "nobody noticed", "caused", 0.8, std::nullopt, "neutral"}},
       "rewrite the parser",
       std::nullopt,
       std::nullopt,
       {"⚠️ WARNING (mixed outcome) (chain confidence: 90%)", "ℹ️ UNKNOWN (chain confidence: 80%)",
        "pooled (n=2): 0 positive / 0 negative / 2 other → mixed"},
       {"Simpson"}},
      {"depth 0 and huge depths are clamped",
       {{"split the service", "two deploys a day", "caused", 0.9}, {"two deploys a day", "on-call fatigue", "caused", 0.9}},
       "split the service",
       0,
       std::nullopt,
       {"— 1 chain(s) (showing 1, max_depth=1 (clamped from 0)):"},
       {"on-call fatigue"}},
      {"limit 0 leaves the keyword pass to decide",
       {{"pin the compiler", "builds became reproducible", "caused", 0.9}},
       "pin the compiler",
       std::nullopt,
       0,
       {"[keyword] Predicted effect(s) of \"pin the compiler\" — 1 chain(s) (showing 0, max_depth=3):\n\n"
        "Stratified by task_tag (terminal outcomes):\n  pooled (n=1): 0 positive / 0 negative / 1 other → mixed\n"},
       {"Chain 1"}},
      {"an action of stop words finds no precedent",
       {{"deploy the api", "deploy went ok", "caused", 0.9}},
       "the and of",
       std::nullopt,
       std::nullopt,
       {"[keyword] 📭 No precedent found for \"the and of\""},
       {"[bm25]"}},
      {"keyword pass: wildcards, and an empty action matches every decision",
       {{"run the migration", "schema updated", "caused", 0.9}},
       "",
       std::nullopt,
       std::nullopt,
       {"[keyword] Predicted effect(s) of \"\" — 1 chain(s)"},
       {}},
  };
  // Each case gets a fresh store and engine, so edges never leak between cases.
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = in_memory_store();
    for (const Decision& d : c.edges) record(s, d);
    auto engine = MemoryEngine::create(s, "core");
    InterventionQueryRequest request{.action = c.action};
    if (c.max_depth) request.max_depth = *c.max_depth;
    if (c.limit) request.limit = *c.limit;
    const std::string text = engine->intervention_query(request);
    for (const std::string& e : c.expect) EXPECT_NE(text.find(e), std::string::npos) << e << "\n---\n" << text;
    for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n---\n" << text;
  }
}

// This test checks that similarity seeds go through the 0.5 floor with the `>=` comparison, and
// that a semantic answer, even an empty one, stops the search.
TEST(InterventionQuery, SemanticSeedsFromStoredVectors) {
  test::FakeModelServer server;
  auto env = server.use_for_models();
  auto s = in_memory_store();
  const std::int64_t kept = record(s, {"move uploads to object storage", "uploads became reliable", "caused", 0.9});
  const std::int64_t near = record(s, {"gzip the uploads", "upload bandwidth fell", "caused", 0.9});
  record(s, {"uploads became reliable", "support tickets dropped", "caused", 0.9});
  // cos(q, kept) = 0.5 exactly; cos(q, near) just below it.
  server.set_embedding("speed up uploads", {1, 0, 0, 0});
  ASSERT_TRUE(s.upsert_edge_embedding(kept, "shared", std::vector<float>{1, 1, 1, 1}).ok());
  ASSERT_TRUE(s.upsert_edge_embedding(near, "shared", std::vector<float>{1, 1, 1, 1.0001f}).ok());
  auto engine = MemoryEngine::create(s, "core");
  const std::string text = engine->intervention_query({.action = "speed up uploads"});
  // The kept decision traces forward to two chains. The two-hop chain, at 0.9 × 0.9 = 81%, is
  // listed first.
  EXPECT_EQ(text.rfind("[semantic] Predicted effect(s) of \"speed up uploads\" — 2 chain(s) (showing 2, "
                       "max_depth=3):\n\nChain 1 ℹ️ UNKNOWN (chain confidence: 81%):\n  hop 1: \"move uploads to "
                       "object storage\"",
                       0),
            0u)
      << text;
  // The gzip decision fell below the floor and was never seeded. BM25 did not run because the
  // semantic pass already set the chains.
  EXPECT_EQ(text.find("gzip"), std::string::npos);

  // Seeds whose decisions lead nowhere causal: the semantic answer stands, BM25 is not asked.
  auto lone = in_memory_store();
  // Its only edge is no_effect, so the trace is empty. The semantic pass still sets the (empty)
  // chains.
  const std::int64_t assoc = record(lone, {"speed up uploads now", "nothing measurable", "no_effect", 0.9});
  ASSERT_TRUE(lone.upsert_edge_embedding(assoc, "shared", std::vector<float>{1, 0, 0, 0}).ok());
  auto engine2 = MemoryEngine::create(lone, "core");
  EXPECT_EQ(engine2->intervention_query({.action = "speed up uploads"}).rfind("[semantic] 📭 No precedent found", 0),
            0u);
}

}  // namespace
}  // namespace quorvane::memory
