// The `--db` / `--limit` option scan shared by embed, polarity and
// resolve-updates, whose error texts differ only in small ways.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/commands.h"
#include "core/util/error.h"

namespace quorvane::cli {

struct LimitOptions {
  std::optional<std::string> db;
  std::uint64_t limit = 0;
  bool flag = false;  // the command's one flag (--facts, --apply), when it has one
};

struct LimitScan {
  std::string_view usage;           // the command's usage line
  std::uint64_t default_limit = 0;
  std::string_view flag;            // "" when the command has no flag
  bool limit_errors_plain = false;  // resolve-updates: "--limit requires a number" / "bad limit: {}"
};

// Scans the words left to right; a value option takes the next word, the
// last occurrence wins; any other word is "unknown flag: {}" + usage.
Result<LimitOptions> scan_limit_options(const CommandArgs& args, const LimitScan& how);

}  // namespace quorvane::cli
