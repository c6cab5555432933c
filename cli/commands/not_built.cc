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

Status cmd_link(const CommandArgs&) { return not_built("link"); }
Status cmd_stats(const CommandArgs&) { return not_built("stats"); }
Status cmd_refute(const CommandArgs&) { return not_built("refute"); }
Status cmd_wiki(const CommandArgs&) { return not_built("wiki"); }
Status cmd_migrate(const CommandArgs&) { return not_built("migrate"); }
Status cmd_restore(const CommandArgs&) { return not_built("restore"); }
Status cmd_sleep(const CommandArgs&) { return not_built("sleep"); }
Status cmd_drift(const CommandArgs&) { return not_built("drift"); }
Status cmd_extract(const CommandArgs&) { return not_built("extract"); }
Status cmd_novelty(const CommandArgs&) { return not_built("novelty"); }
Status cmd_judge(const CommandArgs&) { return not_built("judge"); }
Status cmd_reasoning(const CommandArgs&) { return not_built("reasoning"); }
Status cmd_distill(const CommandArgs&) { return not_built("distill"); }
Status cmd_embed(const CommandArgs&) { return not_built("embed"); }
Status cmd_polarity(const CommandArgs&) { return not_built("polarity"); }
Status cmd_resolve_updates(const CommandArgs&) { return not_built("resolve-updates"); }
Status cmd_log(const CommandArgs&) { return not_built("log"); }
Status cmd_session_commit(const CommandArgs&) { return not_built("session-commit"); }
Status cmd_commit(const CommandArgs&) { return not_built("commit"); }
Status cmd_push(const CommandArgs&) { return not_built("push"); }
Status cmd_pull(const CommandArgs&) { return not_built("pull"); }
Status cmd_clone(const CommandArgs&) { return not_built("clone"); }
Status cmd_checkout(const CommandArgs&) { return not_built("checkout"); }
Status cmd_remote(const CommandArgs&) { return not_built("remote"); }
Status cmd_cloud(const CommandArgs&) { return not_built("cloud"); }
Status cmd_bench_tokens(const CommandArgs&) { return not_built("bench-tokens"); }
Status cmd_bench_agent(const CommandArgs&) { return not_built("bench-agent"); }
Status cmd_bench_compaction(const CommandArgs&) { return not_built("bench-compaction"); }

}  // namespace quorvane::cli
