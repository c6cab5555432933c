/*
 * Writes one prepared statement for `rows` rows, binding row i through `bind`, in groups of
 * kRowWriteBatch with a fresh pooled connection per group. Each group first runs inside one
 * transaction. If any row or the commit fails, the group is rolled back and replayed one
 * autocommit statement per row, so rows that can succeed still land. OnRowError::kStop returns the
 * first error and leaves earlier groups written; otherwise failing rows are skipped and only
 * successful ones are counted.
 */
#include "core/consolidate/row_writes.h"

#include <algorithm>

namespace quorvane::consolidate {
namespace {

using store::Connection;
using store::Statement;

struct RowResult {
  Status status;
  std::int64_t changes = 0;
};

// Resetting and clearing bindings keeps the previous row's values out. changes() is read right
// after run, before anything else runs on the connection.
RowResult run_row(Connection& conn, Statement& st, const std::function<void(Statement&, std::size_t)>& bind,
                  std::size_t i) {
  st.reset();
  st.clear_bindings();
  bind(st, i);
  RowResult r{st.run(), 0};
  if (r.status.ok()) r.changes = conn.changes();
  st.reset();
  return r;
}

// Rows [begin, end) in one transaction; false (and nothing kept) when any
// statement or the commit failed.
bool write_group(Connection& conn, Statement& st, const std::function<void(Statement&, std::size_t)>& bind,
                 std::size_t begin, std::size_t end, RowWriteOutcome& outcome) {
  auto tx = store::Transaction::begin(conn, /*immediate=*/true);
  if (!tx.ok()) return false;
  // Counted separately and added to `outcome` only after the commit, so a failed group's rows are
  // counted once, by the replay in write_rows.
  RowWriteOutcome group;
  for (std::size_t i = begin; i < end; ++i) {
    RowResult r = run_row(conn, st, bind, i);
    if (!r.status.ok()) return false;  // the transaction rolls back
    ++group.succeeded;
    group.changes += static_cast<std::uint64_t>(r.changes);
  }
  if (!tx->commit().ok()) return false;
  outcome.succeeded += group.succeeded;
  outcome.changes += group.changes;
  return true;
}

}  // namespace

Result<RowWriteOutcome> write_rows(const store::CausalStore& store, std::string_view sql, std::size_t rows,
                                   const std::function<void(Statement&, std::size_t)>& bind, OnRowError on_error) {
  RowWriteOutcome outcome;
  for (std::size_t begin = 0; begin < rows; begin += kRowWriteBatch) {
    const std::size_t end = std::min(rows, begin + kRowWriteBatch);
    // With kSkip, a group whose checkout or prepare fails is dropped whole, and none of its rows
    // are counted.
    auto checkout = store.conn();
    if (!checkout.ok()) {
      if (on_error == OnRowError::kStop) return std::move(checkout).error();
      continue;  // none of the group's statements could run
    }
    store::PooledConn conn = std::move(checkout).value();
    auto prepared = conn->prepare(sql);
    if (!prepared.ok()) {
      if (on_error == OnRowError::kStop) return std::move(prepared).error();
      continue;
    }
    Statement st = std::move(prepared).value();
    if (write_group(conn.get(), st, bind, begin, end, outcome)) continue;
    // Replay the group one autocommit statement at a time.
    if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
    for (std::size_t i = begin; i < end; ++i) {
      RowResult r = run_row(conn.get(), st, bind, i);
      if (!r.status.ok()) {
        // Groups committed before this one stay written when the error is returned.
        if (on_error == OnRowError::kStop) return std::move(r.status).error();
        continue;
      }
      ++outcome.succeeded;
      outcome.changes += static_cast<std::uint64_t>(r.changes);
    }
  }
  return outcome;
}

}  // namespace quorvane::consolidate
