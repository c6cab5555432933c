/*
 * Drives MemoryEngine::reconstruct_lesson end to end on an in-memory store, either with no model
 * configured or against a fake model server that queues replies and records requests. The tests
 * pin the exact listing (seed edges, then their live neighbours), the fallback hints, the
 * shortening of long lines, the narrative request, the agreement figure and its warning, the
 * sample cap and the semantic seed floor.
 */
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
using test::record;

// Two seeds about flaky tests and their blanket: an edge onwards from one
// seed's outcome, a weak association from the other's, and a closed edge.
void flaky_tests(const store::CausalStore& s) {
  // Edges #1 and #2 hold the words "flaky tests" and become the BM25 seeds; #3 and #4 start at
  // their outcomes and join as neighbours.
  record(s, {"retry flaky tests automatically", "real failures were hidden", "caused", 0.5, {}, "negative"});
  record(s, {"quarantine flaky tests", "the suite went green", "caused", 0.8, {}, "positive"});
  record(s, {"real failures were hidden", "a bug reached production", "caused", 0.9});
  record(s, {"the suite went green", "developers trusted ci again", "co_occurrence", 0.1});
  // Closing this edge with valid_to = 1 keeps it out of the listing, even though it touches a
  // seed's outcome.
  const std::int64_t closed = record(s, {"the suite went green", "nobody read the logs", "caused", 0.9});
  test::exec_sql(s, fmt::format("UPDATE causal_edges SET valid_to = 1 WHERE id = {}", closed));
}

// Seeds #1 and #2 come first, then #3 before #4 because neighbours are listed most confident
// first. "max 20" is the default max_edges, and pol=? marks edges stored without a polarity.
constexpr std::string_view kListing =
    "[bm25] Causal subgraph for \"flaky tests\" (4 edge(s), max 20):\n"
    "#1 caused conf=0.50 pol=negative | \"retry flaky tests automatically\" → \"real failures were hidden\"\n"
    "#2 caused conf=0.80 pol=positive | \"quarantine flaky tests\" → \"the suite went green\"\n"
    "#3 caused conf=0.90 pol=? | \"real failures were hidden\" → \"a bug reached production\"\n"
    "#4 co_occurrence conf=0.10 pol=? | \"the suite went green\" → \"developers trusted ci again\"\n";

TEST(ReconstructLesson, WithoutModelTheSubgraphAndAHint) {
  test::ModelEnv env;
  // A config path that cannot exist, so no model is configured and each run stops after the
  // listing with the hint.
  env.set("QUORVANE_CONFIG", "/nonexistent/quorvane-config.json");
  auto s = in_memory_store();
  auto engine = MemoryEngine::create(s, "core");
  // An empty store yields no seeds; the label stays [bm25] because no semantic seed was found.
  EXPECT_EQ(engine->reconstruct_lesson({.query = "flaky tests"}),
            "[bm25] 📭 No recorded causal context found for \"flaky tests\".");
  flaky_tests(s);
  // calibrate has no effect when there is no model.
  EXPECT_EQ(engine->reconstruct_lesson({.query = "flaky tests", .calibrate = 3}),
            std::string(kListing) + "\n(configure QUORVANE_LLM_* for narrative reconstruction)\n");
  // Seeds come first; neighbours are dropped first when the cut bites.
  EXPECT_EQ(engine->reconstruct_lesson({.query = "flaky tests", .max_edges = 1}),
            "[bm25] Causal subgraph for \"flaky tests\" (1 edge(s), max 1):\n"
            "#1 caused conf=0.50 pol=negative | \"retry flaky tests automatically\" → \"real failures were hidden\"\n"
            "\n(configure QUORVANE_LLM_* for narrative reconstruction)\n");
  // Only stop words: no seeds at all.
  EXPECT_EQ(engine->reconstruct_lesson({.query = "the of and"}),
            "[bm25] 📭 No recorded causal context found for \"the of and\".");
}

