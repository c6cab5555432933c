/*
 * Tests the knowledge-update pass against an in-memory store and a fake model server that counts
 * requests per endpoint and answers the supersession judge with canned JSON. The cases cover
 * running without model settings, a preview followed by an apply, every pair rejected, one failed
 * model call, and the mark-only and dry-run modes of run_update_resolver called directly. Each
 * test reads the outcome back from causal_edges: which ids are still live, and which edges carry
 * superseded_by.
 */
#include "core/memory/resolve_updates.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/memory/causal_test_util.h"
#include "core/memory/engine.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

using test::Decision;
using test::Endpoint;
using test::FakeModelServer;
using test::Fault;
using test::in_memory_store;
using test::query_one;
using test::record;

// The judge's replies: kYes says the newer edge supersedes the older, kNo says the two are
// separate lessons.
constexpr const char* kYes = R"({"supersedes": true, "reasoning": "the newer outcome replaces it"})";
constexpr const char* kNo = R"({"supersedes": false, "reasoning": "separate lessons"})";
// Every message that reports a nonzero count ends with this text.
constexpr std::string_view kClosing =
    "\nRe-run with apply=true to write, or `quorvane sleep` folds this into the next consolidation cycle.";

// Only a judge prompt whose newer edge has this decision and outcome contains this text, so the
// fake server can answer just those pairs.
std::string new_evidence(std::string_view decision, std::string_view outcome) {
  return fmt::format("NEW evidence:\n  decision: {}\n  outcome: {}", decision, outcome);
}

// One decision recorded three times with different outcomes: the candidate
// pairs are (1,3), (2,3), then (1,2).
void three_outcomes(const store::CausalStore& s) {
  // Ids follow recording order, 1 to 3, which the live_ids expectations rely on.
  record(s, {"store uploads on local disk", "uploads were kept", "caused", 0.8, {}, "neutral", {}, {}, 100});
  record(s, {"store uploads on local disk", "uploads vanished after a redeploy", "caused", 0.8, {}, "neutral", {}, {},
             200});
  record(s, {"store uploads on local disk", "uploads moved to object storage", "caused", 0.8, {}, "neutral", {}, {},
             300});
}

std::string live_ids(const store::CausalStore& s) {
  // An edge is live while valid_to is NULL, so a closed edge drops out of this comma-joined list.
  return query_one(s, "SELECT group_concat(id) FROM causal_edges WHERE valid_to IS NULL");
}

TEST(ResolveUpdates, WithoutModelSettingsNothingIsJudged) {
  test::ModelEnv env;
  // No config file exists at this path, so LlmConfig::from_env finds no model and resolve_updates
  // returns its warning before reading any pairs, even with apply set.
  env.set("QUORVANE_CONFIG", "/nonexistent/quorvane-config.json");
  auto s = in_memory_store();
  three_outcomes(s);
  auto engine = MemoryEngine::create(s, "core");
  EXPECT_EQ(engine->resolve_updates({.apply = true}),
            "⚠ No LLM configured (set QUORVANE_LLM_API + QUORVANE_LLM_KEY). Only the rule-based contradiction pass "
            "on the write path runs; there is nothing for this tool to judge.");
  EXPECT_EQ(live_ids(s), "1,2,3");
}

TEST(ResolveUpdates, PreviewJudgesEachOldEdgeOnceAndWritesNothing) {
  FakeModelServer server;
  auto env = server.use_for_models();
  // Only the pairs whose newer edge is edge 3, (1,3) and (2,3), get kYes, so edges 1 and 2 are
  // both found superseded.
  server.always_reply_when(new_evidence("store uploads on local disk", "uploads moved to object storage"), kYes);
  auto s = in_memory_store();
  three_outcomes(s);
  auto engine = MemoryEngine::create(s, "core");
  EXPECT_EQ(engine->resolve_updates({}),
            std::string("👀 Would supersede 2 lesson(s) (preview — nothing written) — superseded edges exit "
                        "retrieval (valid_to set).") +
                std::string(kClosing));
  // Edge 1 was found superseded by the first pair: the pair (1,2) is not asked.
  EXPECT_EQ(server.request_count(Endpoint::kChat), 2u);
  EXPECT_EQ(live_ids(s), "1,2,3");

  // The preview wrote nothing, so the same pairs come back; applying closes edges 1 and 2 and
  // leaves 3 live.
  EXPECT_EQ(engine->resolve_updates({.limit = 20, .apply = true}),
            std::string("✓ Superseded 2 lesson(s) — superseded edges exit retrieval (valid_to set).") +
                std::string(kClosing));
  EXPECT_EQ(live_ids(s), "3");
}

