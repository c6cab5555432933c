/*
 * Checks the judges end to end against a fake model server, and checks the readers on raw reply
 * texts. JudgesTest starts the server, points the model environment at it and builds the config
 * from that environment. Each fixture test queues replies, calls a judge and inspects the chat
 * request the server received: system prompt, user message, token cap and temperature. The
 * Verdicts tests call the read_* functions directly with accepted and malformed texts, checking
 * the results and the prefix and raw-reply suffix of each error.
 */
#include "core/llm/judges.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/llm/judge_prompts.h"
#include "tests/support/fake_model_server.h"

namespace quorvane::llm {
namespace {

using nlohmann::json;
using test::Endpoint;
using test::FakeModelServer;
using test::Fault;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "é" is two bytes but
// counts once.
std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

class JudgesTest : public ::testing::Test {
 protected:
  // The last chat request's body, parsed.
  json last_body() const { return json::parse(server_.requests(Endpoint::kChat).back().body); }

  // Declaration order matters because members are built in this order. The server exists before
  // use_for_models points the environment at it, and that environment is set before from_env reads
  // it.
  FakeModelServer server_;
  test::ModelEnv env_ = server_.use_for_models();
  LlmConfig config_ = *LlmConfig::from_env();
};

// Pins each prompt's length in characters and its fixed start or end, so any edit to the texts
// shows up here.
TEST(JudgePrompts, AreTheFixedTexts) {
  EXPECT_EQ(count_chars(kPolarityPrompt), 743u);
  EXPECT_EQ(count_chars(kSupersessionPrompt), 979u);
  EXPECT_EQ(count_chars(kLessonPrompt), 1074u);
  EXPECT_EQ(count_chars(kNarrationPrompt), 576u);
  EXPECT_TRUE(kPolarityPrompt.ends_with("{\"polarity\": \"positive|negative|mixed|neutral\"}"));
  EXPECT_TRUE(kSupersessionPrompt.starts_with("You are an update-resolver for an agent's quorvane.\n\n"));
  EXPECT_TRUE(kLessonPrompt.ends_with("(the default for routine operations)"));
  EXPECT_TRUE(kNarrationPrompt.ends_with("- Write in the same language as the edges."));
}

TEST_F(JudgesTest, PolaritySendsTheQuestionAndReadsAFencedVerdict) {
  // The fenced reply still parses, so the fence is gone before read_polarity's exact parse; the
  // extra "why" member is ignored.
  server_.reply("```json\n{\"polarity\": \"mixed\", \"why\": \"both\"}\n```");
  // 600 two-byte characters go in and the expected message holds 500, showing that the cut counts
  // characters rather than bytes.
  std::string outcome = repeat("é", 600);
  auto verdict = judge_polarity(config_, "chose mutex", outcome);
  ASSERT_TRUE(verdict.ok()) << verdict.error().chain();
  EXPECT_EQ(*verdict, "mixed");

  json body = last_body();
  EXPECT_EQ(body["messages"][0]["content"], std::string(kPolarityPrompt));
  EXPECT_EQ(body["messages"][1]["content"],
            "Decision: chose mutex\nOutcome: " + repeat("é", 500) + "\n\nJudge the outcome polarity.");
  EXPECT_EQ(body["max_tokens"], 100);
  // Checked on the raw body because the parsed value would not show how the temperature is written
  // or that it comes last.
  EXPECT_TRUE(server_.requests().back().body.ends_with(R"("temperature":0.0})"));
}

TEST_F(JudgesTest, SupersessionCutsEachTextTo300Characters) {
  server_.reply(R"({"supersedes": true})");
  std::string long_text = repeat("ab", 200);  // 400 characters
  auto verdict = judge_supersession(config_, long_text, "old out", "new dec", "new out");
  ASSERT_TRUE(verdict.ok()) << verdict.error().chain();
  EXPECT_TRUE(verdict->supersedes);
  // A reply without reasoning gives an empty string.
  EXPECT_EQ(verdict->reasoning, "");

  json body = last_body();
  EXPECT_EQ(body["messages"][0]["content"], std::string(kSupersessionPrompt));
  EXPECT_EQ(body["messages"][1]["content"],
            "OLD lesson:\n  decision: " + long_text.substr(0, 300) +
                "\n  outcome: old out\n\nNEW evidence:\n  decision: new dec\n  outcome: new out\n\n"
                "Does the new evidence supersede the old lesson?");
  EXPECT_EQ(body["max_tokens"], 120);
}

TEST_F(JudgesTest, LessonJudgmentKeepsTheConfidenceAsGiven) {
  // Replies are served in the order queued: the first call gets the integer confidence, the second
  // gets 1.7.
  server_.reply(R"({"confidence": 1, "reasoning": "surprising"})");
  server_.reply(R"({"confidence": 1.7})");
  auto a = judge_lesson(config_, "used Redis 7.2", "stampede");
  ASSERT_TRUE(a.ok()) << a.error().chain();
  EXPECT_EQ(a->confidence, 1.0);
  EXPECT_EQ(a->reasoning, "surprising");
  json body = last_body();
  EXPECT_EQ(body["messages"][0]["content"], std::string(kLessonPrompt));
  EXPECT_EQ(body["messages"][1]["content"], "Decision: used Redis 7.2\nOutcome: stampede\n\nJudge the causal confidence.");
  EXPECT_EQ(body["max_tokens"], 100);

  auto b = judge_lesson(config_, "d", "o");
  ASSERT_TRUE(b.ok());
  // 1.7 is above the prompt's 0-1 range but is kept unclamped.
  EXPECT_EQ(b->confidence, 1.7);
}

TEST_F(JudgesTest, NarrationReturnsTheTextUnparsed) {
  // The code fence and trailing line break are removed, but the text is not parsed as JSON.
  server_.reply("```\nThe lesson: channels beat mutexes here.\n```\n");
  auto text = narrate_lesson(config_, "locking", "d1 -> o1\nd2 -> o2", 0.7f);
  ASSERT_TRUE(text.ok()) << text.error().chain();
  EXPECT_EQ(*text, "The lesson: channels beat mutexes here.");
  const std::string raw = server_.requests().back().body;
  EXPECT_TRUE(raw.ends_with(R"("max_tokens":400,"temperature":0.7})")) << raw;
  json body = last_body();
  EXPECT_EQ(body["messages"][0]["content"], std::string(kNarrationPrompt));
  EXPECT_EQ(body["messages"][1]["content"], "Topic: locking\n\nCausal edges:\nd1 -> o1\nd2 -> o2");
}

TEST_F(JudgesTest, ChatErrorsPassThroughUnchanged) {
  // A 401 from the server becomes chat_completion's error, which judge_polarity returns without
  // the parse-failure wrapping.
  server_.fail_next(Endpoint::kChat, Fault::status_code(401));
  auto verdict = judge_polarity(config_, "d", "o");
  ASSERT_FALSE(verdict.ok());
  EXPECT_EQ(verdict.error().what(), "LLM API returned status 401 Unauthorized");
}

TEST(Verdicts, Polarity) {
  // Accepted forms: surrounding white space, extra members and the array form.
  const std::pair<const char*, const char*> ok[] = {
      {R"({"polarity": "positive"})", "positive"},
      {R"( {"reason": "x", "polarity": "neutral"} )", "neutral"},
      {R"(["negative"])", "negative"},
  };
  for (const auto& [reply, word] : ok) {
    auto v = read_polarity(reply);
    ASSERT_TRUE(v.ok()) << reply << ": " << v.error().what();
    EXPECT_EQ(*v, word);
  }
  // Near misses of a known word parse fine but fail the exact match, so they get the
  // unknown-polarity message, not the parse-failure one.
  EXPECT_EQ(read_polarity(R"({"polarity": "Positive"})").error().what(), "LLM returned unknown polarity: Positive");
  EXPECT_EQ(read_polarity(R"({"polarity": " mixed"})").error().what(), "LLM returned unknown polarity:  mixed");

  // Each case fails a different step: trailing text, a duplicate member, null, a wrong type, a
  // missing member, arrays too short and too long, a value that is neither an object nor an array,
  // and text that is not JSON.
  const char* malformed[] = {
      R"({"polarity": "positive"} That is my answer.)",
      R"({"polarity": "positive", "polarity": "negative"})",
      R"({"polarity": null})",
      R"({"polarity": 1})",
      R"({})",
      R"([])",
      R"(["positive", "extra"])",
      R"("positive")",
      "not json",
  };
  for (const char* reply : malformed) {
    auto v = read_polarity(reply);
    ASSERT_FALSE(v.ok()) << reply;
    const std::string& msg = v.error().what();
    EXPECT_TRUE(msg.starts_with("Failed to parse LLM polarity: ")) << msg;
    // Every parse failure ends with the raw reply after "\nRaw: ".
    EXPECT_TRUE(msg.ends_with(std::string("\nRaw: ") + reply)) << msg;
  }
  // The parser's own duplicate-member message survives inside the wrapped error.
  EXPECT_NE(read_polarity(R"({"polarity": "a", "polarity": "b"})").error().what().find("duplicate field `polarity`"),
            std::string::npos);
}

TEST(Verdicts, SupersessionAndJudgment) {
  // Array form with both members, then with only the required one.
  auto s = read_supersession_verdict(R"([false, "different actions"])");
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->supersedes);
  EXPECT_EQ(s->reasoning, "different actions");
  s = read_supersession_verdict(R"([true])");
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->supersedes);

