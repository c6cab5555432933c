/*
 * Holds the single-row SQL steps of a snapshot import, each run through the statement cache of the
 * caller's Connection. Chunks are inserted only when their id is new, and an id already holding
 * other text can be detected. Stored causal and meta edges are scanned after a given id into
 * StoredEdgeKey values, and a candidate is confirmed with a per-row match query. After that,
 * either a new row is inserted or the existing one is aligned to the imported confidence and
 * validity. Facts are found by their unique (key, value, scope), inserted or aligned, and live
 * siblings holding another value can be retired.
 */
#include "core/store/snapshot_import_rows.h"

#include <fmt/format.h>

#include "core/store/rows.h"

namespace quorvane::store {
namespace {

// OR IGNORE leaves an existing chunk's text and created_at unchanged; insert_chunk_if_absent reads
// changes() to tell which happened.
constexpr std::string_view kChunkRow = "INSERT OR IGNORE INTO chunks (id, text, created_at) VALUES (?1, ?2, ?3)";
constexpr std::string_view kStoredText = "SELECT text FROM chunks WHERE id = ?1";
// Alignment touches only confidence and valid_to. The relation, times and ends of the edge stay as
// stored.
constexpr std::string_view kAlignEdge = "UPDATE causal_edges SET confidence = ?1, valid_to = ?2 WHERE id = ?3";
constexpr std::string_view kInsertEdge =
    "INSERT INTO causal_edges (from_id, to_id, relation, confidence, discovered_by, event_time, discovered_at,\n"
    "                          valid_to, task_tag, outcome_polarity)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view kAlignMetaEdge =
    "UPDATE meta_causal_edges SET confidence = ?1, valid_from = ?2, valid_to = ?3 WHERE id = ?4";
constexpr std::string_view kInsertMetaEdge =
    "INSERT INTO meta_causal_edges (from_id, to_id, relation, pattern, confidence, discovered_at, valid_from,\n"
    "                               valid_to, strata_count, strata, confounded, simpson)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

// Rows after an id, with what the duplicate key is made of. Left joins: a
// row whose chunk is missing is passed over (it matches nothing) but still
// counted as read.
constexpr std::string_view kEdgesAfter =
    "SELECT ce.id, cf.text, ct.text, ce.relation, ce.event_time FROM causal_edges ce\n"
    "LEFT JOIN chunks cf ON cf.id = ce.from_id LEFT JOIN chunks ct ON ct.id = ce.to_id\n"
    "WHERE ce.id > ?1 ORDER BY ce.id";
// Meta edges have no event_time, so this scan selects four columns and is read with edges set to
// false.
constexpr std::string_view kMetaEdgesAfter =
    "SELECT m.id, cf.text, ct.text, m.relation FROM meta_causal_edges m\n"
    "LEFT JOIN chunks cf ON cf.id = m.from_id LEFT JOIN chunks ct ON ct.id = m.to_id\n"
    "WHERE m.id > ?1 ORDER BY m.id";

// Whether one row matches, compared in SQL as the duplicate rule states it.
constexpr std::string_view kEdgeMatchesWhere =
    "WHERE ce.id = ?1 AND cf.text = ?2 AND ct.text = ?3 AND ce.relation = ?4 AND ce.event_time = ?5";
// Both strings are built once, on the first call, and returned by reference, so each variant keeps
// one stable SQL text for the statement cache. The validity variant compares with IS, which treats
// two NULLs as equal. Binding NULL as ?6 therefore matches only a row whose valid_to is NULL,
// where = would match nothing.
const std::string& edge_matches_sql(bool with_validity) {
  static const std::string plain = fmt::format("SELECT 1 {} {}", EDGE_FROM, kEdgeMatchesWhere);
  static const std::string by_validity = plain + " AND ce.valid_to IS ?6";
  return with_validity ? by_validity : plain;
}
// Unlike the scan, this uses inner joins, so a meta edge whose chunk is missing can never match.
constexpr std::string_view kMetaEdgeMatches =
    "SELECT 1 FROM meta_causal_edges m\n"
    "JOIN chunks cf ON cf.id = m.from_id JOIN chunks ct ON ct.id = m.to_id\n"
    "WHERE m.id = ?1 AND cf.text = ?2 AND ct.text = ?3 AND m.relation = ?4";

// The UNIQUE(key, value, scope) constraint means this finds at most one row.
constexpr std::string_view kFindFact =
    "SELECT id, valid_to FROM agent_facts WHERE key = ?1 AND value = ?2 AND scope = ?3";
constexpr std::string_view kInsertFact =
    "INSERT INTO agent_facts (key, value, scope, source, confidence, created_at, updated_at, valid_to)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// Alignment, and a live record reviving a retired fact: the record's state.
constexpr std::string_view kAlignFact =
    "UPDATE agent_facts SET confidence = ?1, valid_to = ?2, updated_at = ?3,\n"
    "       superseded_by = CASE WHEN ?2 IS NULL THEN NULL ELSE superseded_by END\n"
    "WHERE id = ?4";
// "+scope" keeps the planner on the key index.
constexpr std::string_view kLiveSiblings =
    "SELECT id FROM agent_facts WHERE key = ?1 AND +scope = ?2 AND value != ?3 AND valid_to IS NULL";
// Sets valid_to and superseded_by on one fact. The row itself stays, so find_fact_row still finds
// it.
constexpr std::string_view kRetireFact = "UPDATE agent_facts SET valid_to = ?1, superseded_by = ?2 WHERE id = ?3";

// true becomes 1, false 0, and an empty optional NULL, the inverse of the export's opt_flag.
std::optional<std::int64_t> as_flag(std::optional<bool> b) {
  if (!b) return std::nullopt;
  return *b ? 1 : 0;
}

// Steps the rows of a key scan; `edges` says whether column 4 is an event time.
Status scan_keys(Connection& conn, std::string_view sql, bool edges, std::int64_t after,
                 const std::function<void(const StoredEdgeKey&)>& visit) {
  QV_ASSIGN(Statement st, conn.cached(sql));
  st.bind(1, after);
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    StoredEdgeKey key;
    QV_ASSIGN(key.id, st.int64(0));
    // Through the left join, a missing chunk shows up as NULL text, which makes the key unusable
    // while its id is still reported. For example, an edge whose from chunk was removed yields
    // usable false and empty texts.
    key.usable =
        st.column_type(1) == SQLITE_TEXT && st.column_type(2) == SQLITE_TEXT && st.column_type(3) == SQLITE_TEXT;
    if (key.usable && edges) {
      key.usable = st.column_type(4) == SQLITE_INTEGER;
      // The type was checked first, so reading the raw integer cannot silently convert some other
      // value.
      if (key.usable) key.event_time = sqlite3_column_int64(st.raw(), 4);
    }
    if (key.usable) {
      // These views point into the current row and are valid only until the next step, so a
      // visitor that keeps a key must copy the texts.
      key.from_text = st.text_view(1);
      key.to_text = st.text_view(2);
      key.relation = st.text_view(3);
    }
    // Every row reaches the visitor, usable or not.
    visit(key);
  }
}

}  // namespace

