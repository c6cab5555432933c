/*
 * Tests for MemoryEngine::record_fact against a fresh file database: scope and confidence checks,
 * the echoed answer, the plain and replacing paths, and what each leaves in agent_facts,
 * bm25_index, agent_facts_embeddings and the live graph. retired_in_graph reads one fact node's
 * state from the graph, and the tests using it build the graph first. The read-only and trigger
 * cases show that a failed call leaves rows, index entries and the write count as they were.
 */
#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

#include "core/memory/record_test_util.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

using ::quorvane::test::Endpoint;
using ::quorvane::test::FakeModelServer;
using test::kRecordNow;
using test::kRecordNowText;
using test::models_off;
using test::RecordMemory;
using Rows = std::vector<std::string>;

// Looks up node "fact:<id>"; a missing node counts as not retired. with_graph must report a built
// graph, so callers build it first.
bool retired_in_graph(MemoryEngine& engine, std::int64_t fact_id) {
  bool retired = false;
  const bool built = engine.graph_cache().with_graph([&](hippocampus::ActivationGraph& g) {
    auto v = g.find("fact:" + std::to_string(fact_id));
    retired = v && g.is_retired(*v);
  });
  EXPECT_TRUE(built);
  return retired;
}

// Three values under one key and scope, the third replacing the other two,
// and one value under the same key in another scope.
TEST(RecordFact, ReplacingRetiresOtherValuesOfKeyAndScope) {
  FakeModelServer server;
  auto env = server.use_for_models();
  RecordMemory m;
  MemoryEngine& e = m.engine();
  // Built first, so the nodes added and retired below show in the live graph.
  e.graph_cache().ensure_graph_built();

  // No scope means user, and no replace flag means the plain path, so this row stays live until
  // the fourth call.
  EXPECT_EQ(e.record_fact({.key = "editor", .value = "vim", .confidence = 0.9}),
            "✅ Recorded fact: [user] editor = \"vim\" (confidence: 0.90, id: 1)");
  // No confidence given: the default 0.80 is used.
  EXPECT_EQ(e.record_fact({.key = "editor", .value = "neovim", .scope = "user", .replace_same_key = false}),
            "✅ Recorded fact: [user] editor = \"neovim\" (confidence: 0.80, id: 2)");
  // Same key in the session scope, which replacing in the user scope leaves alone.
  EXPECT_EQ(e.record_fact({.key = "editor", .value = "emacs", .scope = "session", .confidence = 0.5}),
            "✅ Recorded fact: [session] editor = \"emacs\" (confidence: 0.50, id: 3)");
  // Confidence 1.7 is clamped to 1.00, and facts 1 and 2 are retired.
  EXPECT_EQ(
      e.record_fact({.key = "editor", .value = "helix", .scope = "user", .confidence = 1.7, .replace_same_key = true}),
      "✅ Recorded fact: [user] editor = \"helix\" (confidence: 1.00, id: 4)\n"
      "\xF0\x9F\x97\x91\xEF\xB8\x8F Retired 2 outdated fact(s) under the same key.");

  // Retired rows get valid_to set to now and superseded_by pointing at fact 4; rows 3 and 4 stay
  // open, and each row's source is agent.
  EXPECT_EQ(m.rows("SELECT id, key, value, scope, source, confidence, created_at, updated_at, valid_to, "
                   "superseded_by, embedding_model FROM agent_facts ORDER BY id"),
            (Rows{"1|editor|vim|user|agent|0.9|" + kRecordNowText + "|" + kRecordNowText + "|" + kRecordNowText + "|4|shared",
                  "2|editor|neovim|user|agent|0.8|" + kRecordNowText + "|" + kRecordNowText + "|" + kRecordNowText + "|4|shared",
                  "3|editor|emacs|session|agent|0.5|" + kRecordNowText + "|" + kRecordNowText + "|NULL|NULL|shared",
                  "4|editor|helix|user|agent|1.0|" + kRecordNowText + "|" + kRecordNowText + "|NULL|NULL|shared"}));
  // Each fact indexes its key and its value as tokens under "fact:<id>".
  EXPECT_EQ(m.rows("SELECT chunk_id, token FROM bm25_index ORDER BY chunk_id, token"),
            (Rows{"fact:1|editor", "fact:1|vim", "fact:2|editor", "fact:2|neovim", "fact:3|editor",
                  "fact:3|emacs", "fact:4|editor", "fact:4|helix"}));
  EXPECT_EQ(m.rows("SELECT fact_id, model, length(vector) FROM agent_facts_embeddings ORDER BY fact_id"),
            (Rows{"1|shared|256", "2|shared|256", "3|shared|256", "4|shared|256"}));

  // The retired values vanish from the live graph at once; the others stay.
  EXPECT_TRUE(retired_in_graph(e, 1));
  EXPECT_TRUE(retired_in_graph(e, 2));
  EXPECT_FALSE(retired_in_graph(e, 3));
  EXPECT_FALSE(retired_in_graph(e, 4));
  // Four successful calls, four writes; retiring adds none.
  EXPECT_EQ(e.graph_cache().writes_since_build(), 4u);
}

