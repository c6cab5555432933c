/*
 * Runs the sleep command in one of three forms chosen by parse_sleep_options. In place,
 * consolidation runs on the database itself, or only reports with --dry-run. Immutable previews on
 * the original with a dry run, copies it beside itself with VACUUM INTO and consolidates the copy
 * for real. Restore swaps such a copy in after a timestamped backup; copies and backups are named
 * from the database's file stem and a UTC timestamp, and both consolidating forms close the store
 * they changed before printing the report.
 */
#include "cli/commands/sleep.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "cli/commands/db_options.h"
#include "cli/lib/print.h"
#include "cli/lib/safe_restore.h"
#include "core/consolidate/run.h"
#include "core/memory/open_memory.h"
#include "core/session/line_reader.h"
#include "core/store/database_file.h"
#include "core/store/sqlite/sqlite.h"
#include "core/util/clock.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using consolidate::SleepReport;

// Restore-form errors carry the restore usage instead of the general one.
std::string restore_error(std::string_view message) { return fmt::format("{}\n{}", message, kSleepRestoreUsage); }

std::string timestamp(std::int64_t unix_seconds) {
  // UTC, with the year-month-day digits and the hour-minute-second digits joined by one
  // underscore.
  return fmt::format("{:%Y%m%d_%H%M%S}", fmt::gmtime(static_cast<std::time_t>(unix_seconds)));
}

std::string beside_db(const std::string& db_path, const std::string& name) {
  // A bare file name has an empty parent, so the result is the bare name, relative like the
  // database path.
  return (fs::path(db_path).parent_path() / name).string();
}

void to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Flushed per line so progress shows while a long consolidation runs.
  std::fflush(stderr);
}

Status create_parent_dir(const std::string& db_path) {
  const fs::path parent = fs::path(db_path).parent_path();
  // A bare file name needs no directory.
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Error(ec.message(), ec.value());
  return {};
}

// A copy of the database at `db_path` in a new file at `copy_path`, made by
// SQLite on a connection of its own; a partly written copy is left in place.
Status vacuum_into(const std::string& db_path, const std::string& copy_path) {
  QV_ASSIGN(store::Connection conn, store::Connection::open(memory::sqlite_file_name(db_path), SQLITE_OPEN_READWRITE));
  // Busy writers of other processes are waited for, as the store itself does.
  return store::vacuum_into(conn, memory::sqlite_file_name(copy_path));
}

Status run_in_place(const SleepOptions& options) {
  QV_TRY(create_parent_dir(options.db_path));
  const std::int64_t now = unix_now();
  const consolidate::ConsolidationConfig config = sleep_config(options.auto_gate);
  std::optional<SleepReport> report;
  {
    QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(options.db_path));
    to_stderr("[sleep] store opened, starting consolidation\n");
    // report is filled inside the block so the store closes at its end, before the report opens a
    // store again for the drift tail.
    QV_ASSIGN(report, consolidate::run_consolidation(store, config, options.dry_run, now));
    to_stderr("[sleep] consolidation returned\n");
  }
  // A run held back by the diversity gate prints one line with the measured value and no report.
  if (report->skipped) {
    print_stdout(fmt::format(
        "=== Sleep Consolidation: SKIPPED (recent diversity {:.2f} < 0.4) — nothing new to consolidate ===\n",
        report->diversity));
    return {};
  }
  print_sleep_report(*report, options.db_path, std::nullopt);
  return {};
}

Status run_immutable(const SleepOptions& options) {
  QV_TRY(create_parent_dir(options.db_path));
  const std::int64_t now = unix_now();
  const consolidate::ConsolidationConfig config = sleep_config(options.auto_gate);
  // The database stays open until the command ends; it is only previewed.
  QV_ASSIGN(store::CausalStore original, memory::open_memory_engine(options.db_path));
  // The preview only reports, so the original database is not changed by it.
  QV_ASSIGN(SleepReport preview, consolidate::run_consolidation(original, config, /*dry_run=*/true, now));

  // The name takes a fresh clock reading, not the now passed to consolidation.
  const std::string copy_path = consolidated_copy_path(options.db_path, unix_now());
  std::error_code ec;
  // symlink_status makes a dangling symlink count as existing, so it also blocks the copy.
  if (fs::exists(fs::symlink_status(copy_path, ec))) {
    return Error(fmt::format("target {} already exists — refusing to overwrite", copy_path));
  }
  // The copy is taken after the preview, through its own connection while the original store stays
  // open.
  QV_TRY(vacuum_into(options.db_path, copy_path));

  std::optional<SleepReport> report;
  {
    QV_ASSIGN(store::CausalStore copy, memory::open_memory_engine(copy_path));
    QV_ASSIGN(report, consolidate::run_consolidation(copy, config, /*dry_run=*/false, now));
  }
  print_stdout(fmt::format(
      "=== Sleep Consolidation (IMMUTABLE — new store) ===\n"
      "  original untouched: {}\n"
      "  consolidated store: {}\n"
      "  preview diversity: {:.2f} ({} edges)\n"
      "  to activate: sleep --restore {} [--db {}]\n"
      "\n",
      options.db_path, copy_path, preview.diversity, report->replay.size(), copy_path, options.db_path));
  print_sleep_report(*report, options.db_path, copy_path);
  return {};
}

