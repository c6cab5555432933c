// The `log` command: the commit history of a database, newest first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands/commands.h"
#include "core/util/error.h"

namespace quorvane::cli {

struct LogOptions {
  bool oneline = false;
  std::optional<std::uint64_t> limit;  // stop after this many entries (0 prints one)
  std::optional<std::string> db;       // default_db_path() when absent
};

// Reads the arguments of `log` left to right: "--oneline", "--limit" <n>
// (an unsigned decimal, "+" allowed), "--db" <path>; an option's value is
// the next argument whatever it holds, a repeated option keeps its last
// value. Errors: "--limit requires a number", "--db requires a path",
// "--limit must be an integer" (cause: the parse error), "unknown flag: {}"
// (two hyphens and more), "unexpected argument: {}" (anything else).
Result<LogOptions> parse_log_args(const CommandArgs& args);

// Writes the history of the snapshot directory `dir` to `out`: "(no
// commits yet)\n" when the branch head is missing or empty; otherwise one
// entry per commit from the head down (snapshot/log_format.h), each with
// the deltas against its parent, until the first commit or the limit. Every
// object is read and verified once (the parent read for an entry's deltas
// is the next entry). Creates and opens nothing. Errors: the head's
// ("corrupt ref refs/heads/main"), an object's read or verification error,
// "history cycle at {:.8}" when the chain comes back to a commit it passed;
// entries written before an error stay written. Not thread-safe.
Status write_log(const std::string& dir, const LogOptions& options, std::FILE* out);

}  // namespace quorvane::cli
