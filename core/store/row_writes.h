// Many single-row statements written as if each ran on its own: grouped in
// transactions for speed, and replayed one autocommit statement at a time
// when a group fails, so the database ends exactly as after one statement
// per row. The consolidation writes (consolidation_rows.h) run their
// per-edge, per-chunk and per-fact updates through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::store {

// Rows per write transaction.
inline constexpr std::size_t kRowWriteBatch = 512;

enum class OnRowError {
  kStop,  // the first failing row ends the write with its error; earlier rows stay written
  kSkip,  // a failing row is left out and the others are written
};

struct RowWriteOutcome {
  std::uint64_t succeeded = 0;  // statements that ran without error
  std::uint64_t changes = 0;    // rows those statements changed
};

// Runs `sql` once for each of `rows` rows, after `bind(statement, i)` has
// bound the parameters of row i, rows in order. Each group of rows is
// checked out on one pooled connection. Errors: with kStop the first failed
// row's error (a failed checkout counts as its group's first row failing);
// with kSkip none: a group whose checkout fails is left out.
// Blocks on SQLite's busy timeout when another connection writes.
Result<RowWriteOutcome> write_rows(const CausalStore& store, std::string_view sql, std::size_t rows,
                                   const std::function<void(Statement&, std::size_t)>& bind,
                                   OnRowError on_error);

// The same with several statements prepared on each group's connection:
// row i runs `sqls[pick(i)]` after `bind(statement, i)`. Rows of different
// statements share the groups' transactions, so interleaved kinds of rows
// cost no more than one kind. `pick` must return an index into `sqls`.
Result<RowWriteOutcome> write_rows(const CausalStore& store, std::span<const std::string_view> sqls,
                                   std::size_t rows, const std::function<std::size_t(std::size_t)>& pick,
                                   const std::function<void(Statement&, std::size_t)>& bind,
                                   OnRowError on_error);

}  // namespace quorvane::store