TEST(ReconstructLesson, LongTextsAreCutToTheLineBudget) {
  test::ModelEnv env;
  env.set("QUORVANE_CONFIG", "/nonexistent/quorvane-config.json");
  auto s = in_memory_store();
  const std::string decision(100, 'd'), outcome(100, 'o');
  record(s, {"budget " + decision, outcome, "caused", 0.75});
  auto engine = MemoryEngine::create(s, "core");
  const std::string text = engine->reconstruct_lesson({.query = "budget"});
  // Head "#1 caused conf=0.75 pol=?" has 25 characters: 85 left, 42 and 43.
  const std::string line = "#1 caused conf=0.75 pol=? | \"budget " + std::string(34, 'd') + "…\" → \"" +
                           std::string(42, 'o') + "…\"\n";
  // truncate_chars counts its ellipsis within the limit: "budget " plus 34 d's plus "…" is 42
  // characters, and 42 o's plus "…" is 43.
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST(ReconstructLesson, NarrativeAndCalibration) {
  FakeModelServer server;
  auto env = server.use_for_models();
  auto s = in_memory_store();
  flaky_tests(s);
  auto engine = MemoryEngine::create(s, "core");
  // Replies are served in order: the first answers the narrative and the next three are the
  // calibration samples. The narrative is trimmed before it is printed.
  server.reply("  Retrying hid real failures; quarantining kept the suite green (high confidence).  \n");
  server.reply("alpha beta gamma");
  server.reply("alpha beta delta");
  server.reply("alpha beta gamma");
  // Token sets {alpha,beta,gamma}, {alpha,beta,delta} and {alpha,beta,gamma} give pairwise Jaccard
  // values of 2/4, 3/3 and 2/4. Their mean is 2/3, printed as 67%, which is above the 0.5 warning
  // level.
  const std::string text = engine->reconstruct_lesson({.query = "flaky tests", .calibrate = 3});
  EXPECT_EQ(text, std::string(kListing) +
                      "\nReconstructed lesson:\nRetrying hid real failures; quarantining kept the suite green (high "
                      "confidence).\n"
                      "\nreconstruction agreement (3 samples): 67%\n");
  const auto requests = server.requests(Endpoint::kChat);
  ASSERT_EQ(requests.size(), 4u);
  std::string edges(kListing.substr(kListing.find('\n') + 1));
  edges.pop_back();  // joined without a trailing newline
  // The user message is the listing without its header line, with the lines joined by newlines.
  EXPECT_EQ(requests[0].message("user"), "Topic: flaky tests\n\nCausal edges:\n" + edges);
  EXPECT_NE(requests[0].message("system").find("You are reconstructing a LESSON"), std::string::npos);
  // The narrative is requested at temperature 0.0 and the samples at 0.7.
  EXPECT_NE(requests[0].body.find("\"max_tokens\":400,\"temperature\":0.0"), std::string::npos) << requests[0].body;
  EXPECT_NE(requests[1].body.find("\"temperature\":0.7"), std::string::npos) << requests[1].body;

  // Samples with nothing in common: 0% and the warning.
  server.clear_requests();
  server.reply("narrative");
  // Disjoint token sets give a Jaccard of 0 for the single pair, below 0.5, so the warning
  // follows.
  server.reply("red green");
  server.reply("blue yellow");
  EXPECT_NE(engine->reconstruct_lesson({.query = "flaky tests", .calibrate = 2})
                .find("\nreconstruction agreement (2 samples): 0%\n⚠️ low reconstruction agreement — underlying "
                      "memories may be unreliable\n"),
            std::string::npos);
}

TEST(ReconstructLesson, AFailingNarrativeStopsBeforeCalibration) {
  FakeModelServer server;
  auto env = server.use_for_models();
  auto s = in_memory_store();
  flaky_tests(s);
  auto engine = MemoryEngine::create(s, "core");
  // Only the first chat request fails; a request count of one shows calibration never started.
  server.fail_next(Endpoint::kChat, Fault::status_code(500));
  EXPECT_EQ(engine->reconstruct_lesson({.query = "flaky tests", .calibrate = 5}),
            std::string(kListing) + "\n(narrative reconstruction failed — subgraph above is complete)\n");
  EXPECT_EQ(server.request_count(Endpoint::kChat), 1u);
}

TEST(ReconstructLesson, CalibrationIsCappedAndSaysSo) {
  FakeModelServer server;
  auto env = server.use_for_models();
  server.set_default_reply("the same story every time");
  auto s = in_memory_store();
  flaky_tests(s);
  auto engine = MemoryEngine::create(s, "core");
  const std::string text = engine->reconstruct_lesson({.query = "flaky tests", .calibrate = 1000});
  // Identical replies give a Jaccard of 1 for every pair; the 1000 asked for is cut to 10, and the
  // note says so.
  EXPECT_NE(text.find("\nreconstruction agreement (10 samples): 100%\n(calibration capped at 10 samples; 1000 were "
                      "asked for)\n"),
            std::string::npos)
      << text;
  // One narrative request plus ten samples.
  EXPECT_EQ(server.request_count(Endpoint::kChat), 11u);
  // calibrate 1 adds no samples.
  server.clear_requests();
  EXPECT_EQ(engine->reconstruct_lesson({.query = "flaky tests", .calibrate = 1}).find("agreement"), std::string::npos);
  EXPECT_EQ(server.request_count(Endpoint::kChat), 1u);
}

TEST(ReconstructLesson, EmptySubgraphStillAsksForTheNarrative) {
  FakeModelServer server;
  auto env = server.use_for_models();
  server.set_default_reply("nothing to tell");
  auto s = in_memory_store();
  flaky_tests(s);
  auto engine = MemoryEngine::create(s, "core");
  // max_edges 0 empties the subgraph, yet the model is still asked, with nothing after the edge
  // header.
  EXPECT_EQ(engine->reconstruct_lesson({.query = "flaky tests", .max_edges = 0}),
            "[bm25] Causal subgraph for \"flaky tests\" (0 edge(s), max 0):\n\nReconstructed lesson:\nnothing to "
            "tell\n");
  ASSERT_EQ(server.request_count(Endpoint::kChat), 1u);
  EXPECT_EQ(server.requests(Endpoint::kChat)[0].message("user"), "Topic: flaky tests\n\nCausal edges:\n");
}

TEST(ReconstructLesson, SemanticSeedsAtTheThreshold) {
  FakeModelServer server;
  auto env = server.use_for_models();
  server.set_default_reply("told");
  auto s = in_memory_store();
  const std::int64_t at = record(s, {"cache the session tokens", "logins sped up", "caused", 0.8});
  const std::int64_t below = record(s, {"cache the avatars", "pages sped up", "caused", 0.8});
  // The query vector is {1,0,0,0}. Its cosine with {1,1,1,1} is exactly 0.5, on the floor, while
  // the second vector falls just under it, so only the first edge becomes a seed.
  server.set_embedding("speed", {1, 0, 0, 0});
  ASSERT_TRUE(s.upsert_edge_embedding(at, "shared", std::vector<float>{1, 1, 1, 1}).ok());
  ASSERT_TRUE(s.upsert_edge_embedding(below, "shared", std::vector<float>{1, 1, 1, 1.0001f}).ok());
  auto engine = MemoryEngine::create(s, "core");
  const std::string text = engine->reconstruct_lesson({.query = "speed"});
  // A starts-with check covering the semantic label, the single edge, and #1 as that edge.
  EXPECT_EQ(text.rfind("[semantic] Causal subgraph for \"speed\" (1 edge(s), max 20):\n#1 caused", 0), 0u) << text;
}

}  // namespace
}  // namespace quorvane::memory
