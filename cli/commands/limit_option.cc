#include "cli/commands/limit_option.h"

#include <fmt/format.h>

#include "cli/commands/command_support.h"

namespace quorvane::cli {

Result<LimitOptions> scan_limit_options(const CommandArgs& args, const LimitScan& how) {
  LimitOptions o;
  o.limit = how.default_limit;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--db") {
      if (i + 1 >= args.size()) return Error(fmt::format("--db requires a path\n{}", how.usage));
      o.db = args[++i];
    } else if (w == "--limit") {
      if (i + 1 >= args.size()) {
        if (how.limit_errors_plain) return Error("--limit requires a number");
        return Error(fmt::format("--limit requires a number\n{}", how.usage));
      }
      const std::string& v = args[++i];
      auto n = parse_plus_u64(v);
      if (!n) {
        if (how.limit_errors_plain) return Error(fmt::format("bad limit: {}", v));
        return Error(fmt::format("--limit must be a positive integer, got: {}", v));
      }
      o.limit = *n;
    } else if (!how.flag.empty() && w == how.flag) {
      o.flag = true;
    } else {
      return Error(fmt::format("unknown flag: {}\n{}", w, how.usage));
    }
  }
  return o;
}

}  // namespace quorvane::cli
