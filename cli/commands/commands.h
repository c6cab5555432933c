// The command functions the dispatcher calls, one per command name. Each
// takes the arguments after the command's name and returns success or an
// error; the command-line entry prints the error and sets the exit status.
#pragma once

#include <string>
#include <vector>

#include "core/util/error.h"

namespace quorvane::cli {

using CommandArgs = std::vector<std::string>;
using CommandFn = Status (*)(const CommandArgs& args);

// Store and graph.
Status cmd_link(const CommandArgs& args);  // takes no arguments; any given are ignored
Status cmd_stats(const CommandArgs& args);
Status cmd_refute(const CommandArgs& args);
Status cmd_wiki(const CommandArgs& args);
Status cmd_migrate(const CommandArgs& args);
Status cmd_restore(const CommandArgs& args);

// Consolidation and reports.
Status cmd_sleep(const CommandArgs& args);
Status cmd_drift(const CommandArgs& args);

// Model-backed maintenance and session logs.
Status cmd_extract(const CommandArgs& args);
Status cmd_novelty(const CommandArgs& args);
Status cmd_judge(const CommandArgs& args);
Status cmd_reasoning(const CommandArgs& args);
Status cmd_distill(const CommandArgs& args);
Status cmd_embed(const CommandArgs& args);
Status cmd_polarity(const CommandArgs& args);
Status cmd_resolve_updates(const CommandArgs& args);

// HTTP service.
Status cmd_http(const CommandArgs& args);

// Snapshots and sync.
Status cmd_log(const CommandArgs& args);
Status cmd_session_commit(const CommandArgs& args);
Status cmd_export(const CommandArgs& args);
Status cmd_import(const CommandArgs& args);
Status cmd_commit(const CommandArgs& args);
Status cmd_push(const CommandArgs& args);
Status cmd_pull(const CommandArgs& args);
Status cmd_clone(const CommandArgs& args);
Status cmd_checkout(const CommandArgs& args);
Status cmd_remote(const CommandArgs& args);
Status cmd_cloud(const CommandArgs& args);

// Benchmarks.
Status cmd_bench_tokens(const CommandArgs& args);
Status cmd_bench_agent(const CommandArgs& args);
Status cmd_bench_compaction(const CommandArgs& args);

}  // namespace quorvane::cli
