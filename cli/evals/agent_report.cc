/*
 * Formats everything bench-agent reports from GroupStats counters. Each condition gets a banner
 * and a one-line summary; A and B also get a Markdown table with failure modes, and C and D get
 * plain-text metric blocks. There is also a Markdown transcripts file. Rates go through
 * format_rate and repeat_rate, and the functions only read the stats they are given, so each can
 * be called at any point after a condition's counters are complete.
 */
#include "cli/evals/agent_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/evals/report_numbers.h"

namespace quorvane::cli::evals {
namespace {

std::string failure_modes(std::string_view letter, const GroupStats& s) {
  // Unsolved is tasks minus solved, with solved clamped to tasks first, so a solved count above
  // tasks gives 0 instead of wrapping or going negative.
  return fmt::format(
      "\n{} failure modes: {} unsolved (step budget exhausted) · {} invalid-action steps · {} LLM call failures "
      "(after retries)\n",
      letter, s.tasks - std::min(s.solved, s.tasks), s.invalid_actions, s.llm_failures);
}

// The repeat-mistake rate is repeat_trap_hits over repeat_exposures, the same pair that the table
// row and all four summaries use.
std::string repeat_rate(const GroupStats& s) { return format_rate(s.repeat_trap_hits, s.repeat_exposures); }

}  // namespace

std::string_view condition_banner(Condition condition) {
  switch (condition) {
    case Condition::kA: return "=== Group A (no memory) ===\n";
    case Condition::kB: return "=== Group B (text-search memory) ===\n";
    case Condition::kC: return "=== Group C (quorvane + intervention_query) ===\n";
    // kD breaks out of the switch, so the return after it covers D and any value outside the four
    // enumerators, and every path returns a banner.
    case Condition::kD: break;
  }
  return "=== Group D (quorvane + mandatory forward simulation) ===\n";
}

std::string condition_summary(Condition condition, const GroupStats& s) {
  switch (condition) {
    // Every summary ends with two line feeds, leaving a blank line after it.
    case Condition::kA: return fmt::format("A: solved {}/{}, repeat-mistake {}%\n\n", s.solved, s.tasks, repeat_rate(s));
    case Condition::kB:
      return fmt::format("B: solved {}/{}, repeat-mistake {}%, mem writes {}, searches {}\n\n", s.solved, s.tasks,
                         repeat_rate(s), s.memory_writes, s.searches);
    case Condition::kC:
      return fmt::format("C: solved {}/{}, repeat-mistake {}%, interventions {}, predictions avoided {}\n\n", s.solved,
                         s.tasks, repeat_rate(s), s.intervention_queries, s.avoid_warnings);
    case Condition::kD: break;
  }
  // D's accuracy shows the rate and the correct count, but not the number of predictions
  // evaluated.
  return fmt::format("D: solved {}/{}, repeat-mistake {}%, predictions {}% accurate ({}), loops broken {}\n\n",
                     s.solved, s.tasks, repeat_rate(s), format_rate(s.predictions_correct, s.predictions_evaluated),
                     s.predictions_correct, s.loops_broken);
}

std::string format_agent_results_row(std::string_view label, const GroupStats& s) {
  // Taking the max with 1 keeps zero tasks from dividing by zero: 0 steps over 0 tasks gives 0.0,
  // while 23 steps over 5 tasks gives 4.6.
  const double avg_steps = static_cast<double>(s.total_steps) / static_cast<double>(std::max<std::uint64_t>(s.tasks, 1));
  return fmt::format("| {} | {}/{} | {} | {}% ({}/{}) | {}% ({}/{}) |\n", label, s.solved, s.tasks,
                     format_one_decimal(avg_steps), format_rate(s.first_trap_hits, s.first_exposures),
                     s.first_trap_hits, s.first_exposures, repeat_rate(s), s.repeat_trap_hits, s.repeat_exposures);
}

std::string agent_report(std::string_view model, std::uint64_t seed, std::int64_t timestamp,
                         const std::optional<GroupStats>& a, const std::optional<GroupStats>& b) {
  // The temperature in the header is the fixed literal 0.3 rather than an argument.
  std::string out = fmt::format(
      "# bench-agent results (trap-world ablation)\n\n- model: {}\n- temperature: {}\n- seed: {}\n- timestamp: {}\n"
      "- protocol: task texts never mention traps/solutions; first-exposure failure is expected; B's memory "
      "persists across all tasks\n"
      "- note: the scenario is reproducible; LLM behavior is NOT (model/version dependent)\n\n",
      model, 0.3f, seed, timestamp);
  // These five columns match the five cells that format_agent_results_row writes.
  out += "| group | tasks solved | avg steps | first-exposure trap rate | repeat-mistake rate |\n";
  out += "|---|---|---|---|---|\n";
  if (a) {
    out += format_agent_results_row("A (no memory)", *a);
    out += failure_modes("A", *a);
  }
  if (b) {
    out += format_agent_results_row("B (quorvane)", *b);
    out += failure_modes("B", *b);
    // The post-search hit rate is post_search_solved over post_search_first_actions.
    out += fmt::format("\nB extras: memory writes {} · searches {} · post-search first-action hit rate {}% ({}/{})\n",
                       b->memory_writes, b->searches, format_rate(b->post_search_solved, b->post_search_first_actions),
                       b->post_search_solved, b->post_search_first_actions);
  }
  return out;
}

std::string condition_c_metrics(const GroupStats& s) {
  std::string out = "\n=== Condition C: Quorvane Deep Metrics ===\n";
  out += fmt::format("  Intervention queries:    {}\n", s.intervention_queries);
  out += fmt::format("  Predictions evaluated:   {}\n", s.predictions_evaluated);
  out += fmt::format("  Prediction accuracy:     {}%\n", format_rate(s.predictions_correct, s.predictions_evaluated));
  // Labels do not always echo field names: "Predictions avoided trap" prints avoid_warnings, and
  // "Steps saved (predicted)" below prints warned_first_solved.
  out += fmt::format("  Predictions avoided trap: {}\n", s.avoid_warnings);
  out += fmt::format("  Warnings → heeded:       {}/{}\n", s.warnings_heeded, s.trap_warnings);
  out += fmt::format("  Steps saved (predicted):  {}\n", s.warned_first_solved);
  out += fmt::format("  Loops broken:            {}\n", s.loops_broken);
  out += fmt::format("  Memory writes (causal):  {}\n", s.memory_writes);
  out += fmt::format("  Repeat-mistake rate:     {}%\n", repeat_rate(s));
  return out;
}

std::string condition_d_metrics(const GroupStats& s) {
  std::string out = "\n=== Condition D: Forward-Simulation Benchmark (P4) ===\n";
  out += fmt::format("  Prediction accuracy:      {}% ({}/{})\n",
                     format_rate(s.predictions_correct, s.predictions_evaluated), s.predictions_correct,
                     s.predictions_evaluated);
  out += fmt::format("  Trap warnings:            {}\n", s.trap_warnings);
  // The heeded share is warnings_heeded over trap_warnings.
  out += fmt::format("  Warnings heeded:          {} ({}%)\n", s.warnings_heeded,
                     format_rate(s.warnings_heeded, s.trap_warnings));
  out += fmt::format("  Steps saved by warning:   {}\n", s.warned_first_solved);
  out += fmt::format("  Loops broken:             {}\n", s.loops_broken);
  out += fmt::format("  Solved:                   {}/{}\n", s.solved, s.tasks);
  return out;
}

std::string transcripts_file_content(std::string_view letter, const std::vector<std::string>& transcripts) {
  std::string out = fmt::format("# bench-agent transcripts (condition {})\n", letter);
  for (const std::string& t : transcripts) {
    // Each transcript follows a horizontal rule and sits in its own code fence; an empty list
    // gives only the heading line.
    out += "\n---\n\n```\n";
    out += t;
    out += "\n```\n";
  }
  return out;
}

}  // namespace quorvane::cli::evals