Result<bool> insert_chunk_if_absent(Connection& conn, std::string_view id, std::string_view text,
                                    std::int64_t created_at) {
  QV_ASSIGN(Statement st, conn.cached(kChunkRow));
  st.bind_all(id, text, created_at);
  QV_TRY(st.run());
  // changes() counts the rows of the most recent statement on this connection, so it must be read
  // right after run: 1 when the chunk was new, 0 when the id existed.
  return conn.changes() > 0;
}

// True only when the id exists and its stored text is not TEXT or differs. For example, stored 'a'
// against 'b' gives true, 'a' against 'a' gives false, and an unknown id gives false.
Result<bool> chunk_id_holds_other_text(Connection& conn, std::string_view id, std::string_view text) {
  QV_ASSIGN(Statement st, conn.cached(kStoredText));
  st.bind(1, id);
  QV_ASSIGN(bool row, st.step());
  return row && !(st.column_type(0) == SQLITE_TEXT && st.text_view(0) == text);
}

Result<std::int64_t> insert_imported_edge(Connection& conn, const ImportedEdge& e) {
  QV_ASSIGN(Statement st, conn.cached(kInsertEdge));
  st.bind_all(e.from_id, e.to_id, e.relation, e.confidence, e.discovered_by, e.event_time, e.discovered_at, e.valid_to,
              e.task_tag, e.outcome_polarity);
  QV_TRY(st.run());
  // last_insert_rowid belongs to the connection, so it is the id of the edge just inserted.
  // Because of AUTOINCREMENT, that id is larger than any used before.
  return conn.last_insert_rowid();
}

// Parameters follow kAlignEdge: confidence, valid_to, then id. An id with no row updates nothing
// and still succeeds.
Status align_edge(Connection& conn, std::int64_t id, double confidence, std::optional<std::int64_t> valid_to) {
  QV_ASSIGN(Statement st, conn.cached(kAlignEdge));
  st.bind_all(confidence, valid_to, id);
  return st.run();
}

Result<std::int64_t> insert_imported_meta_edge(Connection& conn, const ImportedMetaEdge& m) {
  QV_ASSIGN(Statement st, conn.cached(kInsertMetaEdge));
  st.bind_all(m.from_id, m.to_id, m.relation, m.pattern, m.confidence, m.discovered_at, m.valid_from, m.valid_to,
              m.strata_count, m.strata, as_flag(m.confounded), as_flag(m.simpson));
  QV_TRY(st.run());
  return conn.last_insert_rowid();
}

