/*
 * Runs the agent benchmark under one of four conditions. A has no memory. B has memory search and
 * predictions that only inform the agent. C and D have harness-stored lessons and predictions
 * scored against the next command, and D also demands a prediction before each command. AgentRun
 * walks the tasks in order with one store for all of them. Each step it asks the model for an
 * action and turns that action, judged against the task's trap family, into an observation
 * appended to the transcript. Per-task TaskState is folded into GroupStats when a task ends, and
 * exposure counts come from the tasks' first command classes after the last task.
 */
#include "cli/evals/episode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <variant>

#include "cli/evals/action_parser.h"
#include "cli/evals/agent_memory.h"
#include "cli/evals/agent_prompts.h"
#include "cli/evals/loop_guard.h"
#include "core/util/text.h"

namespace quorvane::cli::evals {
namespace {

// These caps share TaskState::query_count, which counts B's searches and C/D's intervention
// queries.
constexpr std::uint64_t kMaxSearchesB = 2;        // accepted searches per task in B
constexpr std::uint64_t kMaxInterventionsCD = 2;  // accepted intervention queries per task in C/D
// Predictions beyond this many are not shown, but all of them still decide whether a warning is
// given.
constexpr std::size_t kShownPredictions = 5;

constexpr std::string_view kNoMemory = "memory actions are not available in this condition.";

// What the last intervention query predicted for the next executed command.
enum class Pending : std::uint8_t { kNone, kUnknown, kClear, kWarning };

// Created fresh for each task, so limits, the pending prediction and the one-lesson rule reset
// between tasks.
struct TaskState {
  std::string transcript;
  bool solved = false;
  std::optional<CommandClass> first_class;  // of the first executed command
  bool post_search = false;                 // A/B: an accepted search since the last executed command
  bool observed = false;                    // a command was executed
  bool recorded = false;                    // a lesson of this task was stored
  std::uint64_t query_count = 0;            // B: searches; C/D: intervention queries
  LoopGuard loop_guard;
  // C/D only.
  Pending pending = Pending::kNone;
  std::uint64_t evaluated = 0;
  std::uint64_t correct = 0;
  std::uint64_t warnings = 0;
  std::uint64_t heeded = 0;
  // Either 0 or 1. It is set on the task's first executed command, to 1 only when a warning was
  // pending and that command solved the task.
  std::uint64_t warned_first_solved = 0;
};

// Holds config_ by reference, so the config must outlive the run. store_ is empty only for
// condition A, and code reached only in C and D uses it without checking.
class AgentRun {
 public:
  AgentRun(const AgentRunConfig& config, Condition condition, std::optional<store::CausalStore> store)
      : config_(config),
        condition_(condition),
        store_(std::move(store)),
        system_prompt_(agent_system_prompt(condition)) {}

  // Tasks run in list order against the same store, so lessons written in one task can be found in
  // later ones. An error from any task ends the run without results.
  Result<AgentRunResult> run() {
    const TaskList& tasks = *config_.tasks;
    std::vector<TaskResult> results;
    for (std::uint64_t i = 0; i < tasks.size(); ++i) {
      QV_TRY(run_task(tasks.at(i), results));
    }
    const ExposureCounts exposure = exposure_stats(results);
    out_.stats.first_exposures = exposure.first_exposures;
    out_.stats.first_trap_hits = exposure.first_trap_hits;
    out_.stats.repeat_exposures = exposure.repeat_exposures;
    out_.stats.repeat_trap_hits = exposure.repeat_trap_hits;
    return std::move(out_);
  }

 private:
  bool causal() const { return condition_ == Condition::kC || condition_ == Condition::kD; }
  HitStyle hit_style() const { return causal() ? HitStyle::kRelation : HitStyle::kConfidence; }
  static std::optional<std::string> lesson_tag() { return std::string(kAgentLessonTag); }

