// The `refute` command: puts every enabled link of the memory's activation
// graph through the structural refutation battery, prints the grade
// distribution with sample links, and with "--store" writes each causal
// edge's grade and test details into `refutation_grade` and
// `refutation_detail` of that edge's own row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "core/hippocampus/graph.h"
#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::cli {

// `cmd_refute` on the database at `db_path`: the report to `out`, the
// loading and storing notes to `err`. "--store" anywhere in `args` turns
// storing on; every other argument is ignored.
Status run_refute(const std::string& db_path, const CommandArgs& args, std::FILE* out, std::FILE* err);

// For each forward slot of `graph` (loaded from the database that `conn`
// reads, holding its causal edges up to id `max_edge_id`), the id of the
// causal edge the slot stands for, or 0 for a slot that is no causal edge
// (fact, scope, meta and co-occurrence links). A slot matches an edge by its
// two chunk ids and its relation; edges repeated between the same two chunks
// with the same relation match in the order the graph took them (event
// time, then id). Only live edges are mapped to enabled slots.
Result<std::vector<std::int64_t>> causal_edge_of_slots(store::Connection& conn,
                                                       const hippocampus::ActivationGraph& graph,
                                                       std::int64_t max_edge_id);

}  // namespace quorvane::cli
