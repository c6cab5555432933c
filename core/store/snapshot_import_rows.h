// The writes and lookups of a snapshot import: chunk rows under their
// content-derived ids, causal edges, meta edges and facts written or
// aligned with an imported record, the stored rows an imported record
// duplicates, and the live values a fact replaces.
//
// Every function runs on the caller's connection, inside the import's own
// transaction (the importer holds it under the write gate); none begins or
// ends one. Statements are cached on the connection. Errors: the store's,
// for the statement or a column of the wrong storage class. One thread per
// connection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// ---- chunks ----

// Inserts the chunk row unless its id exists; true when a row was written.
Result<bool> insert_chunk_if_absent(Connection& conn, std::string_view id, std::string_view text,
                                    std::int64_t created_at);
// True when a chunk row with `id` exists and does not hold exactly `text`
// (as TEXT).
Result<bool> chunk_id_holds_other_text(Connection& conn, std::string_view id, std::string_view text);

// ---- causal edges ----

struct ImportedEdge {
  std::string_view from_id, to_id, relation;
  double confidence = 0.0;
  std::string_view discovered_by;
  std::int64_t event_time = 0;
  std::int64_t discovered_at = 0;
  std::optional<std::int64_t> valid_to;
  std::optional<std::string_view> task_tag;
  std::optional<std::string_view> outcome_polarity;
};
// Inserts the edge; returns its row id.
Result<std::int64_t> insert_imported_edge(Connection& conn, const ImportedEdge& edge);
// Sets confidence and valid_to of edge `id`.
Status align_edge(Connection& conn, std::int64_t id, double confidence, std::optional<std::int64_t> valid_to);

// ---- meta edges ----

struct ImportedMetaEdge {
  std::string_view from_id, to_id, relation;
  std::optional<std::string_view> pattern;
  double confidence = 0.0;
  std::int64_t discovered_at = 0;
  std::int64_t valid_from = 0;
  std::optional<std::int64_t> valid_to;
  std::optional<std::int64_t> strata_count;
  std::optional<std::string_view> strata;
  std::optional<bool> confounded, simpson;  // stored as 1 / 0
};
Result<std::int64_t> insert_imported_meta_edge(Connection& conn, const ImportedMetaEdge& edge);
Status align_meta_edge(Connection& conn, std::int64_t id, double confidence, std::int64_t valid_from,
                       std::optional<std::int64_t> valid_to);

// ---- duplicates of stored edges ----

// A stored row's duplicate key: its chunk texts, relation and (causal
// edges) event time; `usable` is false when a column is of a storage class
// no record can equal (the ends and relation must be TEXT, the event time
// INTEGER), or a chunk is missing. Views are valid during the callback.
struct StoredEdgeKey {
  std::int64_t id = 0;
  bool usable = false;
  std::string_view from_text, to_text, relation;
  std::int64_t event_time = 0;  // 0 for meta edges
};
// Calls `visit` for every causal edge (meta edge) with an id above
// `after`, in ascending id.
Status scan_edge_keys_after(Connection& conn, std::int64_t after, const std::function<void(const StoredEdgeKey&)>& visit);
Status scan_meta_edge_keys_after(Connection& conn, std::int64_t after,
                                 const std::function<void(const StoredEdgeKey&)>& visit);
// Whether causal edge `id` has these chunk texts, relation and event time
// and, when `same_validity` is given, exactly that valid_to (none: live).
Result<bool> edge_row_matches(Connection& conn, std::int64_t id, std::string_view from_text, std::string_view to_text,
                              std::string_view relation, std::int64_t event_time,
                              const std::optional<std::optional<std::int64_t>>& same_validity);
// Whether meta edge `id` has these chunk texts and relation.
Result<bool> meta_edge_row_matches(Connection& conn, std::int64_t id, std::string_view from_text,
                                   std::string_view to_text, std::string_view relation);

// ---- facts ----

struct StoredFact {
  std::int64_t id = 0;
  std::optional<std::int64_t> valid_to;
};
// The fact row of this key, value and scope, if any.
Result<std::optional<StoredFact>> find_fact_row(Connection& conn, std::string_view key, std::string_view value,
                                                std::string_view scope);

struct ImportedFact {
  std::string_view key, value, scope, source;
  double confidence = 0.0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> valid_to;
};
// Inserts the fact (not indexed for search); returns its row id.
Result<std::int64_t> insert_imported_fact(Connection& conn, const ImportedFact& fact);
// Gives fact `id` the record's confidence, valid_to and updated_at; a live
// record also clears superseded_by.
Status align_fact(Connection& conn, std::int64_t id, double confidence, std::optional<std::int64_t> valid_to,
                  std::int64_t updated_at);
// The live facts of `key` and `scope` with a value other than `value`.
Result<std::vector<std::int64_t>> live_sibling_facts(Connection& conn, std::string_view key, std::string_view scope,
                                                     std::string_view value);
// Closes fact `id` at `now`, superseded by `by`.
Status retire_fact(Connection& conn, std::int64_t id, std::int64_t now, std::int64_t by);

}  // namespace quorvane::store
