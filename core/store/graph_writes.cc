#include "core/store/graph_writes.h"

#include <algorithm>

#include "core/store/sqlite/pool.h"
#include "core/store/store.h"
#include "core/util/clock.h"

namespace quorvane::store {
namespace {

Status write_q_value(Statement& st, std::string_view key, float q) {
  st.bind(1, static_cast<double>(q)).bind(2, key);
  Status s = st.run();
  st.reset();
  return s;
}

// One batch in one transaction; false when anything failed (and nothing of
// the batch was kept).
bool write_q_value_batch(Connection& conn, Statement& st, std::span<const ChunkQValue> batch) {
  auto tx = Transaction::begin(conn, /*immediate=*/true);
  if (!tx.ok()) return false;
  for (const auto& [key, q] : batch) {
    if (!write_q_value(st, key, q).ok()) return false;  // the transaction rolls back
  }
  return tx->commit().ok();
}

}  // namespace

Result<std::uint64_t> add_cooccurrences(const CausalStore& store, std::span<const ChunkPair> pairs) {
  QV_ASSIGN(PooledConn conn, store.conn());
  Connection& db = conn.get();
  const std::int64_t now = unix_now();
  GatedWrite gate(*store.pool());
  QV_ASSIGN(Transaction tx, Transaction::begin(db));
  QV_ASSIGN(Statement st, db.cached("INSERT INTO cooccurrence_edges (from_id, to_id, weight, updated_at)\n"
                                    "             VALUES (?1, ?2, 0.2, ?3)\n"
                                    "             ON CONFLICT(from_id, to_id) DO UPDATE SET\n"
                                    "                 weight = MIN(1.0, weight + 0.05),\n"
                                    "                 updated_at = excluded.updated_at"));
  std::uint64_t skipped = 0;
  for (const auto& [a, b] : pairs) {
    st.bind_all(a, b, now);
    if (!st.run().ok()) ++skipped;
    st.reset();
  }
  QV_TRY(tx.commit());
  return skipped;
}

Status write_chunk_q_values(const CausalStore& store, std::span<const ChunkQValue> rows, std::size_t batch) {
  QV_ASSIGN(PooledConn conn, store.conn());
  QV_ASSIGN(Statement st, conn->prepare("UPDATE chunks SET q_value = ?1 WHERE id = ?2"));
  batch = std::max<std::size_t>(batch, 1);
  for (std::size_t at = 0; at < rows.size(); at += batch) {
    const auto part = rows.subspan(at, std::min(batch, rows.size() - at));
    if (!write_q_value_batch(conn.get(), st, part)) {
      // Replay the batch one autocommit statement at a time: the rows before
      // the failing one stay written and its error is reported.
      for (const auto& [key, q] : part) QV_TRY(write_q_value(st, key, q));
    }
  }
  return {};
}

}  // namespace quorvane::store
