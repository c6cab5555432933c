// The option scanner shared by `migrate` and `sleep`: a database path and a
// dry-run flag.
#pragma once

#include <string>
#include <string_view>

#include "cli/commands/commands.h"
#include "core/util/error.h"

namespace quorvane::cli {

struct DbDryRunOptions {
  std::string db_path;  // default_db_path() when no --db was given
  bool dry_run = false;
};

// Scans `args` left to right: "--db" takes the next argument as the path,
// whatever it is (a later "--db" wins); "--dry-run" sets the flag. Errors,
// each followed by a newline and `usage`: "--db requires a path" for a
// last "--db", "unknown flag: {}" for any other argument.
Result<DbDryRunOptions> parse_db_dry_run_options(const CommandArgs& args, std::string_view usage);

}  // namespace quorvane::cli
