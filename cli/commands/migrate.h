// Two maintenance commands: `migrate` brings a database file to the current
// schema and reports the version before and after; `restore <edge_id>`
// revives one closed causal edge.
#pragma once

#include <cstdio>

#include "cli/commands/commands.h"

namespace quorvane::cli {

// `cmd_migrate` writing its report to `out`. With "--dry-run" it only
// reports the file's version and the version a migration would bring it to,
// and creates or changes nothing. A failed migration prints nothing.
Status run_migrate(const CommandArgs& args, std::FILE* out);

// `cmd_restore` writing its report to `out` and its note to `err`. Clears
// `valid_to` and `superseded_by` of the edge when it is closed; an edge that
// is live or missing only gets the nothing-to-restore note (success).
Status run_restore(const CommandArgs& args, std::FILE* out, std::FILE* err);

}  // namespace quorvane::cli