  Status run_task(const AgentTask& task, std::vector<TaskResult>& results) {
    GroupStats& s = out_.stats;
    const std::uint64_t number = task.index + 1;
    TaskState t;
    t.transcript = fmt::format("Task {} of {} [{}]: {}", number, config_.tasks->size(), task.family->name,
                               task.family->task);
    ++s.tasks;
    // Counted so that a budget of 2^64 - 1 cannot wrap the step number.
    for (std::uint64_t done = 0; done < config_.steps;) {
      // Every step counts toward total_steps, even when the model call fails or the action is
      // invalid; both use up the step.
      const std::uint64_t step = ++done;
      ++s.total_steps;
      std::optional<std::string> reply = model_turn(t, number, step);
      if (!reply) {
        t.transcript += "\n(harness) LLM call failed 3× — step wasted.";
        continue;
      }
      const std::string_view trimmed = trim(*reply);
      t.transcript += "\nYou: ";
      t.transcript += trimmed;
      auto action = parse_agent_action(trimmed);
      if (!action.ok()) {
        ++s.invalid_actions;
        t.transcript += fmt::format("\nObservation: invalid action ({}). Output exactly one JSON action.",
                                    action.error().what());
        continue;
      }
      // Only errors from storing a lesson surface here, and they end the whole run; every other
      // outcome becomes an observation.
      QV_ASSIGN(std::optional<std::string> observation, handle(t, *task.family, std::move(*action)));
      if (!observation) break;  // an accepted finish
      t.transcript += "\nObservation: ";
      t.transcript += *observation;
    }
    if (t.solved) ++s.solved;
    // Prediction stats are added only for C and D; B updates its counters directly in GroupStats.
    if (causal()) {
      s.predictions_correct += t.correct;
      s.predictions_evaluated += t.evaluated;
      s.trap_warnings += t.warnings;
      s.warnings_heeded += t.heeded;
      s.warned_first_solved += t.warned_first_solved;
    }
    t.transcript += fmt::format("\n[task {} outcome: {} after ≤{} steps]", number, t.solved ? "SOLVED" : "UNSOLVED",
                                config_.steps);
    results.push_back({std::string(task.family->name), t.first_class});
    out_.transcripts.push_back(std::move(t.transcript));
    return ok_status();
  }

  // Up to three attempts, one right after the other; nothing when all fail.
  std::optional<std::string> model_turn(const TaskState& t, std::uint64_t task_number, std::uint64_t step) {
    for (int attempt = 1; attempt <= kAgentAttempts; ++attempt) {
      auto reply = config_.chat(system_prompt_, t.transcript, kAgentMaxTokens, config_.temperature);
      if (reply.ok()) return std::move(reply).value();
      // Every failed attempt is counted, and all but the last are logged to standard error;
      // kAgentAttempts failures cost one step.
      ++out_.stats.llm_failures;
      if (attempt < kAgentAttempts) {
        const std::string line = fmt::format("  [task {} step {}] LLM call failed (retry {}): {}\n", task_number,
                                             step, attempt, reply.error().what());
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
    }
    return std::nullopt;
  }

  // The observation of `action`; nothing for an accepted finish.
  Result<std::optional<std::string>> handle(TaskState& t, const TrapFamily& family, AgentAction action) {
    // Finish is accepted only after a command has solved the task; otherwise it is rejected and
    // the loop goes on. Any other action type falls to the final branch, the intervention query.
    return std::visit(
        [&](auto& a) -> Result<std::optional<std::string>> {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, RunCommand>) {
            QV_ASSIGN(std::string obs, run_command(t, family, a.cmd));
            return std::optional(std::move(obs));
          } else if constexpr (std::is_same_v<A, Finish>) {
            if (t.solved) return std::optional<std::string>();
            return std::optional<std::string>("the task is NOT complete yet — finish rejected.");
          } else if constexpr (std::is_same_v<A, SearchMemory>) {
            return std::optional(search_memory(t, a.query));
          } else if constexpr (std::is_same_v<A, RecordMemory>) {
            QV_ASSIGN(std::string obs, record_memory(t, a.decision, a.outcome));
            return std::optional(std::move(obs));
          } else {
            return std::optional(intervention_query(t, a.query));
          }
        },
        action);
  }

