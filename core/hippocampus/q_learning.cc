/*
 * Applies one Q-learning step to a single node and writes every node's q back to the store.
 * q_update reads only the built CSR arrays, so nodes appended later keep their q; save_q_values
 * walks nodes in index order and hands the rows to write_chunk_q_values in batches of kQSaveBatch.
 */
#include "core/hippocampus/q_learning.h"

#include <cmath>
#include <vector>

#include "core/store/graph_writes.h"

namespace quorvane::hippocampus {

bool q_update(ActivationGraph& graph, std::string_view key, float alpha, float gamma) {
  const auto found = graph.find(key);
  if (!found) return false;
  const std::uint32_t i = *found;
  // An appended node has no CSR row past the built offsets, so it is reported found and left
  // unchanged.
  if (i >= graph.built_node_count()) return true;

  float best = 0.0f;
  const auto row_ptr = graph.row_ptr();
  const auto targets = graph.targets();
  const auto enabled = graph.enabled();
  for (std::uint32_t s = row_ptr[i]; s < row_ptr[i + 1]; ++s) {
    if (enabled[s] != 1) continue;
    const float q = graph.q(targets[s]);
    if (!std::isnan(q) && q > best) best = q;
  }
  const float q = graph.q(i);
  float next = alpha * ((gamma * best + 1.0f) - q) + q;
  if (next < 0.0f) next = 0.0f;
  if (next > 1.0f) next = 1.0f;
  graph.set_q(i, next);
  return true;
}

Status save_q_values(const ActivationGraph& graph, const store::CausalStore& store) {
  // Every key once, by node index; a key given to several build rows names
  // its last node.
  std::vector<store::ChunkQValue> rows;
  rows.reserve(graph.node_count());
  const bool unique_keys = graph.key_count() == graph.node_count();
  for (std::uint32_t v = 0; v < graph.node_count(); ++v) {
    // With repeated keys only the node that find returns is written: two rows keyed k at 3 and 5,
    // with find(k) == 5, write q(5) once.
    if (!unique_keys && graph.find(graph.key(v)) != v) continue;
    rows.emplace_back(graph.key(v), graph.q(v));
  }
  return store::write_chunk_q_values(store, rows, kQSaveBatch);
}

}  // namespace quorvane::hippocampus
