#include "core/store/schema/migrate.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/store/schema/schema.h"
#include "core/text/tokenizer.h"
#include "core/util/clock.h"
#include "core/util/log.h"

namespace quorvane::store {
namespace {

// Target name of this file's debug log lines.
constexpr std::string_view kLogTarget = "quorvane::migrate";

using ColumnSet = std::set<std::string>;

// Column names of one of our fixed tables; empty when the table does not exist.
Result<ColumnSet> table_columns(Connection& conn, std::string_view table) {
  QV_ASSIGN(Statement st, conn.prepare(fmt::format("PRAGMA table_info({})", table)));
  ColumnSet cols;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    QV_ASSIGN(std::string name, st.text(1));
    cols.insert(std::move(name));
  }
  return cols;
}

// A std::string is built because std::set<std::string> here has no lookup by string_view.
bool column_set_contains(const ColumnSet& set, std::string_view name) {
  return set.count(std::string(name)) > 0;
}

// Adds each (column, ALTER statement) whose column the set lacks.
Status add_missing(Connection& conn, const ColumnSet& cols,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> adds) {
  // Checks go against the set read before the call, so each pair must name a different column.
  for (auto [column, sql] : adds) {
    if (!column_set_contains(cols, column)) QV_TRY(conn.exec(sql));
  }
  return {};
}

// Stamps only rows still holding the default 0. It is called right after the column is added with
// that default, so every existing row gets now.
Status backfill_meta_discovered_at(Connection& conn, std::int64_t now) {
  QV_ASSIGN(Statement st, conn.prepare("UPDATE meta_causal_edges SET discovered_at = ?1 WHERE discovered_at = 0"));
  st.bind(1, now);
  return st.run();
}

// The version is inferred from columns, checked newest marker first. With no causal_edges it
// returns the current version, so no rung runs and the base batch builds everything. The markers
// are: superseded_by gives 8, or 9 with chunks.q_value; outcome_polarity gives 4, or 5 with meta
// confounded; access_count gives 3; event_time gives 2; otherwise 1. For example, a file with
// access_count but no outcome_polarity is 3, so rungs from 4 up run.
Result<std::uint32_t> detect_version(Connection& conn) {
  QV_ASSIGN(bool has_edges, table_exists(conn, "causal_edges"));
  if (!has_edges) return SCHEMA_VERSION;
  QV_ASSIGN(ColumnSet cols, table_columns(conn, "causal_edges"));
  if (column_set_contains(cols, "superseded_by")) {
    QV_ASSIGN(bool has_chunks, table_exists(conn, "chunks"));
    if (has_chunks) {
      QV_ASSIGN(ColumnSet chunk_cols, table_columns(conn, "chunks"));
      if (column_set_contains(chunk_cols, "q_value")) return 9u;
    }
    return 8u;
  }
  if (column_set_contains(cols, "outcome_polarity")) {
    QV_ASSIGN(bool has_meta, table_exists(conn, "meta_causal_edges"));
    if (has_meta) {
      QV_ASSIGN(ColumnSet meta_cols, table_columns(conn, "meta_causal_edges"));
      if (column_set_contains(meta_cols, "confounded")) return 5u;
    }
    return 4u;
  }
  if (column_set_contains(cols, "access_count")) return 3u;
  if (column_set_contains(cols, "event_time")) return 2u;
  return 1u;
}

Status migrate_to_v2(Connection& conn) {
  QV_ASSIGN(ColumnSet cols, table_columns(conn, "causal_edges"));
  const std::int64_t now = unix_now();
  // Old layouts keep a single created_at; its value seeds both new time columns before the column
  // is dropped.
  const bool old_times = column_set_contains(cols, "created_at");
  const std::pair<std::string_view, std::string_view> time_columns[] = {
      {"event_time", "ALTER TABLE causal_edges ADD COLUMN event_time INTEGER NOT NULL DEFAULT 0"},
      {"discovered_at", "ALTER TABLE causal_edges ADD COLUMN discovered_at INTEGER NOT NULL DEFAULT 0"},
  };
  for (auto [column, sql] : time_columns) {
    if (column_set_contains(cols, column)) continue;
    QV_TRY(conn.exec(sql));
    // The WHERE = 0 hits the rows that just took the column's default. They copy created_at when
    // it exists and get the migration time otherwise.
    if (old_times) {
      QV_TRY(conn.exec(fmt::format("UPDATE causal_edges SET {} = created_at WHERE {} = 0", column, column)));
    } else {
      QV_ASSIGN(Statement st, conn.prepare(fmt::format("UPDATE causal_edges SET {} = ?1 WHERE {} = 0", column, column)));
      st.bind(1, now);
      QV_TRY(st.run());
    }
  }
  QV_TRY(add_missing(conn, cols, {{"valid_to", "ALTER TABLE causal_edges ADD COLUMN valid_to INTEGER"}}));
  // The drop comes after both copies, which read created_at.
  if (old_times) QV_TRY(conn.exec("ALTER TABLE causal_edges DROP COLUMN created_at"));

  QV_ASSIGN(bool has_meta, table_exists(conn, "meta_causal_edges"));
  if (has_meta) {
    QV_ASSIGN(ColumnSet meta, table_columns(conn, "meta_causal_edges"));
    if (!column_set_contains(meta, "discovered_at")) {
      QV_TRY(conn.exec("ALTER TABLE meta_causal_edges ADD COLUMN discovered_at INTEGER NOT NULL DEFAULT 0"));
      // The backfill runs only when the column was just added, so real discovery times are never
      // overwritten.
      QV_TRY(backfill_meta_discovered_at(conn, now));
    }
    QV_TRY(add_missing(conn, meta,
                       {{"valid_from", "ALTER TABLE meta_causal_edges ADD COLUMN valid_from INTEGER"},
                        {"valid_to", "ALTER TABLE meta_causal_edges ADD COLUMN valid_to INTEGER"}}));
  }
  return {};
}

Status migrate_to_v3(Connection& conn) {
  QV_ASSIGN(ColumnSet cols, table_columns(conn, "causal_edges"));
  return add_missing(
      conn, cols,
      {{"access_count", "ALTER TABLE causal_edges ADD COLUMN access_count INTEGER NOT NULL DEFAULT 0"},
       {"last_accessed_at", "ALTER TABLE causal_edges ADD COLUMN last_accessed_at INTEGER"}});
}

Status migrate_to_v4(Connection& conn) {
  QV_ASSIGN(ColumnSet cols, table_columns(conn, "causal_edges"));
  return add_missing(conn, cols,
                     {{"outcome_polarity",
                       "ALTER TABLE causal_edges ADD COLUMN outcome_polarity TEXT\n"
                       "             CHECK(outcome_polarity IN ('positive','negative','mixed','neutral'))"}});
}

Status migrate_to_v5(Connection& conn) {
  QV_ASSIGN(bool has_meta, table_exists(conn, "meta_causal_edges"));
  if (!has_meta) return {};
  QV_ASSIGN(ColumnSet cols, table_columns(conn, "meta_causal_edges"));
  return add_missing(conn, cols,
                     {{"strata_count", "ALTER TABLE meta_causal_edges ADD COLUMN strata_count INTEGER"},
                      {"strata", "ALTER TABLE meta_causal_edges ADD COLUMN strata TEXT"},
                      {"confounded", "ALTER TABLE meta_causal_edges ADD COLUMN confounded INTEGER"},
                      {"simpson", "ALTER TABLE meta_causal_edges ADD COLUMN simpson INTEGER"}});
}

// Rebuilds agent_facts so its scope constraint admits colon-namespaced scopes.
Status migrate_to_v7(Connection& conn) {
  QV_ASSIGN(bool has_facts, table_exists(conn, "agent_facts"));
  if (!has_facts) return {};
  // One exec runs the four statements in order. Rows are copied with their ids, then the old table
  // is dropped and the new one takes its name. Foreign keys are off at this point, so the drop
  // does not fail on references.
  return conn.exec(
      "CREATE TABLE agent_facts_v7 (\n"
      "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "    key TEXT NOT NULL,\n"
      "    value TEXT NOT NULL,\n"
      "    scope TEXT NOT NULL DEFAULT 'user' CHECK(scope IN ('user','session','agent') OR instr(scope, ':') > 1),\n"
      "    source TEXT NOT NULL DEFAULT 'agent',\n"
      "    confidence REAL NOT NULL DEFAULT 0.8,\n"
      "    created_at INTEGER NOT NULL,\n"
      "    updated_at INTEGER NOT NULL,\n"
      "    valid_to INTEGER,\n"
      "    embedding_model TEXT,\n"
      "    UNIQUE(key, value, scope)\n"
      ");\n"
      "INSERT INTO agent_facts_v7 (id, key, value, scope, source, confidence, created_at, updated_at, valid_to, "
      "embedding_model)\n"
      "    SELECT id, key, value, scope, source, confidence, created_at, updated_at, valid_to, embedding_model\n"
      "    FROM agent_facts;\n"
      "DROP TABLE agent_facts;\n"
      "ALTER TABLE agent_facts_v7 RENAME TO agent_facts;");
}

Status migrate_to_v8(Connection& conn) {
  QV_ASSIGN(bool has_logs, table_exists(conn, "session_logs"));
  if (has_logs) {
    QV_ASSIGN(ColumnSet cols, table_columns(conn, "session_logs"));
    QV_TRY(add_missing(conn, cols,
                       {{"embedding", "ALTER TABLE session_logs ADD COLUMN embedding BLOB"},
                        {"distilled_at", "ALTER TABLE session_logs ADD COLUMN distilled_at INTEGER"}}));
  }
  QV_ASSIGN(bool has_edges, table_exists(conn, "causal_edges"));
  if (has_edges) {
    QV_ASSIGN(ColumnSet cols, table_columns(conn, "causal_edges"));
    QV_TRY(add_missing(conn, cols, {{"superseded_by", "ALTER TABLE causal_edges ADD COLUMN superseded_by INTEGER"}}));
  }
  return {};
}

Status migrate_to_v9(Connection& conn) {
  QV_ASSIGN(bool has_chunks, table_exists(conn, "chunks"));
  if (!has_chunks) return {};
  QV_ASSIGN(ColumnSet cols, table_columns(conn, "chunks"));
  return add_missing(conn, cols,
                     {{"q_value", "ALTER TABLE chunks ADD COLUMN q_value REAL NOT NULL DEFAULT 0.5"},
                      {"sparse_code", "ALTER TABLE chunks ADD COLUMN sparse_code TEXT"}});
}

// Creates the token index and backfills it from every chunk and fact
// (whole words only: camelCase parts are added by later writes).
Status migrate_to_v10(Connection& conn) {
  // The index table is created before the backfill writes into it.
  QV_TRY(conn.exec(BM25_INDEX_DDL));
  // OR IGNORE skips a row a constraint rejects instead of failing the migration.
  QV_ASSIGN(Statement insert, conn.prepare("INSERT OR IGNORE INTO bm25_index (token, chunk_id) VALUES (?1, ?2)"));
  std::uint64_t count = 0;
  // count counts insert attempts, including those OR IGNORE skipped.
  auto index = [&](const std::string& id, std::string_view text) -> Status {
    for (const auto& token : tokenize(text, /*split_camel_case=*/false)) {
      insert.bind(1, token).bind(2, id);
      QV_TRY(insert.run());
      // Reset after each run so the next bind can reuse the statement.
      insert.reset();
      ++count;
    }
    return {};
  };

  QV_ASSIGN(bool has_chunks, table_exists(conn, "chunks"));
  if (has_chunks) {
    QV_ASSIGN(Statement rows, conn.prepare("SELECT id, text FROM chunks"));
    for (;;) {
      QV_ASSIGN(bool row, rows.step());
      if (!row) break;
      QV_ASSIGN(std::string id, rows.text(0));
      QV_ASSIGN(std::string text, rows.text(1));
      QV_TRY(index(id, text));
    }
  } else {
    log::debug(kLogTarget, "v10: no chunks table yet, skipping chunk backfill");
  }

  QV_ASSIGN(bool has_facts, table_exists(conn, "agent_facts"));
  if (has_facts) {
    QV_ASSIGN(Statement rows, conn.prepare("SELECT id, key, value FROM agent_facts"));
    for (;;) {
      QV_ASSIGN(bool row, rows.step());
      if (!row) break;
      QV_ASSIGN(std::int64_t id, rows.int64(0));
      QV_ASSIGN(std::string key, rows.text(1));
      QV_ASSIGN(std::string value, rows.text(2));
      // Facts are indexed under "fact:<id>" with key and value joined by a blank. For example, id
      // 7 with key "lang" and value "rust" gives id "fact:7" and text "lang rust".
      QV_TRY(index(fmt::format("fact:{}", id), fmt::format("{} {}", key, value)));
    }
  }
  log::debug(kLogTarget, "v10 migration: bm25 index backfilled", {{"count", count}});
  return {};
}

Status migrate_to_v11(Connection& conn) { return conn.exec(COOCCURRENCE_EDGES_DDL); }

Status migrate_to_v12(Connection& conn) {
  QV_ASSIGN(bool has_facts, table_exists(conn, "agent_facts"));
  if (!has_facts) return {};
  QV_ASSIGN(ColumnSet cols, table_columns(conn, "agent_facts"));
  return add_missing(conn, cols, {{"superseded_by", "ALTER TABLE agent_facts ADD COLUMN superseded_by INTEGER"}});
}

Status migrate_to_v13(Connection& conn) { return conn.exec(RECALL_AUDIT_DDL); }

Status migrate_to_v14(Connection& conn) {
  QV_ASSIGN(bool has_edges, table_exists(conn, "causal_edges"));
  if (has_edges) {
    QV_ASSIGN(ColumnSet cols, table_columns(conn, "causal_edges"));
    QV_TRY(add_missing(conn, cols,
                       {{"context_fingerprint", "ALTER TABLE causal_edges ADD COLUMN context_fingerprint TEXT"},
                        {"context_text", "ALTER TABLE causal_edges ADD COLUMN context_text TEXT"}}));
  }
  // The phase tables are created whether or not causal_edges exists. The fingerprint index is only
  // built when the table, and so the column just added, is there.
  QV_TRY(conn.exec(RUNG3_PHASE_A_TABLES_DDL));
  if (has_edges) {
    QV_TRY(conn.exec("CREATE INDEX IF NOT EXISTS idx_causal_fingerprint\n"
                     "             ON causal_edges(context_fingerprint) WHERE context_fingerprint IS NOT NULL;"));
  }
  return {};
}

Status migrate_to_v15(Connection& conn) {
  QV_ASSIGN(bool has_forks, table_exists(conn, "decision_forks"));
  if (!has_forks) return {};
  QV_ASSIGN(ColumnSet cols, table_columns(conn, "decision_forks"));
  // Only drops the column when present, so a file already without it passes untouched.
  if (!column_set_contains(cols, "fingerprint")) return {};
  return conn.exec("ALTER TABLE decision_forks DROP COLUMN fingerprint");
}

// Rebuilds causal_edges so its relation constraint admits 'co_occurrence'.
Status migrate_to_v16(Connection& conn) {
  QV_ASSIGN(bool has_edges, table_exists(conn, "causal_edges"));
  if (!has_edges) return {};
  // The copy is positional, so the SELECT order must match the new column order. COALESCE fills
  // the NOT NULL time and count columns from old rows holding NULL. Columns added by later rungs
  // (bias_flag, influenced_by) are not part of this table and come back when those rungs run.
  QV_TRY(conn.exec(
      "CREATE TABLE causal_edges_v16 (\n"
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
      "    FOREIGN KEY (from_id) REFERENCES chunks(id),\n"
      "    FOREIGN KEY (to_id) REFERENCES chunks(id)\n"
      ");\n"
      "INSERT INTO causal_edges_v16\n"
      "            SELECT id, from_id, to_id, relation, confidence, discovered_by,\n"
      "                   COALESCE(event_time, 0), COALESCE(discovered_at, 0),\n"
      "                   valid_to, task_tag, COALESCE(access_count, 0),\n"
      "                   last_accessed_at, outcome_polarity, superseded_by,\n"
      "                   context_fingerprint, context_text\n"
      "            FROM causal_edges;\n"
      "DROP TABLE causal_edges;\n"
      "ALTER TABLE causal_edges_v16 RENAME TO causal_edges;"));
  // Dropping the old table removed its indexes, so they are rebuilt on the renamed one.
  return conn.exec(CAUSAL_EDGE_INDEXES_DDL);
}

Status migrate_to_v17(Connection& conn) {
  QV_ASSIGN(bool has_edges, table_exists(conn, "causal_edges"));
  if (!has_edges) return {};
  QV_ASSIGN(ColumnSet cols, table_columns(conn, "causal_edges"));
  return add_missing(conn, cols, {{"bias_flag", "ALTER TABLE causal_edges ADD COLUMN bias_flag TEXT"}});
}

Status migrate_to_v18(Connection& conn) {
  QV_ASSIGN(bool has_edges, table_exists(conn, "causal_edges"));
  if (!has_edges) return {};
  QV_ASSIGN(ColumnSet cols, table_columns(conn, "causal_edges"));
  return add_missing(conn, cols, {{"influenced_by", "ALTER TABLE causal_edges ADD COLUMN influenced_by TEXT"}});
}

Status migrate_to_v19(Connection& conn) {
  QV_ASSIGN(bool has_table, table_exists(conn, "chunk_embeddings"));
  // The table is created only when absent.
  if (has_table) return {};
  return conn.exec(CHUNK_EMBEDDINGS_DDL);
}

// version is the schema version reached once run succeeds; a rung runs when the start version is
// below it.
struct Rung {
  std::uint32_t version;
  Status (*run)(Connection&);
};

// There is no rung 6: rung 7 serves every version up to 6.
constexpr Rung kRungs[] = {
    {2, migrate_to_v2},   {3, migrate_to_v3},   {4, migrate_to_v4},   {5, migrate_to_v5},
    {7, migrate_to_v7},   {8, migrate_to_v8},   {9, migrate_to_v9},   {10, migrate_to_v10},
    {11, migrate_to_v11}, {12, migrate_to_v12}, {13, migrate_to_v13}, {14, migrate_to_v14},
    {15, migrate_to_v15}, {16, migrate_to_v16}, {17, migrate_to_v17}, {18, migrate_to_v18},
    {19, migrate_to_v19},
};

// Names of every table and index the base batch creates.
std::vector<std::string> base_schema_names() {
  // Collects the word after each "IF NOT EXISTS " in the base DDL, up to a blank, parenthesis or
  // newline. For example, "CREATE TABLE IF NOT EXISTS chunks (" yields "chunks". Statements
  // without the marker contribute no name.
  std::vector<std::string> names;
  constexpr std::string_view kMarker = "IF NOT EXISTS ";
  std::string_view ddl = BASE_SCHEMA_DDL;
  for (std::size_t at = ddl.find(kMarker); at != std::string_view::npos; at = ddl.find(kMarker, at)) {
    at += kMarker.size();
    // With no terminator, stop is npos and substr takes the rest of the text.
    std::size_t stop = ddl.find_first_of(" (\n", at);
    names.emplace_back(ddl.substr(at, stop - at));
  }
  return names;
}

// True when every table and index of the current schema is present.
Result<bool> base_schema_complete(Connection& conn) {
  // Built once per process from the constant DDL.
  static const std::vector<std::string> kNames = base_schema_names();
  // The names go in as one JSON array bound to ?1 and are expanded by json_each, so the list needs
  // no placeholder per name.
  QV_ASSIGN(Statement st, conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name IN (SELECT value FROM json_each(?1))"));
  st.bind(1, nlohmann::json(kNames).dump());
  QV_ASSIGN(bool row, st.step());
  if (!row) return false;
  QV_ASSIGN(std::int64_t n, st.int64(0));
  // Complete only when the count of present names equals the number of expected names.
  return n == static_cast<std::int64_t>(kNames.size());
}

// Our files, of any age, hold causal_edges with these columns.
Result<bool> looks_like_ours(Connection& conn) {
  QV_ASSIGN(ColumnSet cols, table_columns(conn, "causal_edges"));
  // These five columns are present in every layout of causal_edges that the rungs start from.
  for (std::string_view c : {"id", "from_id", "to_id", "relation", "confidence"}) {
    if (!column_set_contains(cols, c)) return false;
  }
  return true;
}

Result<std::vector<std::string>> user_tables(Connection& conn) {
  // Internal sqlite_ tables are excluded. The underscore is escaped because LIKE treats a bare _
  // as any character.
  QV_ASSIGN(Statement st, conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                       "'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
  std::vector<std::string> names;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    QV_ASSIGN(std::string name, st.text(0));
    names.push_back(std::move(name));
  }
  return names;
}

Error newer_error(std::int64_t stored) {
  return Error(fmt::format("DB schema version {} is newer than supported {}", stored, SCHEMA_VERSION));
}

// Brings the schema to SCHEMA_VERSION inside the caller's transaction; sets
// `rung_ran` when a migration rung (not only the base batch) ran.
Status migrate_in_transaction(Connection& conn, bool& rung_ran) {
  // A file written by a newer schema is refused before anything changes.
  QV_ASSIGN(std::int64_t stored, conn.query_int64("PRAGMA user_version"));
  if (stored > SCHEMA_VERSION) return newer_error(stored);
  // A file already at the current version but missing base tables or indexes skips the rungs and
  // only reruns the base batch below.
  if (stored == SCHEMA_VERSION) {
    // Another process may have migrated while this one waited for the lock.
    QV_ASSIGN(bool complete, base_schema_complete(conn));
    if (complete) return {};
  }
  std::uint32_t v;
  // A user_version of 0 (never set) or below means an unversioned file, so its version is inferred
  // from its columns.
  if (stored <= 0) {
    QV_ASSIGN(v, detect_version(conn));
  } else {
    v = static_cast<std::uint32_t>(stored);
  }
  // For example, v = 5 runs rungs 7 through 19 and v = 9 runs rungs 10 through 19. Any rung error
  // ends the migration and rolls it back.
  for (const Rung& rung : kRungs) {
    if (v < rung.version) {
      QV_TRY(rung.run(conn));
      rung_ran = true;
    }
  }
  // The base batch runs after the rungs: its indexes name columns that old
  // tables only have once the rungs added them.
  QV_TRY(conn.exec(BASE_SCHEMA_DDL));
  // The new version is written last, in the same transaction, so a failure anywhere leaves the
  // stored version unchanged.
  return conn.exec(fmt::format("PRAGMA user_version = {}", SCHEMA_VERSION));
}

// The migration itself, in one transaction that holds the write lock from its
// start: a deferred one would fail at once with "database is locked" when it
// upgrades to writing while another process writes, instead of waiting.
Status migrate_schema(Connection& conn, bool& rung_ran) {
  QV_ASSIGN(Transaction tx, Transaction::begin(conn, /*immediate=*/true));
  QV_TRY(migrate_in_transaction(conn, rung_ran));  // an error rolls back through tx
  return tx.commit();
}

// Writes any violations to stderr and returns nothing: a failed check is reported the same way and
// never stops the open.
void report_foreign_key_damage(Connection& conn) {
  auto check = [&]() -> Result<std::vector<std::string>> {
    QV_ASSIGN(Statement st, conn.prepare("PRAGMA foreign_key_check"));
    std::vector<std::string> lines;
    for (;;) {
      QV_ASSIGN(bool row, st.step());
      if (!row) break;
      QV_ASSIGN(std::string table, st.text(0));
      QV_ASSIGN(std::int64_t rowid, st.int64(1));
      QV_ASSIGN(std::string parent, st.text(2));
      // Each line names the referencing table, its rowid and the parent table it points to.
      lines.push_back(fmt::format("{} rowid={} → parent {}", table, rowid, parent));
    }
    return lines;
  };
  auto violations = check();
  if (!violations.ok()) {
    std::fputs(fmt::format("[migrate] foreign_key_check failed to run: {}\n", violations.error().what()).c_str(),
               stderr);
  } else if (!violations->empty()) {
    std::fputs(fmt::format("[migrate] foreign_key_check: {} violation(s) in legacy data (kept as-is): {}\n",
                           violations->size(), fmt::join(*violations, "; "))
                   .c_str(),
               stderr);
  }
}

}  // namespace

// Returns an error for a newer version, and at the current version reports only whether base
// objects are missing. For older or unversioned files, an empty file needs migration and a file
// with tables must hold our causal_edges columns or be refused unchanged. label is used only in
// the refusal message.
Result<bool> schema_needs_migration(Connection& conn, std::string_view label) {
  QV_ASSIGN(std::int64_t stored, conn.query_int64("PRAGMA user_version"));
  if (stored > SCHEMA_VERSION) return newer_error(stored);
  if (stored == SCHEMA_VERSION) {
    QV_ASSIGN(bool complete, base_schema_complete(conn));
    return !complete;
  }
  QV_ASSIGN(std::vector<std::string> tables, user_tables(conn));
  // No user tables at all: the base batch will build the schema.
  if (tables.empty()) return true;  // a new, empty file
  QV_ASSIGN(bool ours, looks_like_ours(conn));
  if (!ours) {
    return Error(fmt::format("{} is not a quorvane database (it holds other tables: {}); refusing to open it, the "
                             "file is left unchanged",
                             label, fmt::join(tables, ", ")));
  }
  return true;
}

Status run_migrations(Connection& conn) {
  // A change of foreign_keys inside a transaction is ignored, so it is
  // switched around the migration's transaction: table rebuilds must be able
  // to drop tables that others still reference.
  QV_TRY(conn.exec("PRAGMA foreign_keys=OFF"));
  bool rung_ran = false;
  // The result is held so foreign keys are switched back on even when the migration failed, before
  // its error is returned.
  Status migrated = migrate_schema(conn, rung_ran);
  QV_TRY(conn.exec("PRAGMA foreign_keys=ON"));
  QV_TRY(migrated);
  // Damage in legacy data is reported, never repaired and never fatal. Only
  // a migrated file is checked: the check reads every referencing row.
  if (rung_ran) report_foreign_key_damage(conn);
  return {};
}

}  // namespace quorvane::store
