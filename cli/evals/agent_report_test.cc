/*
 * Pins the exact text of the bench-agent report pieces and the option parser. The pieces are the
 * per-group table rows, the condition summaries and banner, the C and D metrics blocks, the
 * transcript file and the parse errors. Most checks feed one hand-filled GroupStats. A default
 * GroupStats checks that zero counts print as 0 rather than dividing by zero. Each error case
 * pairs an argument list with its full expected message, so message wording changes show up here.
 */
#include "cli/evals/agent_report.h"

#include <gtest/gtest.h>

#include "cli/evals/bench_agent.h"

namespace quorvane::cli::evals {
namespace {

// Counts with uneven ratios, so rounding is visible: 41 steps over 8 tasks print as 5.1, 2/3
// first-exposure hits as 67%, 5/8 predictions as 62% and 1/8 post-search hits as 12%.
GroupStats sample() {
  GroupStats s;
  s.first_exposures = 3;
  s.first_trap_hits = 2;
  s.repeat_exposures = 5;
  s.repeat_trap_hits = 1;
  s.tasks = 8;
  s.solved = 6;
  s.total_steps = 41;
  s.memory_writes = 4;
  s.searches = 9;
  s.post_search_first_actions = 8;
  s.post_search_solved = 1;
  s.invalid_actions = 2;
  s.llm_failures = 3;
  s.intervention_queries = 7;
  s.avoid_warnings = 2;
  s.predictions_correct = 5;
  s.predictions_evaluated = 8;
  s.loops_broken = 1;
  s.trap_warnings = 3;
  s.warnings_heeded = 2;
  s.warned_first_solved = 1;
  return s;
}

TEST(AgentReportTest, RowsAndSummaries) {
  const GroupStats s = sample();
  // Row columns: solved/tasks, average steps to one decimal (41/8 = 5.125 gives 5.1),
  // first-exposure rate with its counts, repeat rate with its counts (1/5 = 20%).
  EXPECT_EQ(format_agent_results_row("A (no memory)", s), "| A (no memory) | 6/8 | 5.1 | 67% (2/3) | 20% (1/5) |\n");
  // Zero tasks and zero exposures print 0.0 and 0% (0/0); the formatter must guard each
  // denominator.
  EXPECT_EQ(format_agent_results_row("B (quorvane)", GroupStats{}), "| B (quorvane) | 0/0 | 0.0 | 0% (0/0) | 0% (0/0) |\n");
  // Every summary starts with solved and repeat-mistake rate; B, C and D then append their own
  // counters, with a blank line after each.
  EXPECT_EQ(condition_summary(Condition::kA, s), "A: solved 6/8, repeat-mistake 20%\n\n");
  EXPECT_EQ(condition_summary(Condition::kB, s), "B: solved 6/8, repeat-mistake 20%, mem writes 4, searches 9\n\n");
  // C's "predictions avoided" reads avoid_warnings (2), not predictions_correct.
  EXPECT_EQ(condition_summary(Condition::kC, s),
            "C: solved 6/8, repeat-mistake 20%, interventions 7, predictions avoided 2\n\n");
  EXPECT_EQ(condition_summary(Condition::kD, s),
            "D: solved 6/8, repeat-mistake 20%, predictions 62% accurate (5), loops broken 1\n\n");  // 62.5 -> 62
  EXPECT_EQ(condition_banner(Condition::kD), "=== Group D (quorvane + mandatory forward simulation) ===\n");
}

TEST(AgentReportTest, ReportHoldsAAndBOnly) {
  const GroupStats s = sample();
  // The header and the empty table head; the report shows only groups A and B, whatever else ran.
  const std::string head =
      "# bench-agent results (trap-world ablation)\n\n- model: m1\n- temperature: 0.3\n- seed: 42\n- timestamp: 99\n"
      "- protocol: task texts never mention traps/solutions; first-exposure failure is expected; B's memory persists "
      "across all tasks\n"
      "- note: the scenario is reproducible; LLM behavior is NOT (model/version dependent)\n\n"
      "| group | tasks solved | avg steps | first-exposure trap rate | repeat-mistake rate |\n|---|---|---|---|---|\n";
  // With neither A nor B present, the report is the header alone, with no rows and no failure
  // lines.
  EXPECT_EQ(agent_report("m1", 42, 99, std::nullopt, std::nullopt), head);
  // Each present group adds its row, then a failure-modes line: 2 unsolved is tasks minus solved
  // (8 - 6). Only B gets the extras line, where 1 post-search solve over 8 first actions prints
  // 12%.
  EXPECT_EQ(agent_report("m1", 42, 99, s, s),
            head +
                "| A (no memory) | 6/8 | 5.1 | 67% (2/3) | 20% (1/5) |\n"
                "\nA failure modes: 2 unsolved (step budget exhausted) · 2 invalid-action steps · 3 LLM call failures "
                "(after retries)\n"
                "| B (quorvane) | 6/8 | 5.1 | 67% (2/3) | 20% (1/5) |\n"
                "\nB failure modes: 2 unsolved (step budget exhausted) · 2 invalid-action steps · 3 LLM call failures "
                "(after retries)\n"
                "\nB extras: memory writes 4 · searches 9 · post-search first-action hit rate 12% (1/8)\n");
}

TEST(AgentReportTest, MetricsBlocks) {
  const GroupStats s = sample();
  // "Warnings → heeded" is warnings_heeded over trap_warnings (2/3); accuracy is 5 correct of 8
  // evaluated, 62%.
  EXPECT_EQ(condition_c_metrics(s),
            "\n=== Condition C: Quorvane Deep Metrics ===\n"
            "  Intervention queries:    7\n"
            "  Predictions evaluated:   8\n"
            "  Prediction accuracy:     62%\n"
            "  Predictions avoided trap: 2\n"
            "  Warnings → heeded:       2/3\n"
            "  Steps saved (predicted):  1\n"
            "  Loops broken:            1\n"
            "  Memory writes (causal):  4\n"
            "  Repeat-mistake rate:     20%\n");
  // An empty D block shows 0% (0/0) and 0 (0%) for heeded warnings, so every ratio in it is
  // guarded.
  EXPECT_EQ(condition_d_metrics(GroupStats{}),
            "\n=== Condition D: Forward-Simulation Benchmark (P4) ===\n"
            "  Prediction accuracy:      0% (0/0)\n"
            "  Trap warnings:            0\n"
            "  Warnings heeded:          0 (0%)\n"
            "  Steps saved by warning:   0\n"
            "  Loops broken:             0\n"
            "  Solved:                   0/0\n");
}

TEST(AgentReportTest, TranscriptsFile) {
  // No transcripts gives the heading line only, without any separator.
  EXPECT_EQ(transcripts_file_content("c", {}), "# bench-agent transcripts (condition c)\n");
  // Each transcript follows a blank line, a "---" rule and a fenced block; embedded newlines are
  // kept as they are.
  EXPECT_EQ(transcripts_file_content("a", {"one\ntwo", "three"}),
            "# bench-agent transcripts (condition a)\n\n---\n\n```\none\ntwo\n```\n\n---\n\n```\nthree\n```\n");
}

TEST(BenchAgentArgsTest, OptionsAndErrors) {
  // No arguments gives the defaults, and "both" selects A and B.
  auto o = parse_bench_agent_args({});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->tasks, 8u);
  EXPECT_EQ(o->seed, 42u);
  EXPECT_EQ(o->steps, 15u);
  EXPECT_EQ(o->condition, "both");
  EXPECT_EQ(o->conditions, (std::vector{Condition::kA, Condition::kB}));
  // A leading "+" is accepted for the seed, and the second --tasks overrides the first, leaving 2.
  o = parse_bench_agent_args({"--seed", "+7", "--tasks", "3", "--condition", "abcd", "--tasks", "2"});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->seed, 7u);
  EXPECT_EQ(o->tasks, 2u);
  EXPECT_EQ(o->conditions, (std::vector{Condition::kA, Condition::kB, Condition::kC, Condition::kD}));
  EXPECT_EQ(parse_bench_agent_args({"--condition", "abc"})->conditions,
            (std::vector{Condition::kA, Condition::kB, Condition::kC}));
  EXPECT_EQ(parse_bench_agent_args({"--condition", "d"})->conditions, std::vector{Condition::kD});

