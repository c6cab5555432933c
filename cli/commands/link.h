// The `link` command: runs the chain linker over the default database,
// prints its counters and the edge total, then checks whether multi-hop
// cause chains ending in an error now exist.
#pragma once

#include <cstdio>
#include <string>

#include "cli/commands/commands.h"

namespace quorvane::cli {

// `cmd_link` on the database at `db_path`, writing its report to `out`.
// Fails with "No edges. Run `extract` or `reasoning` first." (after the two
// header lines) when the database has no edge at all, or with the store's
// error; lines printed before an error stay printed.
Status run_link(const std::string& db_path, std::FILE* out);

}  // namespace quorvane::cli
