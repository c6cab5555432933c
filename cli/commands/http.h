// Options of the `http` command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/commands.h"
#include "core/util/error.h"

namespace quorvane::cli {

struct HttpOptions {
  std::uint16_t port = 9938;
  // Loopback by default: the service exposes every memory tool, so reaching
  // it from other machines is an explicit choice (--host 0.0.0.0).
  std::string host = "127.0.0.1";
  // Arguments that are neither option nor value, in order (the command
  // serves all the same, and says it ignores them).
  std::vector<std::string> ignored;
};

inline constexpr std::string_view kHttpUsage = "Usage: quorvane http [--port N] [--host H]";

// Reads `--port N` and `--host H` (each taking the next argument; a later
// one wins). A flag in the last position changes nothing; every other
// argument goes to `ignored`. Error, followed by a newline and kHttpUsage:
// "invalid --port value '{}': expected a number from 0 to 65535" for a value
// that is not "+"? digits up to 65535.
Result<HttpOptions> parse_http_options(const CommandArgs& args);

}  // namespace quorvane::cli
