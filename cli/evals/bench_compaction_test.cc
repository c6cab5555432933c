/*
 * Checks the bench-compaction option parser, the per-depth measurement and the Markdown report. A
 * scripted chat model records the arguments of every call, so the checks can assert the call count
 * (k + 2R), the call order and the token and temperature settings. It answers compaction requests
 * with a numbered placeholder and questions from a suffix-matched table. Separate cases cover zero
 * rounds, a model failure at a chosen call, and the gap column's sign.
 */
#include "cli/evals/bench_compaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/evals/compaction_scenario.h"

namespace quorvane::cli::evals {
namespace {

// Arguments of one model call, kept to check order and settings afterwards.
struct Call {
  std::string system, user;
  std::uint32_t max_tokens;
  float temperature;
};

// A model that compacts by keeping a prefix and answers from a table of
// question -> answer ("not in log" for any other question).
struct ScriptedModel {
  std::vector<Call> calls;
  std::vector<std::pair<std::string, std::string>> answers;
  // SIZE_MAX is never reached, so by default no call fails.
  std::size_t fail_at = SIZE_MAX;  // 0-based call that fails

  // The lambda captures this, so the ScriptedModel must outlive the returned function. The failing
  // call is recorded before it errors, so call counts include it.
  ChatFn fn() {
    return [this](std::string_view system, std::string_view user, std::uint32_t max_tokens,
                  float temperature) -> Result<std::string> {
      calls.push_back({std::string(system), std::string(user), max_tokens, temperature});
      if (calls.size() - 1 == fail_at) return Error("LLM API returned status 500 Internal Server Error");
      // "compacted(n)" uses the 1-based call count; for n below 10 it is 12 characters, the length
      // the progress lines show.
      if (system == kCompactionPrompt) return "compacted(" + std::to_string(calls.size()) + ")";
      // Matching on the message suffix finds the question however the compacted text before it
      // reads.
      for (const auto& [q, a] : answers) {
        if (user.ends_with("Question: " + q)) return a;
      }
      return std::string("not in log");
    };
  }
};

// Discards progress lines where the output is not checked.
const auto kQuiet = [](std::string_view) {};

// ASCII-only uppercasing, used to prove keyword matching ignores case.
std::string to_upper_copy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

TEST(BenchCompactionTest, Arguments) {
  auto o = parse_bench_compaction_args({});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->rounds, 6u);
  EXPECT_EQ(o->compressions, 5u);
  EXPECT_EQ(o->seed, 42u);
  // "+7" parses as 7, a compression count of 0 is accepted, and the second --rounds wins.
  o = parse_bench_compaction_args({"--rounds", "9", "--seed", "+7", "--compressions", "0", "--rounds", "2"});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->rounds, 2u);  // the later value wins
  EXPECT_EQ(o->seed, 7u);
  EXPECT_EQ(o->compressions, 0u);
  // Values above the cap are clamped rather than rejected, including the largest 64-bit value.
  EXPECT_EQ(parse_bench_compaction_args({"--rounds", "9"})->rounds, 6u);
  EXPECT_EQ(parse_bench_compaction_args({"--rounds", "18446744073709551615"})->rounds, 6u);

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string usage = "\nUsage: quorvane bench-compaction [--rounds N] [--compressions K] [--seed S]";
  // "18446744073709551616" is 2^64, one past the largest accepted value.
  for (const Case& c : {
           Case{{"--rounds"}, "missing value for --rounds"},
           Case{{"--seed", "1", "--compressions"}, "missing value for --compressions"},
           Case{{"extra"}, "unknown flag: extra" + usage},
           Case{{"--tasks", "3"}, "unknown flag: --tasks" + usage},
           Case{{"--seed", "-1"}, "invalid digit found in string"},
           Case{{"--rounds", ""}, "cannot parse integer from empty string"},
           Case{{"--seed", "18446744073709551616"}, "number too large to fit in target type"},
       }) {
    auto r = parse_bench_compaction_args(c.args);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().what(), c.error);
  }
}

