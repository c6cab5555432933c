/*
 * Builds the shared option scan: --db, a --limit that replaces the default only when
 * parse_plus_u64 accepts its word, and the command's flag when it names one. limit_errors_plain
 * chooses the error wording.
 */
#include "cli/commands/limit_option.h"

#include <fmt/format.h>

#include "cli/commands/command_support.h"
#include "cli/lib/options.h"

namespace quorvane::cli {

Result<LimitOptions> scan_limit_options(const CommandArgs& args, const LimitScan& how) {
  LimitOptions o;
  o.limit = how.default_limit;
  OptionReader reader(fmt::format("\n{}", how.usage));
  reader.db(o.db).value(
      "--limit", "--limit requires a number",
      [&](const std::string& v) -> Status {
        auto n = parse_plus_u64(v);
        if (!n) {
          // For example, with plain errors "--limit x" fails as "bad limit: x".
          if (how.limit_errors_plain) return Error(fmt::format("bad limit: {}", v));
          return Error(fmt::format("--limit must be a positive integer, got: {}", v));
        }
        o.limit = *n;
        return {};
      },
      how.limit_errors_plain ? OptionReader::Suffix::kPlain : OptionReader::Suffix::kWith);
  if (!how.flag.empty()) reader.flag(how.flag, o.flag);
  QV_TRY(reader.read(args));
  return o;
}

}  // namespace quorvane::cli
