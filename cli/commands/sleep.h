// The `sleep` command: one offline consolidation cycle over a memory
// database, in place (or previewed with --dry-run), on a copy made with
// "VACUUM INTO" (--immutable), or the activation of such a copy
// (--restore); and the report it prints, which ends with a drift tail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/commands.h"
#include "core/consolidate/consolidation_config.h"
#include "core/consolidate/sleep_report.h"
#include "core/util/error.h"

namespace quorvane::cli {

inline constexpr std::string_view kSleepUsage =
    "Usage: quorvane sleep [--db <PATH>] [--dry-run] [--auto] [--immutable] | sleep --restore <consolidated.db>";
inline constexpr std::string_view kSleepRestoreUsage =
    "Usage: quorvane sleep --restore <consolidated.db> [--db <PATH>]";

struct SleepOptions {
  enum class Form { kInPlace, kImmutable, kRestore };
  Form form = Form::kInPlace;
  std::string db_path;  // default_db_path() when no --db was given
  bool dry_run = false;
  bool auto_gate = false;         // --auto: the diversity gate at 0.4
  std::string consolidated_path;  // the restore form's source
};

// `--auto` and `--immutable` count anywhere. Any `--restore` selects the
// restore form: the argument after the first one is the consolidated path,
// and only `--db <PATH>` pairs may follow it ("--restore requires a path",
// "unexpected arg: {}", each with the restore usage). Otherwise the other
// arguments go to parse_db_dry_run_options with the sleep usage.
Result<SleepOptions> parse_sleep_options(const CommandArgs& args);

// The consolidation settings of `sleep`: the defaults, with the diversity
// gate at 0.4 for --auto.
consolidate::ConsolidationConfig sleep_config(bool auto_gate);

// The stem of a database file name: the name without its last extension
// (a name without a dot, or with only a leading one, whole), invalid UTF-8
// replaced; "quorvane" for a path without a file name.
std::string db_file_stem(const std::string& db_path);

// Beside the database: "{stem}.consolidated-{%Y%m%d_%H%M%S}" and
// "{stem}.bak.{%Y%m%d_%H%M%S}" of the UTC time `unix_seconds`.
std::string consolidated_copy_path(const std::string& db_path, std::int64_t unix_seconds);
std::string restore_backup_path(const std::string& db_path, std::int64_t unix_seconds);

// The report of a run for the database at `db_path` (and the copy it ran on,
// for the immutable form), up to the dry-run note; every line ends with a
// newline.
std::string sleep_report_text(const consolidate::SleepReport& report, const std::string& db_path,
                              const std::optional<std::string>& copy_path);

// The drift tail of a drift report's text: from its "② Trend drift" heading
// to the end, leading white space removed; the whole text without it.
std::string drift_tail(std::string_view drift_text);

// Prints the report on stdout, then the drift tail of the store at the copy
// path (or the database path): a store that cannot be opened ends the
// report there without a message.
void print_sleep_report(const consolidate::SleepReport& report, const std::string& db_path,
                        const std::optional<std::string>& copy_path);

}  // namespace quorvane::cli
