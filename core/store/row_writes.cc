/*
 * Runs many single-row statements in groups of kRowWriteBatch rows. Each group checks out one
 * pooled connection, prepares every statement on it, and first tries all the group's rows in one
 * immediate transaction. If that transaction fails, it is rolled back and the same rows are
 * replayed one autocommit statement at a time, so only the failing rows are lost. The outcome's
 * counts grow only by committed work.
 */
#include "core/store/row_writes.h"

#include <algorithm>
#include <vector>

namespace quorvane::store {
namespace {

using Bind = std::function<void(Statement&, std::size_t)>;
using Pick = std::function<std::size_t(std::size_t)>;

struct RowResult {
  Status status;
  std::int64_t changes = 0;
};

// Resets and clears bindings first, so no value from an earlier row stays bound. The change count
// is read straight after the run, before any other statement on the connection can alter it. The
// final reset leaves the statement idle for its next use.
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
bool write_group(Connection& conn, std::vector<Statement>& sts, const Pick& pick, const Bind& bind, std::size_t begin,
                 std::size_t end, RowWriteOutcome& outcome) {
  // Immediate, so the write lock is taken at begin and a busy database is waited on rather than
  // failing mid-group.
  auto tx = Transaction::begin(conn, /*immediate=*/true);
  if (!tx.ok()) return false;
  // Counts are kept apart until the commit succeeds, so a failed group adds nothing here and the
  // replay counts its rows afresh.
  RowWriteOutcome group;
  for (std::size_t i = begin; i < end; ++i) {
    RowResult r = run_row(conn, sts[pick(i)], bind, i);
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

Result<RowWriteOutcome> write_rows(const CausalStore& store, std::string_view sql, std::size_t rows,
                                   const Bind& bind, OnRowError on_error) {
  const std::string_view sqls[] = {sql};
  // The single-statement form is the list form with one statement that every row picks.
  return write_rows(store, sqls, rows, [](std::size_t) { return std::size_t{0}; }, bind, on_error);
}

Result<RowWriteOutcome> write_rows(const CausalStore& store, std::span<const std::string_view> sqls,
                                   std::size_t rows, const Pick& pick, const Bind& bind, OnRowError on_error) {
  RowWriteOutcome outcome;
  for (std::size_t begin = 0; begin < rows; begin += kRowWriteBatch) {
    const std::size_t end = std::min(rows, begin + kRowWriteBatch);
    auto checkout = store.conn();
    if (!checkout.ok()) {
      if (on_error == OnRowError::kStop) return std::move(checkout).error();
      // Under kSkip, the whole group is left out and the next group tries a new checkout.
      continue;  // none of the group's statements could run
    }
    PooledConn conn = std::move(checkout).value();
    std::vector<Statement> sts;
    Status prepared;
    for (std::string_view sql : sqls) {
      auto st = conn->prepare(sql);
      if (!st.ok()) {
        prepared = std::move(st).error();
        break;
      }
      sts.push_back(std::move(st).value());
    }
    if (!prepared.ok()) {
      if (on_error == OnRowError::kStop) return std::move(prepared).error();
      continue;
    }
    if (write_group(conn.get(), sts, pick, bind, begin, end, outcome)) continue;
    // Replay the group one autocommit statement at a time.
    if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
    for (std::size_t i = begin; i < end; ++i) {
      RowResult r = run_row(conn.get(), sts[pick(i)], bind, i);
      if (!r.status.ok()) {
        if (on_error == OnRowError::kStop) return std::move(r.status).error();
        continue;
      }
      ++outcome.succeeded;
      outcome.changes += static_cast<std::uint64_t>(r.changes);
    }
  }
  return outcome;
}

}  // namespace quorvane::store