// Sets all three values, so a stored valid_from is always replaced by the imported one.
Status align_meta_edge(Connection& conn, std::int64_t id, double confidence, std::int64_t valid_from,
                       std::optional<std::int64_t> valid_to) {
  QV_ASSIGN(Statement st, conn.cached(kAlignMetaEdge));
  st.bind_all(confidence, valid_from, valid_to, id);
  return st.run();
}

Status scan_edge_keys_after(Connection& conn, std::int64_t after,
                            const std::function<void(const StoredEdgeKey&)>& visit) {
  return scan_keys(conn, kEdgesAfter, /*edges=*/true, after, visit);
}

Status scan_meta_edge_keys_after(Connection& conn, std::int64_t after,
                                 const std::function<void(const StoredEdgeKey&)>& visit) {
  return scan_keys(conn, kMetaEdgesAfter, /*edges=*/false, after, visit);
}

// same_validity has three states. Empty skips the validity test, holding nullopt requires a live
// row with NULL valid_to, and holding a time requires valid_to to equal it. The result is whether
// the query returned a row.
Result<bool> edge_row_matches(Connection& conn, std::int64_t id, std::string_view from_text, std::string_view to_text,
                              std::string_view relation, std::int64_t event_time,
                              const std::optional<std::optional<std::int64_t>>& same_validity) {
  QV_ASSIGN(Statement st, conn.cached(edge_matches_sql(same_validity.has_value())));
  st.bind_all(id, from_text, to_text, relation, event_time);
  if (same_validity) st.bind(6, *same_validity);
  return st.step();
}

Result<bool> meta_edge_row_matches(Connection& conn, std::int64_t id, std::string_view from_text,
                                   std::string_view to_text, std::string_view relation) {
  QV_ASSIGN(Statement st, conn.cached(kMetaEdgeMatches));
  st.bind_all(id, from_text, to_text, relation);
  return st.step();
}

// An absent triple gives an empty optional. valid_to is returned so a caller can tell a live fact
// from a retired one.
Result<std::optional<StoredFact>> find_fact_row(Connection& conn, std::string_view key, std::string_view value,
                                                std::string_view scope) {
  QV_ASSIGN(Statement st, conn.cached(kFindFact));
  st.bind_all(key, value, scope);
  QV_ASSIGN(bool row, st.step());
  if (!row) return std::optional<StoredFact>{};
  StoredFact f;
  QV_ASSIGN(f.id, st.int64(0));
  QV_ASSIGN(f.valid_to, st.opt_int64(1));
  return std::optional<StoredFact>(f);
}

// A triple already stored makes this insert fail under UNIQUE(key, value, scope); find_fact_row
// tells beforehand whether one exists.
Result<std::int64_t> insert_imported_fact(Connection& conn, const ImportedFact& f) {
  QV_ASSIGN(Statement st, conn.cached(kInsertFact));
  st.bind_all(f.key, f.value, f.scope, f.source, f.confidence, f.created_at, f.updated_at, f.valid_to);
  QV_TRY(st.run());
  return conn.last_insert_rowid();
}

// kAlignFact binds ?2 once but reads it twice: a NULL valid_to also clears superseded_by, reviving
// the fact, while a time keeps the old superseded_by. For example, a row retired at 50 and
// superseded by 9, aligned with no valid_to, ends with both columns NULL.
Status align_fact(Connection& conn, std::int64_t id, double confidence, std::optional<std::int64_t> valid_to,
                  std::int64_t updated_at) {
  QV_ASSIGN(Statement st, conn.cached(kAlignFact));
  st.bind_all(confidence, valid_to, updated_at, id);
  return st.run();
}

// Returns live facts that share key and scope but hold another value. With key 'city' in scope
// 'user' live for both 'Oslo' and 'Rome', asking for 'Rome' returns only the Oslo row's id. If
// none are found, the vector is empty.
Result<std::vector<std::int64_t>> live_sibling_facts(Connection& conn, std::string_view key, std::string_view scope,
                                                     std::string_view value) {
  QV_ASSIGN(Statement st, conn.cached(kLiveSiblings));
  st.bind_all(key, scope, value);
  std::vector<std::int64_t> ids;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return ids;
    QV_ASSIGN(std::int64_t id, st.int64(0));
    ids.push_back(id);
  }
}

// Binds now, by and id to ?1, ?2 and ?3. The retired row keeps its value and confidence.
Status retire_fact(Connection& conn, std::int64_t id, std::int64_t now, std::int64_t by) {
  QV_ASSIGN(Statement st, conn.cached(kRetireFact));
  st.bind_all(now, by, id);
  return st.run();
}

}  // namespace quorvane::store
