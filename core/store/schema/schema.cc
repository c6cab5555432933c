/*
 * Defines the SQLite schema as SQL text: each table and index is one CREATE ... IF NOT EXISTS
 * statement, gathered in order into BASE_SCHEMA_DDL, and six groups of them are also published as
 * separate string_views. The groups are macros that expand to string literals, so the same text
 * can be spliced into BASE_SCHEMA_DDL by adjacent-literal concatenation and still stand alone; a
 * string_view constant could not be joined that way at compile time. Because of IF NOT EXISTS,
 * running a batch again leaves existing tables and indexes untouched, and it never changes the
 * columns of a table that already exists.
 */
#include "core/store/schema/schema.h"

namespace quorvane::store {

// Each (token, chunk_id) pair can be stored once. The primary key leads with token, so a lookup by
// chunk alone needs its own index, idx_bm25_chunk. chunk_id has no REFERENCES clause, so it may
// name ids that are not in chunks, as the test's 'fact:7' row shows.
#define QV_BM25_INDEX_DDL                                   \
  "CREATE TABLE IF NOT EXISTS bm25_index (\n"               \
  "            token TEXT NOT NULL,\n"                      \
  "            chunk_id TEXT NOT NULL,\n"                   \
  "            PRIMARY KEY (token, chunk_id)\n"             \
  "         );\n"                                           \
  "         CREATE INDEX IF NOT EXISTS idx_bm25_chunk ON bm25_index(chunk_id);\n"

// The primary key is the ordered pair, so (a, b) and (b, a) are two different rows. While foreign
// keys are enforced, both ends must be chunk ids. weight is 0.2 when an insert leaves it out, but
// updated_at has no default, so every insert must give it.
#define QV_COOCCURRENCE_EDGES_DDL                             \
  "CREATE TABLE IF NOT EXISTS cooccurrence_edges (\n"         \
  "    from_id TEXT NOT NULL REFERENCES chunks(id),\n"        \
  "    to_id TEXT NOT NULL REFERENCES chunks(id),\n"          \
  "    weight REAL NOT NULL DEFAULT 0.2,\n"                   \
  "    updated_at INTEGER NOT NULL,\n"                        \
  "    PRIMARY KEY (from_id, to_id)\n"                        \
  ");\n"

// AUTOINCREMENT keeps audit ids rising even after rows are deleted, and makes SQLite keep the
// sqlite_sequence table. seeds_json and results_json are plain TEXT with no JSON check. The
// created_at index serves queries that filter or sort audit rows by time.
#define QV_RECALL_AUDIT_DDL                                   \
  "CREATE TABLE IF NOT EXISTS recall_audit (\n"               \
  "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"               \
  "    created_at INTEGER NOT NULL,\n"                        \
  "    query TEXT NOT NULL,\n"                                \
  "    task_tag TEXT,\n"                                      \
  "    server TEXT NOT NULL,\n"                               \
  "    mode TEXT NOT NULL,\n"                                 \
  "    seeds_json TEXT NOT NULL,\n"                           \
  "    activated_nodes INTEGER NOT NULL,\n"                   \
  "    max_hop INTEGER NOT NULL,\n"                           \
  "    results_json TEXT NOT NULL,\n"                         \
  "    latency_ms REAL NOT NULL,\n"                           \
  "    result_count INTEGER NOT NULL\n"                       \
  ");\n"                                                      \
  "CREATE INDEX IF NOT EXISTS idx_recall_audit_created ON recall_audit(created_at);\n"

// UNIQUE(edge_id_a, edge_id_b) is ordered as well, so the pairs (3, 7) and (7, 3) can both be
// stored. In pending_predictions, verdict must be one of three exact, case-sensitive words, and
// resolved_option is NULL until set, then 'a' or 'b'. The partial index holds only rows whose
// resolved_at is NULL, so it stays as small as the unresolved set. SQLite uses it only for a query
// whose WHERE implies resolved_at IS NULL.
#define QV_RUNG3_PHASE_A_TABLES_DDL                                                       \
  "CREATE TABLE IF NOT EXISTS decision_forks (\n"                                         \
  "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"                                           \
  "    edge_id_a INTEGER NOT NULL,\n"                                                     \
  "    edge_id_b INTEGER NOT NULL,\n"                                                     \
  "    discovered_at INTEGER NOT NULL,\n"                                                 \
  "    UNIQUE(edge_id_a, edge_id_b),\n"                                                   \
  "    FOREIGN KEY (edge_id_a) REFERENCES causal_edges(id),\n"                            \
  "    FOREIGN KEY (edge_id_b) REFERENCES causal_edges(id)\n"                             \
  ");\n"                                                                                  \
  "CREATE INDEX IF NOT EXISTS idx_forks_a ON decision_forks(edge_id_a);\n"                \
  "CREATE INDEX IF NOT EXISTS idx_forks_b ON decision_forks(edge_id_b);\n"                \
  "CREATE TABLE IF NOT EXISTS pending_predictions (\n"                                    \
  "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"                                           \
  "    created_at INTEGER NOT NULL,\n"                                                    \
  "    option_a TEXT NOT NULL,\n"                                                         \
  "    option_b TEXT NOT NULL,\n"                                                         \
  "    task_tag TEXT,\n"                                                                  \
  "    verdict TEXT NOT NULL CHECK(verdict IN ('prefer_a','prefer_b','no_difference')),\n" \
  "    method TEXT NOT NULL,\n"                                                           \
  "    confidence REAL NOT NULL,\n"                                                       \
  "    evidence TEXT,\n"                                                                  \
  "    resolved_at INTEGER,\n"                                                            \
  "    resolved_option TEXT CHECK(resolved_option IS NULL OR resolved_option IN ('a','b')),\n" \
  "    actual_polarity TEXT,\n"                                                           \
  "    correct INTEGER\n"                                                                 \
  ");\n"                                                                                  \
  "CREATE INDEX IF NOT EXISTS idx_predictions_pending ON pending_predictions(resolved_at)\n" \
  "    WHERE resolved_at IS NULL;\n"

// chunk_id is the primary key, so a chunk has at most one stored vector whatever the model. A
// vector from another model for the same chunk has to replace the row rather than add one.
#define QV_CHUNK_EMBEDDINGS_DDL                                  \
  "CREATE TABLE IF NOT EXISTS chunk_embeddings (\n"              \
  "    chunk_id TEXT PRIMARY KEY REFERENCES chunks(id),\n"       \
  "    model TEXT NOT NULL,\n"                                   \
  "    vector BLOB NOT NULL,\n"                                  \
  "    created_at INTEGER NOT NULL\n"                            \
  ");\n"

// These indexes name causal_edges, so this text must run after that table exists, as it does
// inside BASE_SCHEMA_DDL. The fingerprint index is partial: rows with a NULL context_fingerprint
// are left out of it.
#define QV_CAUSAL_EDGE_INDEXES_DDL                                                   \
  "CREATE INDEX IF NOT EXISTS idx_causal_from ON causal_edges(from_id);\n"           \
  "CREATE INDEX IF NOT EXISTS idx_causal_to ON causal_edges(to_id);\n"               \
  "CREATE INDEX IF NOT EXISTS idx_causal_task ON causal_edges(task_tag);\n"          \
  "CREATE INDEX IF NOT EXISTS idx_causal_event_time ON causal_edges(event_time);\n"  \
  "CREATE INDEX IF NOT EXISTS idx_causal_valid ON causal_edges(valid_to);\n"         \
  "CREATE INDEX IF NOT EXISTS idx_causal_fingerprint\n"                              \
  "             ON causal_edges(context_fingerprint) WHERE context_fingerprint IS NOT NULL;\n"

// Each view points at a string literal with static storage, so it stays valid for the whole
// program. Each holds several statements separated by semicolons, so it has to be run as a batch;
// preparing it as one statement would compile only the first.
const std::string_view BM25_INDEX_DDL = QV_BM25_INDEX_DDL;
const std::string_view COOCCURRENCE_EDGES_DDL = QV_COOCCURRENCE_EDGES_DDL;
const std::string_view RECALL_AUDIT_DDL = QV_RECALL_AUDIT_DDL;
const std::string_view RUNG3_PHASE_A_TABLES_DDL = QV_RUNG3_PHASE_A_TABLES_DDL;
const std::string_view CHUNK_EMBEDDINGS_DDL = QV_CHUNK_EMBEDDINGS_DDL;
const std::string_view CAUSAL_EDGE_INDEXES_DDL = QV_CAUSAL_EDGE_INDEXES_DDL;

// Runs chunks and session_logs first, then causal_edges directly followed by its indexes, then the
// remaining tables. CHECK lists compare case-sensitively: relation 'Caused' is rejected while
// 'caused' passes, and a NULL outcome_polarity passes because a CHECK that yields NULL does not
// fail. The scope check accepts 'user', 'session', 'agent', or text whose first ':' sits after
// position 1: 'tenant:acme' gives instr 7 and passes, while ':acme' gives 1 and 'global' gives 0,
// both rejected. UNIQUE(key, value, scope) keeps one row per fact triple.
const std::string_view BASE_SCHEMA_DDL =
    "CREATE TABLE IF NOT EXISTS chunks (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    text TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    q_value REAL NOT NULL DEFAULT 0.5,\n"
    "    sparse_code TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS session_logs (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    session_id INTEGER NOT NULL,\n"
    "    turn_index INTEGER NOT NULL,\n"
    "    speaker TEXT NOT NULL,\n"
    "    text TEXT NOT NULL,\n"
    "    event_time INTEGER NOT NULL,\n"
    "    task_tag TEXT,\n"
    "    embedding BLOB,\n"
    "    distilled_at INTEGER\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_session_logs_session ON session_logs(session_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_session_logs_task ON session_logs(task_tag);\n"
    "CREATE INDEX IF NOT EXISTS idx_session_logs_distilled ON session_logs(distilled_at);\n"
    "CREATE TABLE IF NOT EXISTS causal_edges (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    from_id TEXT NOT NULL,\n"
    "    to_id TEXT NOT NULL,\n"
    "    relation TEXT NOT NULL CHECK(relation IN ('caused','enabled','prevented','no_effect','co_occurrence')),\n"
    "    confidence REAL NOT NULL DEFAULT 0.5,\n"
    "    discovered_by TEXT NOT NULL DEFAULT 'llm_inferred',\n"
    "    event_time INTEGER NOT NULL,\n"
    "    discovered_at INTEGER NOT NULL,\n"
    "    valid_to INTEGER,\n"
    "    task_tag TEXT,\n"
    "    access_count INTEGER NOT NULL DEFAULT 0,\n"
    "    last_accessed_at INTEGER,\n"
    "    outcome_polarity TEXT CHECK(outcome_polarity IN ('positive','negative','mixed','neutral')),\n"
    "    superseded_by INTEGER,\n"
    "    context_fingerprint TEXT,\n"
    "    context_text TEXT,\n"
    "    bias_flag TEXT,\n"
    "    influenced_by TEXT,\n"
    "    FOREIGN KEY (from_id) REFERENCES chunks(id),\n"
    "    FOREIGN KEY (to_id) REFERENCES chunks(id)\n"
    ");\n"
    QV_CAUSAL_EDGE_INDEXES_DDL
    "CREATE TABLE IF NOT EXISTS meta_causal_edges (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    from_id TEXT NOT NULL,\n"
    "    to_id TEXT NOT NULL,\n"
    "    relation TEXT NOT NULL CHECK(relation IN ('similar_to','repeated','contradicts','refines')),\n"
    "    pattern TEXT,\n"
    "    confidence REAL NOT NULL DEFAULT 0.5,\n"
    "    discovered_at INTEGER NOT NULL,\n"
    "    valid_from INTEGER,\n"
    "    valid_to INTEGER,\n"
    "    strata_count INTEGER,\n"
    "    strata TEXT,\n"
    "    confounded INTEGER,\n"
    "    simpson INTEGER\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_meta_from ON meta_causal_edges(from_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_meta_to ON meta_causal_edges(to_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_meta_valid ON meta_causal_edges(valid_to);\n"
    "CREATE TABLE IF NOT EXISTS edge_embeddings (\n"
    "    edge_id INTEGER PRIMARY KEY REFERENCES causal_edges(id),\n"
    "    model TEXT NOT NULL,\n"
    "    vector BLOB NOT NULL,\n"
    "    created_at INTEGER NOT NULL\n"
    ");\n"
    QV_CHUNK_EMBEDDINGS_DDL
    "CREATE TABLE IF NOT EXISTS agent_facts (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    key TEXT NOT NULL,\n"
    "    value TEXT NOT NULL,\n"
    "    scope TEXT NOT NULL DEFAULT 'user' CHECK(scope IN ('user','session','agent') OR instr(scope, ':') > 1),\n"
    "    source TEXT NOT NULL DEFAULT 'agent',\n"
    "    confidence REAL NOT NULL DEFAULT 0.8,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    updated_at INTEGER NOT NULL,\n"
    "    valid_to INTEGER,\n"
    "    superseded_by INTEGER,\n"
    "    embedding_model TEXT,\n"
    "    UNIQUE(key, value, scope)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_facts_key ON agent_facts(key);\n"
    "CREATE INDEX IF NOT EXISTS idx_facts_scope ON agent_facts(scope);\n"
    "CREATE INDEX IF NOT EXISTS idx_facts_valid ON agent_facts(valid_to);\n"
    "CREATE TABLE IF NOT EXISTS agent_facts_embeddings (\n"
    "    fact_id INTEGER PRIMARY KEY REFERENCES agent_facts(id),\n"
    "    model TEXT NOT NULL,\n"
    "    vector BLOB NOT NULL,\n"
    "    created_at INTEGER NOT NULL\n"
    ");\n"
    QV_BM25_INDEX_DDL
    QV_COOCCURRENCE_EDGES_DDL
    QV_RECALL_AUDIT_DDL
    QV_RUNG3_PHASE_A_TABLES_DDL;

}  // namespace quorvane::store
