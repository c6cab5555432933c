// The tasks of a bench-agent run: three trap-world families chosen by a
// seeded shuffle, and a list of N tasks cycling through them. The list is
// computed on demand, so its length sizes no allocation. Pure; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/evals/trap_world.h"

namespace quorvane::cli::evals {

// The family table's row indexes 0..5 shuffled by Fisher-Yates with
// SplitMix64 started at `seed` (for i = 5 down to 1, swap i with draw mod
// (i + 1)); the first three are the chosen families.
std::array<std::size_t, 6> shuffled_family_rows(std::uint64_t seed);

struct AgentTask {
  const TrapFamily* family = nullptr;
  std::uint64_t index = 0;  // 0-based task number
};

class TaskList {
 public:
  // `count` tasks over the three families `seed` chooses.
  TaskList(std::uint64_t seed, std::uint64_t count);

  std::uint64_t size() const { return count_; }
  // Task i (i < size()): family number i mod 3 of the chosen three.
  AgentTask at(std::uint64_t i) const { return {chosen_[i % 3], i}; }
  // The names of the families the list uses (at most three, fewer when it
  // has fewer tasks), without repetitions, in byte order.
  std::vector<std::string> family_names() const;

 private:
  std::array<const TrapFamily*, 3> chosen_{};
  std::uint64_t count_ = 0;
};

}  // namespace quorvane::cli::evals