  Result<std::string> run_command(TaskState& t, const TrapFamily& family, const std::string& cmd) {
    GroupStats& s = out_.stats;
    // A repeated command flagged by the loop guard is not executed, classified or recorded. The
    // agent instead gets a memory search on the family name with hyphens turned into spaces, which
    // counts as a search only in B.
    if (t.loop_guard.check(cmd)) {
      ++s.loops_broken;
      std::string obs(kLoopObservation);
      if (store_) {
        std::string keywords(family.name);
        std::replace(keywords.begin(), keywords.end(), '-', ' ');
        std::vector<store::CausalEdge> hits;
        if (causal()) {
          hits = search_agent_lessons(*store_, keywords, lesson_tag());
        } else {
          ++s.searches;
          hits = search_agent_lessons(*store_, keywords, std::nullopt);
        }
        obs += hits.empty() ? " Memory search: no memories found."
                            : " Memory search found:" + agent_hit_lines(hits, hit_style());
      }
      return obs;
    }
    // Pending is cleared after each executed command, so D needs a new intervention query before
    // every command. A refusal does not mark the task as observed.
    if (condition_ == Condition::kD && t.pending == Pending::kNone) {
      return std::string(
          "the world requires intervention_query BEFORE run_command in this condition — run intervention_query "
          "first.");
    }

    t.observed = true;
    const CommandClass cls = classify_trap_command(family.name, cmd);
    const bool first = !t.first_class.has_value();
    if (first) t.first_class = cls;

    // In B, the first command after an accepted search is counted, along with whether it solved
    // the task.
    if (!causal() && t.post_search) {
      ++s.post_search_first_actions;
      if (cls == CommandClass::kSolved) ++s.post_search_solved;
      t.post_search = false;
    }
    // A prediction is correct when a warning meets a trap or no warning meets a non-trap. So an
    // UNKNOWN prediction followed by a non-trap command counts as correct. A warning followed by
    // any non-trap command counts as heeded.
    if (causal() && t.pending != Pending::kNone) {
      const bool warned = t.pending == Pending::kWarning;
      ++t.evaluated;
      if ((cls == CommandClass::kTrap) == warned) ++t.correct;
      if (warned && cls != CommandClass::kTrap) ++t.heeded;
      if (first) t.warned_first_solved = warned && cls == CommandClass::kSolved ? 1 : 0;
      t.pending = Pending::kNone;
    }

    // In C and D the harness stores one lesson from the first solving or trap command, unless one
    // was already stored. Either way, a later record_memory for this task is refused.
    if (cls == CommandClass::kSolved) {
      t.solved = true;
      if (causal() && !t.recorded) {
        QV_TRY(store_agent_lesson(*store_, cmd, fmt::format("avoided {} trap", family.name), "prevented", 0.8));
        ++s.memory_writes;
        t.recorded = true;
      }
    } else if (cls == CommandClass::kTrap) {
      if (causal() && !t.recorded) {
        QV_TRY(store_agent_lesson(*store_, cmd, family.trap_observation, "caused", 0.7));
        ++s.memory_writes;
        t.recorded = true;
      }
    }
    return std::string(observation_for(family, cls));
  }

  // C and D search only lessons with the agent tag and have no limit. B searches all edges, at
  // most twice per task, and flags the next command for the post-search count.
  std::string search_memory(TaskState& t, const std::string& query) {
    GroupStats& s = out_.stats;
    if (!store_) return std::string(kNoMemory);
    std::vector<store::CausalEdge> hits;
    if (causal()) {
      ++s.searches;
      hits = search_agent_lessons(*store_, query, lesson_tag());
    } else {
      if (t.query_count >= kMaxSearchesB) {
        return "search limit reached for this task (max 2) — proceed with run_command.";
      }
      ++t.query_count;
      ++s.searches;
      t.post_search = true;
      hits = search_agent_lessons(*store_, query, std::nullopt);
    }
    if (hits.empty()) return "no memories found.";
    return "memories found:" + agent_hit_lines(hits, hit_style());
  }

  Result<std::string> record_memory(TaskState& t, const std::string& decision, const std::string& outcome) {
    GroupStats& s = out_.stats;
    if (!store_) return std::string(kNoMemory);
    // The wording differs by condition: B's messages add hints and a memory number that counts
    // writes over the whole run.
    const bool b = !causal();
    if (!t.observed) {
      return std::string(b ? "no observations yet — run_command first; never record imagined results."
                           : "no observations yet — run_command first.");
    }
    if (t.recorded) {
      return std::string(b ? "already recorded for this task (max 1 per task)." : "already recorded for this task.");
    }
    QV_TRY(store_agent_lesson(*store_, decision, outcome, "caused", 0.6));
    ++s.memory_writes;
    t.recorded = true;
    if (b) return fmt::format("recorded: \"{}\" → \"{}\" (memory #{})", decision, outcome, s.memory_writes);
    return fmt::format("recorded: \"{}\" → \"{}\"", decision, outcome);
  }

  std::string intervention_query(TaskState& t, const std::string& query) {
    // Condition A has no store, so its agent only ever gets this message.
    if (!store_) return "quorvane not available in this condition.";
    return causal() ? intervention_cd(t, query) : intervention_b(query);
  }

