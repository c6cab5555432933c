// The database format: table and index definitions of schema version 19.
//
// The base batch creates whatever table or index is missing; several of its
// definitions are shared with migration rungs and kept here once.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane::store {

inline constexpr std::uint32_t SCHEMA_VERSION = 19;

// Shared with the migration rungs that introduced them.
extern const std::string_view BM25_INDEX_DDL;          // bm25_index + idx_bm25_chunk
extern const std::string_view COOCCURRENCE_EDGES_DDL;  // cooccurrence_edges
extern const std::string_view RECALL_AUDIT_DDL;        // recall_audit + idx_recall_audit_created
extern const std::string_view RUNG3_PHASE_A_TABLES_DDL;  // decision_forks, pending_predictions + indexes
extern const std::string_view CHUNK_EMBEDDINGS_DDL;    // chunk_embeddings
extern const std::string_view CAUSAL_EDGE_INDEXES_DDL;  // the six causal_edges indexes

// Every CREATE TABLE / CREATE INDEX IF NOT EXISTS of the current schema, in order.
extern const std::string_view BASE_SCHEMA_DDL;

}  // namespace quorvane::store
