/*
 * Builds the three export queries from fixed SQL text plus optional WHERE clauses, prepares each
 * on the caller's connection and wraps the statement in a cursor. The shared readers of
 * ExportRowsBase check a column's storage type and its UTF-8 before returning a view into the
 * current row, so bad text surfaces as an error instead of being passed on.
 */
#include "core/store/snapshot_export_rows.h"

#include <fmt/format.h>

#include "core/store/rows.h"
#include "core/util/utf8.h"

namespace quorvane::store {
namespace {

// Columns 1-2 and 4-5 are the text and created_at of the from and to chunks, which is why the
// cursor reads its ends with end(1) and end(4).
constexpr std::string_view kEdgeColumns =
    "SELECT cf.id, cf.text, cf.created_at, ct.id, ct.text, ct.created_at,\n"
    "       ce.relation, ce.confidence, ce.task_tag, ce.event_time,\n"
    "       ce.discovered_at, ce.valid_to, ce.discovered_by, ce.outcome_polarity\n";
constexpr std::string_view kEdgeWhere = "\nWHERE ce.confidence >= ?1 AND ce.event_time >= ?2";

constexpr std::string_view kMetaQueryHead =
    "SELECT m.from_id, cf.text, cf.created_at, m.to_id, ct.text, ct.created_at,\n"
    "       m.relation, m.pattern, m.confidence, m.discovered_at, m.valid_to,\n"
    "       m.strata_count, m.strata, m.confounded, m.simpson, m.valid_from\n"
    "FROM meta_causal_edges m\n"
    "JOIN chunks cf ON cf.id = m.from_id\n"
    "JOIN chunks ct ON ct.id = m.to_id\n";

constexpr std::string_view kFactQueryHead =
    "SELECT key, value, scope, source, confidence, created_at, updated_at, valid_to\n"
    "FROM agent_facts\n";
constexpr std::string_view kFactOrder = "ORDER BY key, value, scope";

}  // namespace

Result<std::string_view> ExportRowsBase::text(int col) const {
  // A NULL, integer, real or blob column is handed to the Statement's own text reader only to
  // obtain its error.
  if (st_.column_type(col) != SQLITE_TEXT) return st_.text(col).error();
  const std::string_view v = st_.text_view(col);
  if (!is_valid_utf8(v)) {
    const char* name = sqlite3_column_name(st_.raw(), col);
    // sqlite3_column_name can return null, in which case the message shows '?'.
    return Error(fmt::format("Invalid UTF-8 in column at index: {}, name: {}", col, name ? name : "?"));
  }
  return v;
}

Result<std::optional<std::string_view>> ExportRowsBase::opt_text(int col) const {
  // NULL is checked before the strict reader, so only a non-NULL column that is not TEXT, or TEXT
  // with bad UTF-8, is an error.
  if (st_.is_null(col)) return std::optional<std::string_view>{};
  QV_ASSIGN(std::string_view v, text(col));
  return std::optional<std::string_view>(v);
}

Result<std::optional<bool>> ExportRowsBase::opt_flag(int col) const {
  QV_ASSIGN(std::optional<std::int64_t> v, st_.opt_int64(col));
  if (!v) return std::optional<bool>{};
  // For example, 2 gives true, 0 gives false, and NULL gives an empty optional.
  return std::optional<bool>(*v != 0);
}

Result<ExportEnd> ExportRowsBase::end(int col) const {
  ExportEnd e;
  QV_ASSIGN(e.text, text(col));
  QV_ASSIGN(e.created_at, st_.int64(col + 1));
  return e;
}

Result<EdgeExportRows> EdgeExportRows::open(Connection& conn, const EdgeExportFilter& filter) {
  std::string sql(kEdgeColumns);
  sql += EDGE_FROM;
  sql += kEdgeWhere;
  // Clauses are appended in a fixed order after the two lower limits. ?3 appears in the SQL only
  // when a task tag is given and is bound only then, so the parameters always match the text.
  if (!filter.include_invalidated) sql += " AND ce.valid_to IS NULL";
  if (filter.task_tag) sql += " AND ce.task_tag = ?3";
  sql += " ORDER BY ce.id";
  QV_ASSIGN(Statement st, conn.prepare(sql));
  st.bind(1, filter.min_confidence).bind(2, filter.since);
  if (filter.task_tag) st.bind(3, *filter.task_tag);
  return EdgeExportRows(std::move(st));
}

Result<MetaEdgeExportRows> MetaEdgeExportRows::open(Connection& conn, bool include_invalidated) {
  std::string sql(kMetaQueryHead);
  // kMetaQueryHead ends in a newline, so the optional WHERE and the ORDER BY each start on a line
  // of their own.
  if (!include_invalidated) sql += "WHERE m.valid_to IS NULL\n";
  sql += "ORDER BY m.id";
  QV_ASSIGN(Statement st, conn.prepare(sql));
  return MetaEdgeExportRows(std::move(st));
}

Result<FactExportRows> FactExportRows::open(Connection& conn, bool include_invalidated) {
  std::string sql(kFactQueryHead);
  if (!include_invalidated) sql += "WHERE valid_to IS NULL\n";
  sql += kFactOrder;
  QV_ASSIGN(Statement st, conn.prepare(sql));
  return FactExportRows(std::move(st));
}

}  // namespace quorvane::store
