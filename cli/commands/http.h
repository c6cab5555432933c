// Options of the `http` command.
#pragma once

#include <cstdint>
#include <string>

#include "cli/commands/commands.h"

namespace quorvane::cli {

struct HttpOptions {
  std::uint16_t port = 9938;
  // Loopback by default: the service exposes every memory tool, so reaching
  // it from other machines is an explicit choice (--host 0.0.0.0).
  std::string host = "127.0.0.1";
};

// Reads `--port N` and `--host H` (each taking the next argument; a later
// one wins). A port that is not "+"? digits up to 65535 leaves the port as
// it was; a flag in the last position and every other argument are ignored.
HttpOptions parse_http_options(const CommandArgs& args);

}  // namespace quorvane::cli
