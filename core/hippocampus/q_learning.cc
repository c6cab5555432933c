#include "core/hippocampus/q_learning.h"

#include <cmath>
#include <utility>
#include <vector>

namespace quorvane::hippocampus {

bool q_update(ActivationGraph& graph, std::string_view key, float alpha, float gamma) {
  const auto found = graph.find(key);
  if (!found) return false;
  const std::uint32_t i = *found;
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

namespace {

using store::Connection;
using store::Statement;

constexpr std::string_view kUpdateSql = "UPDATE chunks SET q_value = ?1 WHERE id = ?2";

Status write_one(Statement& st, std::string_view key, float q) {
  st.bind(1, static_cast<double>(q)).bind(2, key);
  Status s = st.run();
  st.reset();
  return s;
}

// One batch in one transaction; false when anything failed (and nothing of
// the batch was kept).
bool write_batch(Connection& conn, Statement& st, std::span<const std::pair<std::string_view, float>> batch) {
  auto tx = store::Transaction::begin(conn, /*immediate=*/true);
  if (!tx.ok()) return false;
  for (const auto& [key, q] : batch) {
    if (!write_one(st, key, q).ok()) return false;  // the transaction rolls back
  }
  return tx->commit().ok();
}

}  // namespace

Status save_q_values(const ActivationGraph& graph, const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  QV_ASSIGN(Statement st, conn->prepare(kUpdateSql));

  std::vector<std::pair<std::string_view, float>> batch;
  batch.reserve(kQSaveBatch);
  auto flush = [&]() -> Status {
    if (batch.empty()) return {};
    if (!write_batch(conn.get(), st, batch)) {
      // Replay the batch one autocommit statement at a time: the rows before
      // the failing one stay written and its error is reported.
      for (const auto& [key, q] : batch) QV_TRY(write_one(st, key, q));
    }
    batch.clear();
    return {};
  };
  // Every key once, by node index; a key given to several build rows names
  // its last node.
  const bool unique_keys = graph.key_count() == graph.node_count();
  for (std::uint32_t v = 0; v < graph.node_count(); ++v) {
    if (!unique_keys && graph.find(graph.key(v)) != v) continue;
    batch.emplace_back(graph.key(v), graph.q(v));
    if (batch.size() == kQSaveBatch) QV_TRY(flush());
  }
  return flush();
}

}  // namespace quorvane::hippocampus
