// Offline Q-value learning over a graph the caller loaded for itself, and
// the write-back of the learned values to chunks.q_value.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/hippocampus/graph.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::hippocampus {

// One temporal-difference step for the node keyed `key`, with reward 1:
// q <- q + alpha x ((gamma x B + 1) - q), clamped to [0, 1], where B is the
// highest q among the targets of the node's enabled CSR edges (0 when none;
// NaN values ignored). Returns false when no node has the key; true
// otherwise, leaving nodes added after the build unchanged. Needs exclusive
// access to the graph.
bool q_update(ActivationGraph& graph, std::string_view key, float alpha, float gamma);

// Writes the q of every node key, in node order, to chunks.q_value (keys
// that are not chunk ids match no row). Rows are written in batches, each in one transaction;
// when a batch fails it is written again row by row, so the outcome is that
// of one statement per row: the first failing row ends the write with its
// error and the rows before it stay written. Returns success or that error.
Status save_q_values(const ActivationGraph& graph, const store::CausalStore& store);

// Rows per write transaction of save_q_values.
inline constexpr std::size_t kQSaveBatch = 512;

}  // namespace quorvane::hippocampus
