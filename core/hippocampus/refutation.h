// Structural refutation of one causal edge of a built graph: five tests on
// the graph alone (shared context, alternative paths, placebo reachability,
// backdoor paths, temporal order) summed up in a letter grade.
// Read-only on the graph: several edges may be judged at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/hippocampus/graph.h"

namespace quorvane::hippocampus {

enum class RefutationVerdict : std::uint8_t { kPass = 0, kInconclusive = 1, kFail = 2 };

struct RefutationTest {
  std::string name;  // "confounder", "corroboration", "placebo", "backdoor", "temporal"
  std::string detail;
  float score = 0.0f;
  RefutationVerdict verdict = RefutationVerdict::kInconclusive;
};

struct RefutationReport {
  // Always in the order confounder, corroboration, placebo, backdoor, temporal.
  std::array<RefutationTest, 5> tests;
  char grade = 'C';  // 'A', 'B', 'C', 'D' or 'F'
};

// Judges the CSR edge at forward slot `edge` (below graph.edge_count()).
// Deterministic; never fails.
RefutationReport refute_edge(const ActivationGraph& graph, std::uint32_t edge);

// Adds to `count` the simple paths of 1 to `depth` enabled CSR edges from
// `from` to `goal` that avoid slot `avoid`; `path` holds the nodes on the
// current path (the caller puts the start on it). Paths end at the goal.
void count_alternative_paths(const ActivationGraph& graph, std::uint32_t from, std::uint32_t goal, std::uint32_t avoid,
                             std::uint32_t depth, std::vector<std::uint32_t>& path, std::uint64_t& count);

// Whether a path of at most three enabled CSR edges leads from `start` to `goal`.
bool reaches_within_three_hops(const ActivationGraph& graph, std::uint32_t start, std::uint32_t goal);

// 'A' for five passes; with no fail 'B' for four passes, else 'C'; 'D' for
// one fail; 'F' for two or more.
char refutation_grade(const std::array<RefutationTest, 5>& tests);

}  // namespace quorvane::hippocampus