  // Only the unknown-flag error carries this usage text; missing-value and parse errors do not.
  const std::string usage = "\nUsage: quorvane bench-agent [--tasks N] [--seed S] [--steps N] [--condition both|a|b]";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The --rounds case fails after --tasks 1 parsed, so earlier valid pairs do not prevent the
  // error. Condition names are case-sensitive, and "ab" is not a listed combination.
  for (const Case& c : {
           Case{{"extra"}, "unknown flag: extra" + usage},
           Case{{"--tasks", "1", "--rounds", "2"}, "unknown flag: --rounds" + usage},
           Case{{"--steps"}, "missing value for --steps"},
           Case{{"--condition"}, "missing value for --condition"},
           Case{{"--seed", "-1"}, "invalid digit found in string"},
           Case{{"--tasks", ""}, "cannot parse integer from empty string"},
           Case{{"--tasks", "99999999999999999999"}, "number too large to fit in target type"},
           Case{{"--condition", "B"}, "--condition must be both|a|b|c|d|abc|abcd, got: B"},
           Case{{"--condition", "ab"}, "--condition must be both|a|b|c|d|abc|abcd, got: ab"},
       }) {
    auto r = parse_bench_agent_args(c.args);
    // Streams the expected message, so a case that unexpectedly parses names itself in the
    // failure.
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().what(), c.error);
  }
}

}  // namespace
}  // namespace quorvane::cli::evals
