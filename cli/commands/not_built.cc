// Commands whose bodies are not built yet. Each answers plainly that it is
// not available; an entry leaves this file when its command lands.
#include "cli/commands/commands.h"

#include <string_view>

namespace quorvane::cli {
namespace {

Status not_built(std::string_view name) {
  return Error("command `" + std::string(name) + "` is not built yet");
}

}  // namespace

Status cmd_cloud(const CommandArgs&) { return not_built("cloud"); }

}  // namespace quorvane::cli
