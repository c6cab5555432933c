// The arguments of `push`, `pull` and `clone`: at most one remote (or
// source) and "--db".
#pragma once

#include <optional>
#include <string>

#include "cli/commands/commands.h"
#include "core/util/error.h"

namespace quorvane::cli {

struct SyncArgs {
  std::optional<std::string> remote;  // none: the remote "origin"
  std::string db_path;                // default_db_path() without "--db"
};

// Left to right: "--db" takes the next argument whatever it is (a later one
// wins; last: "--db requires a path"); any other argument of two bytes or
// more beginning with "--": "unknown flag: {}"; every other argument ("",
// "-", "-x" included) is the remote; a second: "unexpected extra argument: {}".
Result<SyncArgs> parse_sync_args(const CommandArgs& args);

}  // namespace quorvane::cli
