/*
 * Tests for MemoryEngine::record_decision, each on a fresh RecordMemory with a fixed clock, either
 * with models switched off or with a FakeModelServer answering chat and embedding requests. Each
 * test checks the answer string, the rows left in causal_edges, pending_predictions and
 * edge_embeddings, the requests the server saw, and the graph cache's write count. That count
 * moves by one per successful call and stays put on a refused or failed one. Polarity comes from a
 * chat judgment when a model answers, and from the outcome's wording when it does not.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/record_test_util.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

using ::quorvane::test::Endpoint;
using ::quorvane::test::exec_sql;
using ::quorvane::test::FakeModelServer;
using ::quorvane::test::Fault;
using test::kRecordNow;
using test::kRecordNowText;
using test::models_off;
using test::RecordMemory;
using Rows = std::vector<std::string>;
using Ids = std::optional<std::vector<std::int64_t>>;

// Chat replies are picked by this text in the request; the polarity prompt ends with it, as the
// expected user message further down shows.
constexpr std::string_view kJudgeNeedle = "Judge the outcome polarity";

TEST(RecordDecision, SourcesConfidencesAndRulePolarity) {
  // With no models, no judgment or embedding request can happen, so every confidence and polarity
  // below comes from the source name and the outcome wording alone.
  auto env = models_off();
  RecordMemory m;
  MemoryEngine& e = m.engine();
  const std::string long_decision = std::string(59, 'd') + "語x";  // 61 characters
  // Sources are matched exactly: "User_feedback" gets the same 0.60 as a missing source, yet it is
  // stored as written, while a missing source is stored as llm_inferred. The long decision is
  // echoed as its first 59 characters plus "…", 60 in all, with the multi-byte character counted
  // as one.
  struct Case {
    std::string decision;
    const char* outcome;
    const char* relation;
    std::optional<std::string_view> source;
    std::string want;
    const char* row;  // discovered_by|confidence|outcome_polarity
  } cases[] = {
      {"pin the driver", "the nightly build passed", "caused", std::nullopt,
       "✅ Recorded: [ci] pin the driver →(caused)→ the nightly build passed (confidence: 0.60, id: 1)",
       "llm_inferred|0.6|positive"},
      {"pin the driver", "it crashed at start", "enabled", "user_feedback",
       "✅ Recorded: [ci] pin the driver →(enabled)→ it crashed at start (confidence: 0.95, id: 2)",
       "user_feedback|0.95|negative"},
      {"bump the cache", "traffic moved", "prevented", "User_feedback",
       "✅ Recorded: [ci] bump the cache →(prevented)→ traffic moved (confidence: 0.60, id: 3)",
       "User_feedback|0.6|neutral"},
      {"bump the cache", "no change", "no_effect", "temporal",
       "✅ Recorded: [ci] bump the cache →(no_effect)→ no change (confidence: 0.40, id: 4)", "temporal|0.4|neutral"},
      {long_decision, "ok", "caused", "rule",
       "✅ Recorded: [ci] " + std::string(59, 'd') + "… →(caused)→ ok (confidence: 0.70, id: 5)", "rule|0.7|positive"},
  };
  // Ids follow call order, 1 to 5, which the echoes and the later ORDER BY id depend on.
  for (const Case& c : cases) {
    RecordDecisionRequest request{
        .decision = c.decision, .outcome = c.outcome, .relation = c.relation, .task_tag = "ci"};
    // An unset confidence_source, not an empty one, is what yields llm_inferred in the first row.
    if (c.source) request.confidence_source = *c.source;
    EXPECT_EQ(e.record_decision(request), c.want);
  }
  Rows want_rows;
  for (const Case& c : cases) want_rows.push_back(c.row);
  // Confidences are stored as plain numbers (0.6), while the echo always shows two decimals
  // (0.60).
  EXPECT_EQ(m.rows("SELECT discovered_by, confidence, outcome_polarity FROM causal_edges ORDER BY id"), want_rows);
  // Five successful calls, five counted writes.
  EXPECT_EQ(e.graph_cache().writes_since_build(), 5u);

  // A relation outside the five is refused before anything is written.
  EXPECT_EQ(e.record_decision({.decision = "x", .outcome = "y", .relation = "causes", .task_tag = "ci"}),
            "❌ Failed to record: invalid relation \"causes\": expected one of caused, enabled, prevented, "
            "no_effect, co_occurrence");
  // "causes" is close to a valid relation name but not one of them, and neither the table nor the
  // write count moves.
  EXPECT_EQ(m.count("causal_edges"), 5);
  EXPECT_EQ(e.graph_cache().writes_since_build(), 5u);
}

// A judged success resolves the prediction that waited for it and retires
// the earlier failure of a differently worded decision lying close to it.
TEST(RecordDecision, ResolvesPredictionAndRetiresContradictedFailure) {
  // Each queued judgment reply is used once and in order: the first call is judged negative, the
  // second positive.
  FakeModelServer server;
  auto env = server.use_for_models();
  // Cosine 0.9 between the two edges' texts.
  server.set_embedding("open a connection per request latency spiked under load", {9, 3, 3, 1, 0});
  server.set_embedding("use a connection pool p99 latency fell by half", {1, 0, 0, 0, 0});
  server.reply_when(std::string(kJudgeNeedle), R"({"polarity": "negative"})");
  server.reply_when(std::string(kJudgeNeedle), R"({"polarity": "positive"})");
  RecordMemory m;
  MemoryEngine& e = m.engine();
  // Building first means the graph check below sees nodes added by the calls themselves, and
  // writes_since_build counts from zero.
  e.graph_cache().ensure_graph_built();
  // A waiting prediction in task "db" that preferred option a; the first decision below matches
  // option_b word for word.
  exec_sql(m.store(),
           "INSERT INTO pending_predictions (created_at, option_a, option_b, task_tag, verdict, method, confidence) "
           "VALUES (100, 'use a connection pool', 'open a connection per request', 'db', 'prefer_a', "
           "'contrastive', 0.7)");

  EXPECT_EQ(e.record_decision({.decision = "open a connection per request",
                               .outcome = "latency spiked under load",
                               .relation = "caused",
                               .task_tag = "db"}),
            "✅ Recorded: [db] open a connection per request →(caused)→ latency spiked under load (confidence: "
            "0.60, id: 1)\n📐 Resolved 1 pending prediction(s) about this decision — see prediction_report.");
  // Moving the clock separates edge 1's retirement time from the prediction's resolution time,
  // which stays at kRecordNow.
  set_fixed_now_for_testing(kRecordNow + 60);
  // The user_feedback source lifts confidence to 0.95; influenced_by names edge 1, which exists,
  // so the influence line has no skipped part.
  EXPECT_EQ(e.record_decision({.decision = "use a connection pool",
                               .outcome = "p99 latency fell by half",
                               .relation = "caused",
                               .task_tag = "db",
                               .confidence_source = "user_feedback",
                               .context = "checkout service under load",
                               .influenced_by = Ids{{1}}}),
            "✅ Recorded: [db] use a connection pool →(caused)→ p99 latency fell by half (confidence: 0.95, id: 2)"
            "\n🔗 Influenced by: #1");

  const std::string later = std::to_string(kRecordNow + 60);
  // Edge 1 gets valid_to set to the second call's time while edge 2 stays open; only edge 2 keeps
  // an influence list, stored as the text [1].
  EXPECT_EQ(m.rows("SELECT id, outcome_polarity, valid_to, influenced_by FROM causal_edges ORDER BY id"),
            (Rows{"1|negative|" + later + "|NULL", "2|positive|NULL|[1]"}));
  // The first decision was option b: it went badly, as the prediction said.
  EXPECT_EQ(m.rows("SELECT resolved_at, resolved_option, actual_polarity, correct FROM pending_predictions"),
            (Rows{kRecordNowText + "|b|negative|1"}));
  // Both edges got an embedding stored under the model name "shared".
  EXPECT_EQ(m.rows("SELECT edge_id, model, length(vector) FROM edge_embeddings ORDER BY edge_id"),
            (Rows{"1|shared|20", "2|shared|20"}));
  // One judgment per call and no other chat request.
  EXPECT_EQ(server.request_count(Endpoint::kChat), 2u);
  // The judge sees decision and outcome on separate lines, then the needle sentence; the context
  // text is not part of this message.
  EXPECT_EQ(server.requests(Endpoint::kChat)[1].message("user"),
            "Decision: use a connection pool\nOutcome: p99 latency fell by half\n\nJudge the outcome polarity.");

  // Both edges reached the live graph, and each call counted one write.
  EXPECT_TRUE(e.graph_cache().with_graph([&](hippocampus::ActivationGraph& g) {
    // UNION drops chunks shared by both edges, so each node is checked once.
    for (const std::string& chunk : m.rows("SELECT from_id FROM causal_edges UNION SELECT to_id FROM causal_edges")) {
      EXPECT_TRUE(g.has_node(chunk)) << chunk;
    }
  }));
  // Two successful calls, two writes, counted from the build above.
  EXPECT_EQ(e.graph_cache().writes_since_build(), 2u);
}

TEST(RecordDecision, PolarityJudgeSwitchedOffSendsNoChatRequest) {
  FakeModelServer server;
  auto env = server.use_for_models();
  // Only presence matters: an empty value still switches the judge off.
  env.set("QUORVANE_NO_LLM_POLARITY", "");  // present, even empty, is enough
  // This reply would say positive, so the stored negative shows the judge was never asked.
  server.set_default_reply(R"({"polarity": "positive"})");
  RecordMemory m;
  m.engine().record_decision(
      {.decision = "deploy on friday", .outcome = "the deploy failed", .relation = "caused", .task_tag = "ops"});
  EXPECT_EQ(server.request_count(Endpoint::kChat), 0u);
  // The one embedding request is the edge's own; switching the judge off does not stop embedding.
  EXPECT_EQ(server.request_count(Endpoint::kEmbeddings), 1u);
  // With no judgment, "failed" in the outcome reads negative.
  EXPECT_EQ(m.rows("SELECT outcome_polarity FROM causal_edges"), (Rows{"negative"}));
}

TEST(RecordDecision, FailedJudgmentFallsBackToSignalWords) {
  FakeModelServer server;
  auto env = server.use_for_models();
  // The first chat request gets HTTP 500 and the second a polarity outside the known values; both
  // calls still record and fall back to wording.
  server.fail_next(Endpoint::kChat, Fault::status_code(500));
  server.reply_when(std::string(kJudgeNeedle), R"({"polarity": "sideways"})");
  RecordMemory m;
  for (const char* outcome : {"the tests passed", "the tests passed again"}) {
    const std::string answer = m.engine().record_decision(
        {.decision = "retry flaky tests", .outcome = outcome, .relation = "caused", .task_tag = "ci"});
    EXPECT_TRUE(answer.starts_with("✅ Recorded: ")) << answer;
  }
  // One chat request per call: the failed one was not retried, or the count would be three.
  EXPECT_EQ(server.request_count(Endpoint::kChat), 2u);
  // "passed" makes both outcomes positive by wording.
  EXPECT_EQ(m.rows("SELECT outcome_polarity FROM causal_edges ORDER BY id"), (Rows{"positive", "positive"}));
}

TEST(RecordDecision, InfluenceLines) {
  auto env = models_off();
  RecordMemory m;
  MemoryEngine& e = m.engine();
  // Only edge 1 exists, so 1 is the one known id in the cases below.
  e.record_decision({.decision = "a", .outcome = "b", .relation = "caused", .task_tag = "t"});  // edge 1
  // An absent list and an empty list both add no line. Unknown ids are listed once each in the
  // order first given, so {998, 997, 998} shows #998 then #997; with no known id the line says
  // none recorded.
  struct Case {
    Ids given;
    std::string suffix;
  } cases[] = {
      {std::nullopt, ""},
      {std::vector<std::int64_t>{}, ""},
      {std::vector<std::int64_t>{1, 999, 999}, "\n🔗 Influenced by: #1 (skipped unknown id(s): #999)"},
      {std::vector<std::int64_t>{998, 997, 998}, "\n🔗 Influenced by: none recorded (skipped unknown id(s): #998, #997)"},
  };
  // The first call made edge 1, so these start at 2; every case adds an edge, unknown ids or not.
  std::int64_t id = 2;
  for (const Case& c : cases) {
    // Unknown influence ids never refuse the call; the edge is written anyway.
    EXPECT_EQ(e.record_decision(
                  {.decision = "c", .outcome = "d", .relation = "caused", .task_tag = "t", .influenced_by = c.given}),
              fmt::format("✅ Recorded: [t] c →(caused)→ d (confidence: 0.60, id: {}){}", id++, c.suffix));
  }
}

TEST(RecordDecision, SameTextsTwiceMakeTwoEdgesAndOneEmbeddingRequest) {
  FakeModelServer server;
  auto env = server.use_for_models();
  // The judge is off so that only embedding requests reach the server.
  env.set("QUORVANE_NO_LLM_POLARITY", "1");
  RecordMemory m;
  for (int i = 0; i < 2; ++i) {
    m.engine().record_decision(
        {.decision = "cache the token", .outcome = "logins got faster", .relation = "caused", .task_tag = "auth"});
  }
  // Identical texts still make two separate edges, each with its own embedding row.
  EXPECT_EQ(m.count("causal_edges"), 2);
  EXPECT_EQ(m.count("edge_embeddings"), 2);
  // The service is asked once; the second edge's vector is obtained without another request.
  EXPECT_EQ(server.request_count(Endpoint::kEmbeddings), 1u);
}

TEST(RecordDecision, ReadOnlyStoreAnswersFailureAndWritesNothing) {
  auto env = models_off();
  RecordMemory m;
  // option_a "x" matches the decision below, so a successful call would have resolved this
  // prediction.
  exec_sql(m.store(),
           "INSERT INTO pending_predictions (created_at, option_a, option_b, verdict, method, confidence) "
           "VALUES (100, 'x', 'y', 'prefer_a', 'contrastive', 0.7)");
  // From here on every pooled connection refuses writes.
  test::make_read_only(m.store());
  EXPECT_EQ(
      m.engine().record_decision({.decision = "x", .outcome = "it worked", .relation = "caused", .task_tag = "t"}),
      "❌ Failed to record: attempt to write a readonly database");
  EXPECT_EQ(m.count("causal_edges"), 0);
  EXPECT_EQ(m.count("chunks"), 0);
  // The prediction stays unresolved alongside the refused edge.
  EXPECT_EQ(m.rows("SELECT resolved_at FROM pending_predictions"), (Rows{"NULL"}));
  // A failed call counts no write.
  EXPECT_EQ(m.engine().graph_cache().writes_since_build(), 0u);
}

}  // namespace
}  // namespace quorvane::memory
