/*
 * Reads the compact edge-text rows through one pooled connection borrowed from the store.
 */
#include "core/patterns/edge_texts.h"

namespace quorvane::patterns {

Result<std::vector<EdgeText>> read_edge_texts(const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  return store::live_edge_texts(conn.get());
}

}  // namespace quorvane::patterns
