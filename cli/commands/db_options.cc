#include "cli/commands/db_options.h"

#include <fmt/format.h>

#include <optional>

#include "core/memory/open_memory.h"

namespace quorvane::cli {

Result<DbDryRunOptions> parse_db_dry_run_options(const CommandArgs& args, std::string_view usage) {
  DbDryRunOptions options;
  std::optional<std::string> db;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--db") {
      if (i + 1 >= args.size()) return Error(fmt::format("--db requires a path\n{}", usage));
      db = args[++i];
    } else if (arg == "--dry-run") {
      options.dry_run = true;
    } else {
      return Error(fmt::format("unknown flag: {}\n{}", arg, usage));
    }
  }
  options.db_path = db ? *db : memory::default_db_path();
  return options;
}

}  // namespace quorvane::cli
