/*
 * Creates and reads the per-table counters that tell caches about changes they cannot find by
 * reading appended rows. watched_tables lists each mirrored table with its indexed and liveness
 * columns, and trigger_ddl turns that list, once per process, into triggers that bump rows of
 * content_generation. install_content_generation creates the table and its triggers when
 * objects_present counts fewer than object_count. ContentWatch::read fetches every counter with
 * one statement, caching per schema cookie whether the triggers exist, and falls back to a private
 * connection's data_version when they do not. content_changes compares two readings into per-table
 * bit masks.
 */
#include "core/store/index/content_generation.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/pool.h"

namespace quorvane::store {
namespace {

// A table's position in the list is its slot in the rewrites and retirements arrays and its bit in
// ContentChanges, so it must match its Watched value.
struct WatchedTable {
  std::string_view name;     // the table, and its row in content_generation
  std::string_view trigger;  // stem of its triggers' names
  std::vector<std::string_view> content;  // indexed columns (the rowid is always one)
  std::vector<std::string_view> liveness;
};

// In Watched order. Never destroyed, like the statements below.
const std::vector<WatchedTable>& watched_tables() {
  static const std::vector<WatchedTable>& kTables = *new std::vector<WatchedTable>{
      {"chunks", "chunks", {"id", "text", "sparse_code"}, {}},
      {"agent_facts", "facts", {"key", "value"}, {"valid_to", "scope"}},
      {"causal_edges", "edges", {"from_id", "to_id"}, {"valid_to", "task_tag"}},
      {"chunk_embeddings", "chunk_embeddings", {"chunk_id", "model", "vector"}, {}},
      {"agent_facts_embeddings", "fact_embeddings", {"model", "vector"}, {}},
      {"edge_embeddings", "edge_embeddings", {"model", "vector"}, {}},
  };
  return kTables;
}

// INSERT OR IGNORE draws the random 'file' token only when the row is first created; running this
// again keeps the existing token.
constexpr std::string_view kTable =
    "CREATE TABLE IF NOT EXISTS content_generation (\n"
    "    name TEXT PRIMARY KEY,\n"
    "    generation INTEGER NOT NULL DEFAULT 0,\n"
    "    live_generation INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "INSERT OR IGNORE INTO content_generation (name, generation) VALUES ('file', random());\n";

// IS NOT rather than != so that a change from or to NULL also counts; a NULL comparison would
// leave the WHEN clause false.
std::string changed(std::string_view column) { return fmt::format("OLD.{0} IS NOT NEW.{0}", column); }

// An upsert: the first bump creates the table's row with 1, and later bumps add 1 to the named
// column.
std::string bump(std::string_view table, std::string_view column) {
  return fmt::format(
      "INSERT INTO content_generation (name, {1}) VALUES ('{0}', 1)\n"
      "        ON CONFLICT(name) DO UPDATE SET {1} = {1} + 1;\n",
      table, column);
}

// Names of the triggers, and the statements that create them. Built from the
// fixed table list above, never from values.
struct TriggerDdl {
  std::vector<std::string> names;
  std::string sql;
};

// Never destroyed: a prewarm thread may still read it while the process exits.
const TriggerDdl& trigger_ddl() {
  // Three triggers per table plus a retire trigger for tables with liveness columns: 3+4+4+3+3+3
  // gives 20 names for the six tables.
  static const TriggerDdl& kDdl = *new TriggerDdl([] {
    TriggerDdl d;
    auto add = [&](const std::string& name, std::string_view event, std::string_view table, const std::string& when,
                   std::string_view column) {
      d.names.push_back(name);
      d.sql += fmt::format("CREATE TRIGGER IF NOT EXISTS {} AFTER {} ON {}{}\nBEGIN\n    {}END;\n", name, event, table,
                           when.empty() ? "" : " WHEN " + when, bump(table, column));
    };
    for (const WatchedTable& t : watched_tables()) {
      const std::string stem = fmt::format("content_generation_{}", t.trigger);
      // An insert below the newest rowid is no append: readers by rowid miss it.
      add(stem + "_insert", "INSERT", t.name, fmt::format("NEW.rowid < (SELECT max(rowid) FROM {})", t.name),
          "generation");
      add(stem + "_delete", "DELETE", t.name, "", "generation");
      // The rowid is always compared, so an update that changes a row's rowid counts as a rewrite.
      std::string content = changed("rowid");
      for (std::string_view c : t.content) content += " OR " + changed(c);
      add(stem + "_update", "UPDATE", t.name, content, "generation");
      if (!t.liveness.empty()) {
        std::string live;
        for (std::string_view c : t.liveness) live += (live.empty() ? "" : " OR ") + changed(c);
        // Liveness changes bump live_generation, so an update of valid_to alone reads as retired,
        // not rewritten; an update touching both kinds of column fires both triggers.
        add(stem + "_retire", "UPDATE", t.name, live, "live_generation");
      }
    }
    return d;
  }());
  return kDdl;
}

// How many of the table and its triggers the schema holds.
Result<std::int64_t> objects_present(Connection& conn) {
  std::vector<std::string> names = trigger_ddl().names;
  names.emplace_back("content_generation");
  // The names go in as a single JSON array bound to ?1 and expanded by json_each, so the statement
  // text stays the same whatever the list.
  std::string list = "[";
  for (const std::string& n : names) list += (list.size() > 1 ? ",\"" : "\"") + n + "\"";
  list += "]";
  QV_ASSIGN(Statement st, conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name IN (SELECT value FROM json_each(?1))"));
  st.bind(1, list);
  QV_ASSIGN(bool row, st.step());
  if (!row) return 0;
  return st.int64(0);
}

// The trigger names plus the content_generation table itself: 21 objects.
std::int64_t object_count() { return static_cast<std::int64_t>(trigger_ddl().names.size()) + 1; }

Result<std::int64_t> cached_int64(Connection& conn, std::string_view sql) {
  QV_ASSIGN(Statement st, conn.cached(sql));
  QV_ASSIGN(bool row, st.step());
  // A statement that yields no row is reported as an error carrying SQLITE_DONE.
  if (!row) return Error("Query returned no rows", SQLITE_DONE);
  return st.int64(0);
}

constexpr std::string_view kRead =
    "SELECT (SELECT schema_version FROM pragma_schema_version), name, generation, live_generation\n"
    "             FROM content_generation";

}  // namespace

ContentChanges content_changes(const std::optional<ContentGeneration>& before, const ContentGeneration& now) {
  ContentChanges c;
  // A different file token, schema cookie or tracked state makes the per-table counters
  // incomparable, so everything is reloaded.
  if (!before || before->tracked != now.tracked || before->schema_version != now.schema_version ||
      before->token != now.token) {
    c.reload_all = true;
    return c;
  }
  for (std::size_t t = 0; t < kWatchedCount; ++t) {
    // For example, chunks' generation going from 4 to 5 sets bit 0 of rewritten.
    if (before->rewrites[t] != now.rewrites[t]) c.rewritten |= 1u << t;
    if (before->retirements[t] != now.retirements[t]) c.retired |= 1u << t;
  }
  return c;
}

Result<bool> ContentWatch::tracked(Connection& conn, std::int64_t schema_version) {
  {
    std::lock_guard lock(mu_);
    // Installing or dropping triggers moves the schema cookie, so a cached answer is reused only
    // under the same cookie; the schema query runs without the lock held.
    if (tracked_at_ && tracked_at_->first == schema_version) return tracked_at_->second;
  }
  QV_ASSIGN(std::int64_t present, objects_present(conn));
  std::lock_guard lock(mu_);
  tracked_at_ = std::make_pair(schema_version, present == object_count());
  return tracked_at_->second;
}

Result<ContentGeneration> ContentWatch::read(Connection& conn) {
  ContentGeneration g;
  // Two attempts; when neither returns a reading, or the file is untracked, control falls through
  // to the untracked path.
  for (int attempt = 0; attempt < 2; ++attempt) {
    QV_ASSIGN(std::int64_t schema_version, cached_int64(conn, "PRAGMA schema_version"));
    QV_ASSIGN(bool tracked_now, tracked(conn, schema_version));
    if (!tracked_now) break;
    auto st = conn.cached(kRead);
    if (!st.ok()) continue;  // dropped since it was checked: check again
    g = ContentGeneration{};
    g.tracked = true;
    bool read_all = true;
    for (;;) {
      auto row = st->step();
      if (!row.ok()) {
        read_all = false;
        break;
      }
      if (!*row) break;
      // The cookie is read in the same statement as the counters, so it belongs to the same
      // snapshot.
      g.schema_version = sqlite3_column_int64(st->raw(), 0);
      const std::string_view name =
          st->column_type(1) == SQLITE_TEXT ? st->text_view(1) : std::string_view();
      const std::int64_t generation = sqlite3_column_int64(st->raw(), 2);
      const std::int64_t live = sqlite3_column_int64(st->raw(), 3);
      if (name == "file") {
        g.token = generation;
        continue;
      }
      const auto& tables = watched_tables();
      for (std::size_t t = 0; t < tables.size(); ++t) {
        if (tables[t].name == name) {
          g.rewrites[t] = generation;
          g.retirements[t] = live;
        }
      }
    }
    if (!read_all) continue;
    if (g.schema_version != schema_version) {
      // The schema moved between the two reads: make sure the triggers are still there.
      QV_ASSIGN(bool still, tracked(conn, g.schema_version));
      if (!still) continue;
    }
    return g;
  }
  // Untracked: any commit moves the data version of a connection that never writes.
  std::lock_guard lock(mu_);
  // The shared untracked connection is only used while mu_ is held, so untracked reads run one at
  // a time.
  ++untracked_reads_;
  if (!untracked_conn_) {
    QV_ASSIGN(untracked_conn_, pool_->open_connection());
  }
  g = ContentGeneration{};
  QV_ASSIGN(g.schema_version, cached_int64(untracked_conn_, "PRAGMA schema_version"));
  QV_ASSIGN(g.token, cached_int64(untracked_conn_, "PRAGMA data_version"));
  return g;
}

std::uint64_t ContentWatch::untracked_reads() const {
  std::lock_guard lock(mu_);
  return untracked_reads_;
}

Result<bool> install_content_generation(Connection& conn) {
  QV_ASSIGN(std::int64_t present, objects_present(conn));
  // With every object present nothing is written; a read-only file stays untracked.
  if (present == object_count()) return false;
  if (sqlite3_db_readonly(conn.raw(), "main") == 1) return false;
  // The immediate transaction takes the write lock before any check inside it; IF NOT EXISTS
  // completes a partly installed set.
  QV_ASSIGN(Transaction tx, Transaction::begin(conn, /*immediate=*/true));
  QV_TRY(conn.exec(kTable));
  QV_TRY(conn.exec(trigger_ddl().sql));
  QV_TRY(tx.commit());
  return true;
}

Status mark_content_replaced(Connection& conn) {
  // Only the 'file' row changes; excluded.generation is the freshly drawn random token.
  return conn.exec(
      "INSERT INTO content_generation (name, generation) VALUES ('file', random())\n"
      "             ON CONFLICT(name) DO UPDATE SET generation = excluded.generation");
}

}  // namespace quorvane::store
