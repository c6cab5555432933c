// Reads and writes of the commands that fill in what live edges and facts
// lack, one item at a time: the chat model's confidence verdicts, outcome
// polarity labels and embedding vectors.
//
// Every function checks out a connection of `store` for its own statement
// and writes outside the write gate, each UPDATE committing on its own.
// Reads that fail give "Query failed: ..." around the database error, except
// where said otherwise; writes give the database error unchanged. Safe to
// call from any thread (each call holds its own connection).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::store {

// A live edge with its decision and outcome texts, whole.
struct EdgeToJudge {
  std::int64_t id = 0;
  std::optional<std::string> task_tag;
  std::string decision;
  std::string outcome;
};

// The `limit` most confident live edges, the newest first among equals (then
// the highest id).
Result<std::vector<EdgeToJudge>> most_confident_live_edges(const CausalStore& store, std::int64_t limit);

// Sets the confidence of edge `edge_id` to `confidence` and its discoverer to
// "llm_inferred" while the edge is live; the number of rows changed (0 for a
// closed or missing edge).
Result<std::int64_t> write_judged_confidence(const CausalStore& store, std::int64_t edge_id, double confidence);

// (id, decision, outcome) of up to `limit` live edges without an outcome
// polarity, by id.
Result<std::vector<std::tuple<std::int64_t, std::string, std::string>>> live_edges_without_polarity(
    const CausalStore& store, std::uint64_t limit);

// Stores `label` as the outcome polarity of edge `edge_id`, as given.
Status write_outcome_polarity(const CausalStore& store, std::int64_t edge_id, std::string_view label);

// (id, "decision outcome") of the live edges without an edge embedding, and
// (id, "key value") of the live facts without a fact embedding, by id; at
// most `limit` when above 0, all of them for 0.
Result<std::vector<std::pair<std::int64_t, std::string>>> live_edges_without_embedding(const CausalStore& store,
                                                                                     std::uint64_t limit);
Result<std::vector<std::pair<std::int64_t, std::string>>> live_facts_without_embedding(const CausalStore& store,
                                                                                     std::uint64_t limit);

}  // namespace quorvane::store