TEST(RecordFact, ScopesConfidencesAndEchoes) {
  // No embedding service, so no fact gets a vector.
  auto env = models_off();
  RecordMemory m;
  MemoryEngine& e = m.engine();
  const std::string long_value = std::string(58, 'v') + "é語x";  // 61 characters
  // Scopes "User", " user" and "" are refused as given, and infinities and NaN are echoed as inf,
  // -inf and nan. The key is echoed in full however long; only the value is cut, here to 58 'v',
  // "é" and "…".
  struct Case {
    const char* key;
    std::string value;
    std::optional<std::string_view> scope;
    std::optional<double> confidence;
    std::string want;
  } cases[] = {
      {"k", "a", "User", 0.5, "❌ Invalid scope 'User' — use one of: user, session, agent"},
      {"k", "a", " user", 0.5, "❌ Invalid scope ' user' — use one of: user, session, agent"},
      {"k", "a", "", 0.5, "❌ Invalid scope '' — use one of: user, session, agent"},
      {"k", "inf", "agent", std::numeric_limits<double>::infinity(),
       "❌ Invalid confidence inf — must be a finite number (values outside 0–1 are clamped)"},
      {"k", "-inf", "agent", -std::numeric_limits<double>::infinity(),
       "❌ Invalid confidence -inf — must be a finite number (values outside 0–1 are clamped)"},
      {"k", "nan", "agent", std::numeric_limits<double>::quiet_NaN(),
       "❌ Invalid confidence nan — must be a finite number (values outside 0–1 are clamped)"},
      {"k", "low", "agent", -0.2, "✅ Recorded fact: [agent] k = \"low\" (confidence: 0.00, id: 1)"},
      {"a_very_long_key_that_is_shown_in_full_whatever_its_length_is", long_value, std::nullopt, std::nullopt,
       "✅ Recorded fact: [user] a_very_long_key_that_is_shown_in_full_whatever_its_length_is = \"" +
           std::string(58, 'v') + "é…\" (confidence: 0.80, id: 2)"},
      // The same key, value and scope again: the same row.
      {"k", "low", "agent", 0.3, "✅ Recorded fact: [agent] k = \"low\" (confidence: 0.30, id: 1)"},
      {"k", "huge", "agent", 1e308, "✅ Recorded fact: [agent] k = \"huge\" (confidence: 1.00, id: 4)"},
  };
  // Fields a case leaves unset keep the request's defaults.
  for (const Case& c : cases) {
    RecordFactRequest request{.key = c.key, .value = c.value};
    if (c.scope) request.scope = *c.scope;
    if (c.confidence) request.confidence = *c.confidence;
    // The key labels any failing case.
    EXPECT_EQ(e.record_fact(request), c.want) << c.key;
  }
  // Three rows remain, ids 1, 2 and 4: re-recording "low" in agent updated row 1's confidence to
  // 0.30 instead of adding a row.
  EXPECT_EQ(m.count("agent_facts"), 3);
  EXPECT_EQ(m.count("agent_facts_embeddings"), 0);  // no embedding service: no vector, no message
  EXPECT_EQ(e.graph_cache().writes_since_build(), 4u);  // invalid scopes and confidences wrote nothing
}

TEST(RecordFact, PlainPathKeepsValuesAndRevivesRetiredOnes) {
  auto env = models_off();
  RecordMemory m;
  MemoryEngine& e = m.engine();
  // Both go by the plain path in the default user scope.
  e.record_fact({.key = "db", .value = "postgres"});
  e.record_fact({.key = "db", .value = "mysql"});
  // Plain path: two live values, no retired line.
  EXPECT_EQ(m.rows("SELECT id, valid_to FROM agent_facts ORDER BY id"), (Rows{"1|NULL", "2|NULL"}));

  // Replacing with a value that is already live refreshes it and retires only the other.
  set_fixed_now_for_testing(kRecordNow + 10);
  // Row 2 keeps its id and takes the new confidence and update time; only row 1 is retired.
  EXPECT_EQ(
      e.record_fact({.key = "db", .value = "mysql", .scope = "user", .confidence = 0.9, .replace_same_key = true}),
      "✅ Recorded fact: [user] db = \"mysql\" (confidence: 0.90, id: 2)\n"
      "\xF0\x9F\x97\x91\xEF\xB8\x8F Retired 1 outdated fact(s) under the same key.");
  // Recording the retired value again, on the plain path, makes it live again under its old id.
  set_fixed_now_for_testing(kRecordNow + 20);
  // The plain path finds the retired row with the same key, value and scope and reopens it instead
  // of inserting.
  EXPECT_EQ(e.record_fact({.key = "db", .value = "postgres", .scope = "user", .replace_same_key = false}),
            "✅ Recorded fact: [user] db = \"postgres\" (confidence: 0.80, id: 1)");
  // Row 1 keeps created_at, takes the revival time as updated_at and has valid_to and
  // superseded_by cleared; row 2 shows the replace time.
  EXPECT_EQ(m.rows("SELECT id, created_at, updated_at, valid_to, superseded_by FROM agent_facts ORDER BY id"),
            (Rows{"1|" + kRecordNowText + "|" + std::to_string(kRecordNow + 20) + "|NULL|NULL",
                  "2|" + kRecordNowText + "|" + std::to_string(kRecordNow + 10) + "|NULL|NULL"}));
}

