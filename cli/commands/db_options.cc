/*
 * Reads --db and --dry-run through OptionReader, whose error messages get a newline and the usage
 * text; without --db the default database path is used.
 */
#include "cli/commands/db_options.h"

#include <fmt/format.h>

#include <optional>

#include "cli/lib/options.h"
#include "core/memory/open_memory.h"

namespace quorvane::cli {

Result<DbDryRunOptions> parse_db_dry_run_options(const CommandArgs& args, std::string_view usage) {
  DbDryRunOptions options;
  std::optional<std::string> db;
  QV_TRY(OptionReader(fmt::format("\n{}", usage)).db(db).flag("--dry-run", options.dry_run).read(args));
  options.db_path = db ? *db : memory::default_db_path();
  return options;
}

}  // namespace quorvane::cli