TEST(BenchCompactionTest, DepthMakesKPlusTwoRCallsAndScoresAnswers) {
  ScriptedModel model;
  // Seed 42, depth 2, two rounds: two planted episodes and six expected calls.
  const SessionLog log = build_session_log(42, 2, 2);
  ASSERT_EQ(log.planted.size(), 2u);
  const CompactionEpisode& first = *log.planted[0];
  const CompactionEpisode& second = *log.planted[1];
  // First episode: causal answer in another case, factual missed; second: both.
  model.answers = {{std::string(first.causal_question), "Because of " + to_upper_copy(first.causal_keyword)},
                   {std::string(second.causal_question), std::string(second.causal_keyword)},
                   {std::string(second.factual_question), "version " + std::string(second.factual_answer)}};
  std::string printed;
  const BenchCompactionOptions options{.rounds = 2, .compressions = 2, .seed = 42};
  // The progress lambda appends everything printed, checked at the end.
  auto row = measure_compaction_depth(options, 2, model.fn(), [&](std::string_view s) { printed += s; });
  ASSERT_TRUE(row.ok()) << row.error().what();
  // k + 2R = 2 + 2·2 = 6 calls.
  ASSERT_EQ(model.calls.size(), 2u + 2 * 2);

  // Two compactions in a row, each of the previous text.
  EXPECT_EQ(model.calls[0].system, kCompactionPrompt);
  EXPECT_EQ(model.calls[0].user, log.text);
  EXPECT_EQ(model.calls[0].max_tokens, 2000u);
  EXPECT_FLOAT_EQ(model.calls[0].temperature, 0.3f);
  // The second compaction receives the first one's output, not the log.
  EXPECT_EQ(model.calls[1].user, "compacted(1)");
  // Questions in log order, causal first, over the last compacted text.
  EXPECT_EQ(model.calls[2].system, kAnswerPrompt);
  // Questions are asked over the last compaction's output, "compacted(2)".
  EXPECT_EQ(model.calls[2].user, "Session log:\ncompacted(2)\n\nQuestion: " + std::string(first.causal_question));
  EXPECT_EQ(model.calls[2].max_tokens, 200u);
  EXPECT_EQ(model.calls[2].temperature, 0.0f);
  EXPECT_TRUE(model.calls[3].user.ends_with(first.factual_question));
  EXPECT_TRUE(model.calls[4].user.ends_with(second.causal_question));
  EXPECT_TRUE(model.calls[5].user.ends_with(second.factual_question));

  // Causal: 2 of 2 (one matched in uppercase), so 1.0. Factual: only the second, so 0.5. Text: 3
  // of 4, 0.75. Table: both subjects found, 1.0.
  EXPECT_EQ(*row, (CompactionRow{.depth = 2, .text = 0.75, .causal = 1.0, .factual = 0.5, .table = 1.0}));
  EXPECT_EQ(printed,
            "  [k=2] compaction 1/2 done (12 chars)\n"
            "  [k=2] compaction 2/2 done (12 chars)\n"
            "  [k=2] text=75% causal-Q=100% factual-Q=50% table=100%\n");
}

TEST(BenchCompactionTest, ZeroRoundsGiveZeroRatesNotADivisionByZero) {
  ScriptedModel model;
  std::string printed;
  // Zero rounds plants no episodes, so no questions are asked and no lookups made.
  auto row = measure_compaction_depth({.rounds = 0, .compressions = 1, .seed = 42}, 1, model.fn(),
                                      [&](std::string_view s) { printed += s; });
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(model.calls.size(), 1u);  // the compaction only
  EXPECT_EQ(*row, (CompactionRow{.depth = 1}));
  EXPECT_EQ(printed,
            "  [k=1] compaction 1/1 done (12 chars)\n"
            "  [k=1] text=0% causal-Q=0% factual-Q=0% table=0%\n");
  // Cutting off the length of a rowless report leaves just the one row; a zero gap still prints
  // "+0%".
  EXPECT_EQ(compaction_report("m", 42, 1, {*row}).substr(compaction_report("m", 42, 1, {}).size()),
            "| 1 | 0% | 0% | 0% | 0% | +0% |\n");
}

TEST(BenchCompactionTest, AFailedCallEndsTheDepth) {
  // With depth 1 and two rounds, call 0 is the compaction and call 3 is the second episode's
  // causal question.
  for (std::size_t fail_at : {0u, 3u}) {
    ScriptedModel model;
    model.fail_at = fail_at;
    auto row = measure_compaction_depth({.rounds = 2, .compressions = 1, .seed = 42}, 1, model.fn(), kQuiet);
    ASSERT_FALSE(row.ok());
    EXPECT_EQ(row.error().what(), "LLM API returned status 500 Internal Server Error");
    // fail_at + 1 recorded calls shows nothing further was asked after the failure.
    EXPECT_EQ(model.calls.size(), fail_at + 1);
  }
}

TEST(BenchCompactionTest, Report) {
  const std::vector<CompactionRow> rows = {
      {.depth = 1, .text = 0.5, .causal = 0.5, .factual = 0.5, .table = 1.0},
      {.depth = 2, .text = 1.0, .causal = 1.0, .factual = 1.0, .table = 1.0},
      {.depth = 3, .text = 0.75, .causal = 1.0, .factual = 0.5, .table = 0.5},
  };
  // Gaps: 1.0 - 0.5 = +50%, 1.0 - 1.0 = +0%, 0.5 - 0.75 = -25%.
  EXPECT_EQ(compaction_report("deepseek-chat", 42, 1700000000, rows),
            "# bench-compaction results\n\n"
            "- model: deepseek-chat\n"
            "- temperature: 0.3\n"
            "- seed: 42\n"
            "- timestamp: 1700000000\n"
            "- protocol: each k uses an independent seeded session; gold keywords never enter the compaction context\n"
            "- note: the scenario is reproducible; LLM compression/answers are NOT (model/version dependent)\n\n"
            "| compactions k | text recall | causal-Q recall | factual-Q recall | causal-table recall | gap (table − "
            "text) |\n"
            "|---|---|---|---|---|---|\n"
            "| 1 | 50% | 50% | 50% | 100% | +50% |\n"
            "| 2 | 100% | 100% | 100% | 100% | +0% |\n"
            "| 3 | 75% | 100% | 50% | 50% | -25% |\n");
}

}  // namespace
}  // namespace quorvane::cli::evals