TEST(RecordFact, KeyUnderscoresBecomeBlanksOnlyForTheEmbedding) {
  FakeModelServer server;
  auto env = server.use_for_models();
  RecordMemory m;
  m.engine().graph_cache().ensure_graph_built();
  m.engine().record_fact({.key = "tech_stack", .value = "Rust and SQLite"});

  auto requests = server.requests(Endpoint::kEmbeddings);
  ASSERT_EQ(requests.size(), 1u);
  // The underscore becomes a blank in the embedding input only.
  EXPECT_EQ(requests[0].input(), "tech stack Rust and SQLite");
  // Recording a fact sends no polarity judgment.
  EXPECT_EQ(server.request_count(Endpoint::kChat), 0u);
  // Index tokens are lowercased and the key is split at the underscore; "and" does not appear
  // among the tokens.
  EXPECT_EQ(m.rows("SELECT token FROM bm25_index WHERE chunk_id = 'fact:1' ORDER BY token"),
            (Rows{"rust", "sqlite", "stack", "tech"}));
  EXPECT_TRUE(m.engine().graph_cache().with_graph([](hippocampus::ActivationGraph& g) {
    auto v = g.find("fact:1");
    ASSERT_TRUE(v);
    // The graph node's text keeps the key as written, joined to the value by ": ".
    EXPECT_EQ(g.text(*v), "tech_stack: Rust and SQLite");
  }));
}

TEST(RecordFact, ReadOnlyStoreAnswersFailureAndWritesNothing) {
  auto env = models_off();
  RecordMemory m;
  m.engine().record_fact({.key = "db", .value = "postgres"});
  test::make_read_only(m.store());
  // Both the plain and the replacing path report the store's error.
  for (bool replace : {false, true}) {
    EXPECT_EQ(m.engine().record_fact({.key = "db", .value = "mysql", .replace_same_key = replace}),
              "❌ Failed to record fact: attempt to write a readonly database");
  }
  // The failed replace did not retire or change fact 1.
  EXPECT_EQ(m.rows("SELECT id, value, valid_to FROM agent_facts"), (Rows{"1|postgres|NULL"}));
  // Only fact 1's two tokens, db and postgres.
  EXPECT_EQ(m.count("bm25_index"), 2);
  // Only the first, successful call counted.
  EXPECT_EQ(m.engine().graph_cache().writes_since_build(), 1u);
}

// A fact and its index rows land together or not at all, on both paths.
TEST(RecordFact, IndexFailureLeavesNoFactBehind) {
  auto env = models_off();
  RecordMemory m;
  // The trigger added next aborts any index insert of the token "mysql", which both calls below
  // need.
  m.engine().record_fact({.key = "db", .value = "postgres"});
  ::quorvane::test::exec_sql(m.store(), "CREATE TRIGGER full_index BEFORE INSERT ON bm25_index "
                                           "WHEN NEW.token = 'mysql' BEGIN SELECT RAISE(ABORT, 'index full'); END");
  for (bool replace : {false, true}) {
    // The RAISE message comes through as the error text.
    EXPECT_EQ(m.engine().record_fact({.key = "db", .value = "mysql", .replace_same_key = replace}),
              "❌ Failed to record fact: index full");
  }
  // The fact insert is undone with the index failure, and on the replacing path fact 1 is not
  // retired either.
  EXPECT_EQ(m.rows("SELECT id, value, valid_to, superseded_by FROM agent_facts"), (Rows{"1|postgres|NULL|NULL"}));
  // No index rows survive for the refused fact.
  EXPECT_EQ(m.rows("SELECT DISTINCT chunk_id FROM bm25_index"), (Rows{"fact:1"}));
}

}  // namespace
}  // namespace quorvane::memory
