// One condition of the bench-agent benchmark: every task of the list as a
// multi-step episode in which the model proposes one JSON action per step.
// The action is applied to the trap world or to the run's memory, the
// observation is appended to the task's transcript, and the whole
// transcript is the user message of the next model call.
//
// Conditions: A no memory; B text-search memory (BM25 search, one record
// per task); C memory with forward prediction over the activation graph,
// and the world records each task's first trap or success as a lesson; D
// as C, and every command needs an intervention query since the previous
// executed command. B, C and D each open a fresh in-memory store shared by
// the tasks of that run only, never the user's database.
//
// A run is synchronous: the model calls block the calling thread; nothing
// else touches the run's store. Retry notices go to stderr.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/evals/bench_llm.h"
#include "cli/evals/group_stats.h"
#include "cli/evals/task_list.h"
#include "core/util/error.h"

namespace quorvane::cli::evals {

enum class Condition { kA, kB, kC, kD };

struct AgentRunConfig {
  const TaskList* tasks = nullptr;
  std::uint64_t steps = 15;  // model turns per task
  ChatFn chat;
  float temperature = 0.3f;
};

struct AgentRunResult {
  GroupStats stats;
  std::vector<std::string> transcripts;  // one per task, in task order
};

// Every model call of a run asks for at most this many tokens.
inline constexpr std::uint32_t kAgentMaxTokens = 300;
// Model attempts per step.
inline constexpr int kAgentAttempts = 3;

// The system prompt of a condition: the base prompt, and for B, C and D a
// line feed and the condition's addendum.
std::string agent_system_prompt(Condition condition);

// Runs condition B (`with_memory`) or A. Errors: the store's error when the
// in-memory store cannot be opened or a lesson cannot be stored; model
// failures are retried and counted, never returned.
Result<AgentRunResult> run_agent_group_ab(const AgentRunConfig& config, bool with_memory);

// Runs condition D (`forward_simulation`) or C; the same errors.
Result<AgentRunResult> run_agent_group_cd(const AgentRunConfig& config, bool forward_simulation);

}  // namespace quorvane::cli::evals
