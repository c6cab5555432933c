// The retrieval pipeline: the graph half of recall. Seeds from the token
// index, from embedding similarity and from node texts; spreading activation
// over the live graph; the facts it reached and the causal edges ranked by
// the activation of their ends. Its steps are declared in retrieve_steps.h.
//
// Safe to call from any thread: the graph cache takes its own locks, and
// each store read checks out its own connection.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/retrieval/recall_types.h"
#include "core/text/parsed_query.h"

namespace quorvane::store {
class CausalStore;
}
namespace quorvane::hippocampus {
class GraphCache;
}

namespace quorvane::retrieval {

// Refreshes the graph (catch-up, rebuild when due), then: seeds from the
// token index, from embedding similarity and from node texts containing
// `query`; spreading activation from them; the facts it reached (of `scope`,
// when given) and the causal edges (of `task_tag`) ranked by the activation
// of their ends, at most `limit`. A time phrase in the query puts the edges
// of that window first. The keys of the activated nodes go to the graph's
// co-occurrence buffer and the returned edges' ids to the store's access
// recording. Nothing when no usable graph is built or nothing is found.
// Never fails: store, model and graph problems drop the step they hit.
//
// Every such fact is returned unless `max_facts` says how many the caller
// will keep: then only the first that many are read.
std::optional<SpreadRecall> retrieve(const store::CausalStore& store, hippocampus::GraphCache& graph,
                                     std::string_view query, const std::optional<std::string>& task_tag,
                                     const std::optional<std::string>& scope, std::uint64_t limit,
                                     std::uint64_t max_facts = std::numeric_limits<std::uint64_t>::max());
// The same with the query parsed already.
std::optional<SpreadRecall> retrieve(const store::CausalStore& store, hippocampus::GraphCache& graph,
                                     const ParsedQuery& query, const std::optional<std::string>& task_tag,
                                     const std::optional<std::string>& scope, std::uint64_t limit,
                                     std::uint64_t max_facts = std::numeric_limits<std::uint64_t>::max());

}  // namespace quorvane::retrieval