// Puts the consolidated copy in the place of the database through the safe
// restore (backup first, nothing committed lost, no stale log replayed).
Status run_restore(const SleepOptions& options) {
  std::error_code ec;
  // The same rule as for the copy: the path itself must exist, whatever it points to.
  if (!fs::exists(fs::symlink_status(options.consolidated_path, ec))) {
    return Error(fmt::format("consolidated store not found: {}", options.consolidated_path));
  }
  const std::string backup_path = restore_backup_path(options.db_path, unix_now());
  QV_ASSIGN(SafeRestoreResult result,
            safe_restore_database(options.consolidated_path, options.db_path, backup_path,
                                  [](const std::string& backup) {
                                    print_stdout(fmt::format("Backed up current store: {}\n", backup));
                                  }));
  print_stdout(fmt::format("Restored consolidated store: {} → {}\n", options.consolidated_path, options.db_path));
  // Without a database file there was nothing to back up, and no rollback file to name.
  if (result.backup_path) print_stdout(fmt::format("Backup (rollback): {}\n", *result.backup_path));
  return {};
}

}  // namespace

Result<SleepOptions> parse_sleep_options(const CommandArgs& args) {
  SleepOptions options;
  bool immutable = false;
  for (const std::string& arg : args) {
    // Both switches are looked for in every argument, including those after --restore.
    options.auto_gate = options.auto_gate || arg == "--auto";
    immutable = immutable || arg == "--immutable";
  }
  // Only the first --restore selects the path; a later one is an unexpected argument unless it is
  // a value of --db.
  const auto restore = std::find(args.begin(), args.end(), "--restore");
  if (restore != args.end()) {
    // Arguments before --restore play no part in this form.
    options.form = SleepOptions::Form::kRestore;
    auto it = restore + 1;
    if (it == args.end()) return Error(restore_error("--restore requires a path"));
    options.consolidated_path = *it++;
    std::optional<std::string> db;
    for (; it != args.end(); ++it) {
      // Example: "--restore c.db --db x" gives db x, "--restore c.db --auto" fails with
      // "unexpected arg: --auto", and a trailing "--db" alone fails naming "--db"; a repeated pair
      // keeps the last value.
      if (*it != "--db" || it + 1 == args.end()) return Error(restore_error(fmt::format("unexpected arg: {}", *it)));
      db = *++it;
    }
    options.db_path = db ? *db : memory::default_db_path();
    return options;
  }
  CommandArgs rest;
  for (const std::string& arg : args) {
    // The two switches are stripped before the shared parser sees the rest.
    if (arg != "--auto" && arg != "--immutable") rest.push_back(arg);
  }
  QV_ASSIGN(DbDryRunOptions db, parse_db_dry_run_options(rest, kSleepUsage));
  // With --immutable, dry_run is still set but run_immutable does not read it.
  options.form = immutable ? SleepOptions::Form::kImmutable : SleepOptions::Form::kInPlace;
  options.db_path = std::move(db.db_path);
  options.dry_run = db.dry_run;
  return options;
}

consolidate::ConsolidationConfig sleep_config(bool auto_gate) {
  consolidate::ConsolidationConfig config;
  // Without --auto the gate stays at 0.0.
  config.min_diversity = auto_gate ? 0.4 : 0.0;
  return config;
}

std::string db_file_stem(const std::string& db_path) {
  const fs::path name = fs::path(db_path).filename();
  const std::string text = session::display_path(name);
  // A path ending in a separator has an empty file name, hence the fallback.
  if (text.empty() || text == "." || text == "..") return "quorvane";
  const std::size_t dot = text.rfind('.');
  // Examples: "m.db" gives "m", "a.b.db" gives "a.b", ".mem" and "mem" stay whole.
  if (dot == std::string::npos || dot == 0) return text;
  return text.substr(0, dot);
}

std::string consolidated_copy_path(const std::string& db_path, std::int64_t unix_seconds) {
  return beside_db(db_path, fmt::format("{}.consolidated-{}", db_file_stem(db_path), timestamp(unix_seconds)));
}

std::string restore_backup_path(const std::string& db_path, std::int64_t unix_seconds) {
  return beside_db(db_path, fmt::format("{}.bak.{}", db_file_stem(db_path), timestamp(unix_seconds)));
}

Status cmd_sleep(const CommandArgs& args) {
  QV_ASSIGN(SleepOptions options, parse_sleep_options(args));
  switch (options.form) {
    case SleepOptions::Form::kInPlace: return run_in_place(options);
    case SleepOptions::Form::kImmutable: return run_immutable(options);
    case SleepOptions::Form::kRestore: return run_restore(options);
  }
  // Reached only if form holds a value outside its three enumerators.
  return {};
}

}  // namespace quorvane::cli
