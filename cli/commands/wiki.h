// The `wiki` command: exports the memory for people to browse, as the graph
// page `graph.html` or as a note vault (see wiki_export.h).
#pragma once

#include <cstdio>

#include "cli/commands/commands.h"

namespace quorvane::cli {

// `cmd_wiki` writing its report lines to `out`. Arguments come in pairs
// "--out DIR", "--format obsidian|html", "--db PATH" (a missing value gives
// the empty path, or "html"); any other argument fails with `unknown flag
// "{}"` before the database is opened. An unknown format fails after the
// store was read and the "Exporting" line printed, before any directory is
// created. File-system errors carry the system's message; files already
// written stay. Reading the edges raises the access count of every live edge.
Status run_wiki(const CommandArgs& args, std::FILE* out);

}  // namespace quorvane::cli
