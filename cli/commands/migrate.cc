/*
 * Runs two maintenance commands on a database file. `migrate` opens a plain SQLite connection,
 * creating the directory and file when needed, and reads user_version before and after running the
 * migrations. In dry-run mode it instead reads the version read-only, if the file exists, and
 * compares it with SCHEMA_VERSION. `restore` parses an edge id and an optional --db, opens the
 * memory engine and reopens the edge through a pooled connection. It then reads the edge back to
 * print it, or writes a note to the error stream when no row changed. Output streams are flushed
 * before the commands return.
 */
#include "cli/commands/migrate.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands/db_options.h"
#include "cli/lib/options.h"
#include "core/memory/open_memory.h"
#include "core/store/database_file.h"
#include "core/store/edge_repairs.h"
#include "core/store/schema/migrate.h"
#include "core/store/schema/schema.h"
#include "core/store/sqlite/sqlite.h"
#include "core/util/parse_number.h"

namespace quorvane::cli {
namespace {

using store::Connection;

constexpr std::string_view kMigrateUsage = "Usage: quorvane migrate [--db <PATH>]";
// Returned on its own when no edge id is given, and appended after a newline to the error for a
// --db without a path.
constexpr std::string_view kRestoreUsage = "Usage: quorvane restore <edge_id> [--db <PATH>]";

// Waits this long for another writer, as every other connection of the program does.
constexpr int kBusyTimeoutMs = 5000;

// A bare file name has an empty parent, so nothing is created. create_directories accepts
// directories that already exist, so only a real failure returns its system message.
Status create_parent_dir(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return Error(ec.message());
  return {};
}

// Opens the file directly rather than through the memory engine, mapping the path with
// sqlite_file_name and setting the same busy timeout.
Result<Connection> open_plain(const std::string& path, int flags) {
  QV_ASSIGN(Connection conn, Connection::open(memory::sqlite_file_name(path), flags));
  sqlite3_busy_timeout(conn.raw(), kBusyTimeoutMs);
  return conn;
}

Status migrate(const std::string& path, std::FILE* out) {
  // The directory must exist before SQLITE_OPEN_CREATE can make the file in it; the test migrates
  // a path under two missing directories.
  QV_TRY(create_parent_dir(path));
  QV_ASSIGN(Connection conn, open_plain(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  QV_ASSIGN(std::int64_t before, store::schema_version(conn));
  QV_TRY(store::run_migrations(conn));
  QV_ASSIGN(std::int64_t after, store::schema_version(conn));
  // Printed only after both version reads, so a failure in run_migrations leaves the stream empty.
  // The test's version-25 file fails this way.
  fmt::print(out, "=== Schema migration ===\nDB: {}\nuser_version before: {}\nuser_version after:  {}\n", path, before,
             after);
  if (before == after) fmt::print(out, "(already up to date)\n");
  return {};
}

// Reports what a migration would do without creating or changing anything:
// a missing file reads as version 0, and the file is opened read-only.
Status migrate_dry_run(const std::string& path, std::FILE* out) {
  std::int64_t current = 0;
  std::error_code ec;
  // Any error while checking the path makes exists return false, so that case reads as a missing
  // file at version 0.
  if (std::filesystem::exists(path, ec)) {
    QV_ASSIGN(Connection conn, open_plain(path, SQLITE_OPEN_READONLY));
    QV_ASSIGN(current, store::schema_version(conn));
  }
  const auto target = static_cast<std::int64_t>(store::SCHEMA_VERSION);
  // Gives the same message the real migration gives for a newer file, so both modes fail alike.
  if (current > target) {
    return Error(fmt::format("DB schema version {} is newer than supported {}", current, target));
  }
  fmt::print(out, "=== Schema migration (DRY RUN) ===\nDB: {}\nuser_version current: {}\nuser_version target:  {}\n",
             path, current, target);
  // A file below the target version gets the dry-run note; one at the target gets the up-to-date
  // note.
  fmt::print(out, "{}\n", current == target ? "(already up to date)" : "(dry run — nothing was migrated)");
  return {};
}

struct RestoreOptions {
  std::int64_t edge_id = 0;
  std::string db_path;
};

// dashed_words_are_positionals turns words like "-4" into edge ids rather than unknown flags.
// parse_decimal_int64 accepts "+5" but rejects "1.5", "+-3" and a value too large for int64.
Result<RestoreOptions> parse_restore_args(const CommandArgs& args) {
  std::optional<std::int64_t> id;
  std::optional<std::string> db;
  // Every word but "--db" and its path is the edge id; only a missing path
  // is told with the usage line.
  QV_TRY(OptionReader(fmt::format("\n{}", kRestoreUsage))
             .db(db)
             .positionals([&](const std::string& arg) -> Status {
               // Checked before parsing, so with "4 5" the second word fails as unexpected
               // whatever it holds.
               if (id) return Error(fmt::format("unexpected argument: {}", arg));
               id = parse_decimal_int64(arg);
               if (!id) return Error(fmt::format("edge id must be an integer, got: {}", arg));
               return {};
             })
             .dashed_words_are_positionals()
             .read(args));
  // Reached for empty arguments or for "--db x.db" alone.
  if (!id) return Error(std::string(kRestoreUsage));
  return RestoreOptions{*id, db ? *db : memory::default_db_path()};
}

}  // namespace

Status run_migrate(const CommandArgs& args, std::FILE* out) {
  QV_ASSIGN(DbDryRunOptions options, parse_db_dry_run_options(args, kMigrateUsage));
  Status done = options.dry_run ? migrate_dry_run(options.db_path, out) : migrate(options.db_path, out);
  std::fflush(out);
  return done;
}

Status run_restore(const CommandArgs& args, std::FILE* out, std::FILE* err) {
  QV_ASSIGN(RestoreOptions options, parse_restore_args(args));
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(options.db_path));
  std::int64_t changed = 0;
  {
    // The pooled connection is dropped at the end of this block, before get_edge uses the store
    // again.
    QV_ASSIGN(store::PooledConn conn, store.conn());
    QV_ASSIGN(changed, store::restore_superseded_edge(conn.get(), options.edge_id));
  }
  // A zero row count is a success: the note goes to err and nothing is written to out.
  if (changed == 0) {
    fmt::print(err, "Edge {} was not superseded (or does not exist) — nothing to restore.\n", options.edge_id);
    std::fflush(err);
    return {};
  }
  QV_ASSIGN(std::optional<store::CausalEdge> edge, store.get_edge(options.edge_id));
  if (!edge) return Error(fmt::format("edge {} vanished after restore", options.edge_id));
  // Confidence is shown with two decimals, for example 0.7 as "0.70".
  fmt::print(out, "Restored edge {}: \"{}\" → \"{}\" ({}) · confidence {:.2f}\n", options.edge_id, edge->from_text,
             edge->to_text, edge->relation, edge->confidence);
  fmt::print(out, "The old lesson is live again and will surface in searches.\n");
  std::fflush(out);
  return {};
}

Status cmd_migrate(const CommandArgs& args) { return run_migrate(args, stdout); }

Status cmd_restore(const CommandArgs& args) { return run_restore(args, stdout, stderr); }

}  // namespace quorvane::cli
