/*
 * Picks three of the six trap families from a seed, using a Fisher-Yates shuffle of row indexes.
 * Tasks cycle through the chosen three, and the list can report which families it uses.
 */
#include "cli/evals/task_list.h"

#include <algorithm>
#include <utility>

#include "cli/evals/split_mix64.h"

namespace quorvane::cli::evals {

std::array<std::size_t, 6> shuffled_family_rows(std::uint64_t seed) {
  std::array<std::size_t, 6> rows = {0, 1, 2, 3, 4, 5};
  SplitMix64 rng(seed);
  // i is unsigned, so the loop stops at 1. A test of i >= 0 would never be false.
  for (std::size_t i = rows.size() - 1; i >= 1; --i) {
    const auto j = static_cast<std::size_t>(rng.next() % (i + 1));
    std::swap(rows[i], rows[j]);
  }
  return rows;
}

TaskList::TaskList(std::uint64_t seed, std::uint64_t count) : count_(count) {
  const auto rows = shuffled_family_rows(seed);
  const auto families = trap_families();
  for (std::size_t k = 0; k < chosen_.size(); ++k) chosen_[k] = &families[rows[k]];
}

std::vector<std::string> TaskList::family_names() const {
  std::vector<std::string> names;
  // A list with fewer than three tasks uses only its first count families; for example, a count of
  // 2 gives two names.
  const std::uint64_t used = std::min<std::uint64_t>(count_, chosen_.size());
  for (std::uint64_t k = 0; k < used; ++k) names.emplace_back(chosen_[k]->name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace quorvane::cli::evals