  // Failures: a missing required member, a string instead of a boolean, null for the optional
  // reasoning, a repeated member, and three values for two members.
  const char* bad_supersession[] = {
      R"({"reasoning": "only this"})",
      R"({"supersedes": "true"})",
      R"({"supersedes": true, "reasoning": null})",
      R"({"supersedes": true, "supersedes": false})",
      R"([true, "r", 1])",
  };
  for (const char* reply : bad_supersession) {
    auto v = read_supersession_verdict(reply);
    ASSERT_FALSE(v.ok()) << reply;
    // rfind with position 0 checks for a prefix.
    EXPECT_EQ(v.error().what().rfind("Failed to parse supersession verdict: ", 0), 0u) << v.error().what();
  }

  auto j = read_causal_judgment(R"([0.25, "meh"])");
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(j->confidence, 0.25);
  EXPECT_EQ(j->reasoning, "meh");
  // A numeric string, a missing confidence and two JSON values in one reply are each rejected.
  for (const char* reply : {R"({"confidence": "0.5"})", R"({"reasoning": "x"})", R"({"confidence": 0.5} {})"}) {
    auto v = read_causal_judgment(reply);
    ASSERT_FALSE(v.ok()) << reply;
    EXPECT_EQ(v.error().what().rfind("Failed to parse LLM judgment: ", 0), 0u);
  }
}

}  // namespace
}  // namespace quorvane::llm
