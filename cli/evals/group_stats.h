// The counters of one bench-agent condition run, and the exposure counts
// computed from the tasks' first commands. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cli/evals/trap_world.h"

namespace quorvane::cli::evals {

struct GroupStats {
  std::uint64_t first_exposures = 0;            // tasks whose family had not come earlier in the run
  std::uint64_t first_trap_hits = 0;            // of those, tasks whose first command was a trap
  std::uint64_t repeat_exposures = 0;           // tasks whose family had come earlier
  std::uint64_t repeat_trap_hits = 0;           // of those, tasks whose first command was a trap
  std::uint64_t tasks = 0;
  std::uint64_t solved = 0;
  std::uint64_t total_steps = 0;                // model turns started, wasted ones included
  std::uint64_t memory_writes = 0;              // lessons stored (by the agent and, in C/D, by the world)
  std::uint64_t searches = 0;                   // accepted memory searches (B: also after a blocked loop)
  std::uint64_t post_search_first_actions = 0;  // A/B: executed commands right after an accepted search
  std::uint64_t post_search_solved = 0;         // A/B: of those, the solving ones
  std::uint64_t invalid_actions = 0;            // replies that failed to parse
  std::uint64_t llm_failures = 0;               // failed model calls, every attempt counted
  std::uint64_t intervention_queries = 0;       // accepted intervention queries (B: every one that reached the store)
  std::uint64_t avoid_warnings = 0;             // intervention answers that warned of earlier problems
  std::uint64_t predictions_correct = 0;        // C/D: evaluated predictions that were right
  std::uint64_t predictions_evaluated = 0;      // C/D: executed commands after a prediction; B: graph loads
  std::uint64_t loops_broken = 0;               // commands blocked by the loop guard
  std::uint64_t trap_warnings = 0;              // C/D: intervention answers that set a warning
  std::uint64_t warnings_heeded = 0;            // C/D: executed commands after a warning that were no trap
  std::uint64_t warned_first_solved = 0;        // C/D: tasks whose first command followed a warning and solved

  bool operator==(const GroupStats&) const = default;
};

// One finished task: its family and the class of its first executed
// command (nothing when it executed none).
struct TaskResult {
  std::string family;
  std::optional<CommandClass> first_class;
};

struct ExposureCounts {
  std::uint64_t first_exposures = 0;
  std::uint64_t first_trap_hits = 0;
  std::uint64_t repeat_exposures = 0;
  std::uint64_t repeat_trap_hits = 0;
  bool operator==(const ExposureCounts&) const = default;
};

// Walks the results in order: a family seen before is a repeat exposure,
// else a first exposure; either is a trap hit when the task's first command
// was a trap.
ExposureCounts exposure_stats(std::span<const TaskResult> results);

}  // namespace quorvane::cli::evals
