/*
 * Each count checks out its own pooled connection and returns one COUNT(*): every agent_facts row,
 * or only those whose valid_to is NULL.
 */
#include "core/store/fact_counts.h"

namespace quorvane::store {

Result<std::int64_t> count_all_facts(const CausalStore& store) {
  QV_ASSIGN(PooledConn conn, store.conn());
  return conn->query_int64("SELECT COUNT(*) FROM agent_facts");
}

Result<std::int64_t> count_live_facts(const CausalStore& store) {
  QV_ASSIGN(PooledConn conn, store.conn());
  return conn->query_int64("SELECT COUNT(*) FROM agent_facts WHERE valid_to IS NULL");
}

}  // namespace quorvane::store
