// StoredEdgeIndex: finds the stored causal edge or meta edge that an
// imported record duplicates, without scanning the table per record.
//
// A record duplicates a stored edge when the texts of the edge's two chunks,
// its relation and (for causal edges) its event time are the record's. The
// chunk texts are not indexed in the database, so the index keeps, per
// stored row, a hash of that key in memory and confirms each candidate with
// a point query by row id that compares the texts themselves; an answer is
// therefore always a row that matches now.
//
// The index is kept current in two ways: rows the import writes itself are
// added by `add`, and when the caller's epoch says another connection may
// have written, the rows appended since the last look are read by id range
// (edge ids only grow: AUTOINCREMENT). Nothing rewrites the ends, relation
// or event time of a stored edge; validity, which alignment rewrites, is
// not part of the hash and is checked by the point query.
//
// The first answer reads the whole table once; later ones cost a hash
// lookup and one point query per candidate. Not thread-safe: one import
// owns one index.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::snapshot {

class StoredEdgeIndex {
 public:
  enum class Table { kCausalEdges, kMetaEdges };
  // A row's valid_to: none while the row is live.
  using Validity = std::optional<std::int64_t>;

  explicit StoredEdgeIndex(Table table) : table_(table) {}

  // The smallest id of a stored row of this table whose from chunk holds
  // `from_text`, whose to chunk holds `to_text`, with `relation`, (causal
  // edges only) `event_time` and, when `same_validity` is given, exactly
  // that valid_to (none: a live row); nullopt when none. `epoch` is the
  // import session's (import_session.h): when it moved, rows written by
  // others are read first. Errors are the database's.
  Result<std::optional<std::int64_t>> find(store::Connection& conn, std::uint64_t epoch, std::string_view from_text,
                                           std::string_view to_text, std::string_view relation,
                                           std::int64_t event_time, const std::optional<Validity>& same_validity);

  // Enters a row the caller has just written (the newest of its table).
  void add(std::int64_t id, std::string_view from_text, std::string_view to_text, std::string_view relation,
           std::int64_t event_time);

 private:
  std::uint64_t key(std::string_view from_text, std::string_view to_text, std::string_view relation,
                    std::int64_t event_time) const;
  Status catch_up(store::Connection& conn);

  Table table_;
  std::unordered_multimap<std::uint64_t, std::int64_t> ids_;
  std::optional<std::int64_t> last_id_;
  std::optional<std::uint64_t> epoch_;
};

}  // namespace quorvane::snapshot