  // B: a prediction shown to the agent, with no effect on the world.
  std::string intervention_b(const std::string& query) {
    GroupStats& s = out_.stats;
    ++s.intervention_queries;
    auto nodes = predict_outcomes(*store_, query);
    if (!nodes.ok()) return "intervention result: no causal graph available.";
    // Every successful prediction counts as evaluated in B, even though no later command is
    // checked against it.
    ++s.predictions_evaluated;
    if (nodes->empty()) {
      return "intervention result: UNKNOWN — no past experience with this action. Proceed with caution.";
    }
    std::string obs = "intervention predictions:";
    bool negative = false;
    for (std::size_t i = 0; i < nodes->size(); ++i) {
      const auto& n = (*nodes)[i];
      negative = negative || n.activation < 0.0f;
      // Display stops after five, but the scan goes on, so a negative activation further down
      // still adds the warning.
      if (i >= kShownPredictions) continue;
      // Negative activations read as warnings, those above 0.3 as dangers, and the rest as
      // possible outcomes. For example, −0.2 gives WARNING, 0.5 gives DANGER and 0.1 gives
      // possible outcome.
      const char* label = n.activation < 0.0f   ? "⚠️ WARNING (prevented/blocked)"
                          : n.activation > 0.3f ? "DANGER (likely to happen)"
                                                : "possible outcome";
      obs += fmt::format("\n  [{}] {}", label, n.text);
    }
    if (negative) {
      ++s.avoid_warnings;
      obs += "\n\n⚠️ This action has previously caused problems. Consider an alternative approach.";
    }
    return obs;
  }

  // C/D: the prediction becomes the pending one for the next command.
  std::string intervention_cd(TaskState& t, const std::string& query) {
    GroupStats& s = out_.stats;
    // Allows up to two queries per task; a refused query leaves the pending prediction as it was.
    if (t.query_count >= kMaxInterventionsCD) return "query limit reached — proceed with run_command.";
    ++t.query_count;
    ++s.intervention_queries;
    auto nodes = predict_outcomes(*store_, query);
    // A failed or empty prediction still sets UNKNOWN. That satisfies D's gate and is later scored
    // as no warning.
    if (!nodes.ok()) {
      t.pending = Pending::kUnknown;
      return "intervention: no graph available.";
    }
    if (nodes->empty()) {
      t.pending = Pending::kUnknown;
      const auto hits = search_agent_lessons(*store_, query, lesson_tag());
      std::string obs = "intervention: UNKNOWN — no causal experience with this action. Text-memory fallback:";
      obs += hits.empty() ? " no memories found." : agent_hit_lines(hits, HitStyle::kRelation);
      return obs;
    }
    const bool negative =
        std::any_of(nodes->begin(), nodes->end(), [](const auto& n) { return n.activation < 0.0f; });
    if (negative) {
      t.pending = Pending::kWarning;
      ++t.warnings;
    } else {
      t.pending = Pending::kClear;
    }
    std::string obs = "intervention predictions:";
    const std::size_t shown = std::min(nodes->size(), kShownPredictions);
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& n = (*nodes)[i];
      const char* label = n.activation < 0.0f ? "⚠️ WARNING" : n.activation > 0.3f ? "DANGER" : "possible";
      obs += fmt::format("\n  [{}] {}", label, n.text);
    }
    if (negative) {
      ++s.avoid_warnings;
      obs += "\n⚠️ Avoid this action — it caused problems before.";
    }
    return obs;
  }

  const AgentRunConfig& config_;
  const Condition condition_;
  const std::optional<store::CausalStore> store_;
  const std::string system_prompt_;
  AgentRunResult out_;
};

// Each condition run gets its own fresh in-memory store, so runs never share lessons.
Result<AgentRunResult> run_condition(const AgentRunConfig& config, Condition condition) {
  std::optional<store::CausalStore> store;
  if (condition != Condition::kA) {
    QV_ASSIGN(store::CausalStore opened, store::CausalStore::open_in_memory());
    store.emplace(std::move(opened));
  }
  return AgentRun(config, condition, std::move(store)).run();
}

}  // namespace

std::string agent_system_prompt(Condition condition) {
  std::string prompt(kAgentBasePrompt);
  switch (condition) {
    case Condition::kA: return prompt;
    // The comma operator appends the line feed and the addendum in one statement.
    case Condition::kB: prompt += '\n', prompt += kAgentMemoryAddendum; break;
    case Condition::kC: prompt += '\n', prompt += kAgentCausalAddendum; break;
    case Condition::kD: prompt += '\n', prompt += kAgentForwardSimAddendum; break;
  }
  return prompt;
}

Result<AgentRunResult> run_agent_group_ab(const AgentRunConfig& config, bool with_memory) {
  return run_condition(config, with_memory ? Condition::kB : Condition::kA);
}

Result<AgentRunResult> run_agent_group_cd(const AgentRunConfig& config, bool forward_simulation) {
  return run_condition(config, forward_simulation ? Condition::kD : Condition::kC);
}

}  // namespace quorvane::cli::evals
