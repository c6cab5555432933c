// The `stats` command: a one-page overview of a memory database (size and
// schema, chunk layer and Q-values, edges by relation, facts by scope, meta,
// co-occurrence and embedding counts, busiest task tags, newest memory, the
// fork layer and the prediction ledger). Reads only.
#pragma once

#include <cstdio>

#include "cli/commands/commands.h"

namespace quorvane::cli {

// `cmd_stats` writing its report to `out`. Argument errors (with the usage
// line) come before the database is opened; errors of the open and of the
// leading counts come before any output; errors of the grouped queries and
// the fork counts end the report where it stands. The newest-memory line and
// the prediction line are left out when their queries fail.
Status run_stats(const CommandArgs& args, std::FILE* out);

}  // namespace quorvane::cli