TEST(ResolveUpdates, ApplyWithEveryPairRejected) {
  FakeModelServer server;
  auto env = server.use_for_models();
  // Every pair is rejected, so no old edge enters the superseded set and no pair is skipped.
  server.set_default_reply(kNo);
  auto s = in_memory_store();
  three_outcomes(s);
  auto engine = MemoryEngine::create(s, "core");
  EXPECT_EQ(engine->resolve_updates({.limit = 7, .apply = true}),
            "✓ No falsifications found: scanned repeated-decision pairs (limit 7) with the LLM judge; every old "
            "lesson held up. Nothing was applied.");
  // All three pairs are asked: (1,3), (2,3), then (1,2).
  EXPECT_EQ(server.request_count(Endpoint::kChat), 3u);
  // With no limit given, the message shows the default, kSupersessionLimit (20).
  EXPECT_EQ(engine->resolve_updates({.apply = false}),
            "✓ No falsifications found: scanned repeated-decision pairs (limit 20) with the LLM judge; every old "
            "lesson held up. Nothing to apply.");
  EXPECT_EQ(live_ids(s), "1,2,3");
}

TEST(ResolveUpdates, AFailedJudgementSkipsOnlyItsPair) {
  FakeModelServer server;
  auto env = server.use_for_models();
  server.set_default_reply(kYes);
  // Only the first chat call fails. The pin-node pair is asked first, so its judgement is lost,
  // while the sdk pair's kYes closes edge 3.
  server.fail_next(Endpoint::kChat, Fault::status_code(500));
  auto s = in_memory_store();
  record(s, {"pin node to 18", "the build broke on arm", "caused", 0.8, {}, "neutral", {}, {}, 100});
  record(s, {"pin node to 18", "the arm build recovered", "caused", 0.8, {}, "neutral", {}, {}, 200});
  record(s, {"vendor the sdk", "the sdk drifted", "caused", 0.8, {}, "neutral", {}, {}, 50});
  record(s, {"vendor the sdk", "the sdk stayed current", "caused", 0.8, {}, "neutral", {}, {}, 60});
  auto engine = MemoryEngine::create(s, "core");
  EXPECT_EQ(engine->resolve_updates({.apply = true}),
            std::string("✓ Superseded 1 lesson(s) — superseded edges exit retrieval (valid_to set).") +
                std::string(kClosing));
  EXPECT_EQ(live_ids(s), "1,2,4");  // the first pair's judgement failed
}

TEST(ResolveUpdates, MarkOnlyFlagsTheOldEdgeAndDryRunWritesNothing) {
  FakeModelServer server;
  auto env = server.use_for_models();
  server.set_default_reply(kYes);
  auto s = in_memory_store();
  record(s, {"pin node to 18", "the build broke on arm", "caused", 0.8, {}, "neutral", {}, {}, 100});
  record(s, {"pin node to 18", "the arm build recovered", "caused", 0.8, {}, "neutral", {}, {}, 200});
  const auto llm = LlmConfig::from_env();
  ASSERT_TRUE(llm.has_value());

  // In a dry run the pass still counts edge 1 as superseded but writes no superseded_by.
  auto dry = run_update_resolver(s, 20, /*dry_run=*/true, llm, /*mark_only=*/true);
  ASSERT_TRUE(dry.ok());
  EXPECT_EQ(*dry, 1u);
  EXPECT_EQ(query_one(s, "SELECT COUNT(*) FROM causal_edges WHERE superseded_by IS NOT NULL"), "0");

  // With mark_only, edge 1 gets superseded_by = 2 and stays live, since valid_to remains NULL.
  auto marked = run_update_resolver(s, 20, false, llm, true);
  ASSERT_TRUE(marked.ok());
  EXPECT_EQ(*marked, 1u);
  const char* kEdgeOne = "SELECT superseded_by || '|' || COALESCE(valid_to, 'live') FROM causal_edges WHERE id = 1";
  EXPECT_EQ(query_one(s, kEdgeOne), "2|live");

  // Without settings the pass does nothing at all.
  auto none = run_update_resolver(s, 20, false, std::nullopt, false);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(query_one(s, kEdgeOne), "2|live");
}

}  // namespace
}  // namespace quorvane::memory
