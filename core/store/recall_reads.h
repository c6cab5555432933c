// The reads and writes of recall: the candidate edges and facts the spread
// reached, the lexical index reads of the seeds, the edges near the fallback
// search's hits, the texts and rows the semantic edge search scores, and the
// recall audit rows.
//
// Each function runs its statements on the connection it is given, so that
// the caller decides the transaction (a recall step reads all of its rows in
// one snapshot). Statements come from the connection's statement cache.
// Errors are the database layer's unless a function says otherwise. A
// Connection is used by one thread at a time; the functions keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/records.h"
#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// Live facts among `ids` (any order, ids that are not live left out).
Result<std::vector<AgentFact>> live_facts_by_ids(Connection& conn, std::span<const std::int64_t> ids);

// An edge id with its two ends and confidence.
struct EdgeEndsRow {
  std::int64_t id = 0;
  std::string from_id;
  std::string to_id;
  double confidence = 0.0;
};

// The live edges (of `task_tag`, when given) with an end among `chunk_ids`,
// in no particular order.
Result<std::vector<EdgeEndsRow>> live_edges_touching(Connection& conn, std::span<const std::string> chunk_ids,
                                                     const std::optional<std::string>& task_tag);

// An edge id with one of its ends.
struct EdgeEndRow {
  std::int64_t id = 0;
  std::string end;
};

// Every edge (live or not, of any tag) whose from_id is among `chunk_ids`,
// with that end, then every edge whose to_id is, with that end: one row per
// matching end, found through the endpoint indexes alone.
Result<std::vector<EdgeEndRow>> edge_ends_among(Connection& conn, std::span<const std::string> chunk_ids);

// An edge id with its confidence.
struct EdgeConfidenceRow {
  std::int64_t id = 0;
  double confidence = 0.0;
};

// The live edges (of `task_tag`, when given) among `ids`, in no particular order.
Result<std::vector<EdgeConfidenceRow>> live_edge_confidences(Connection& conn, std::span<const std::int64_t> ids,
                                                             const std::optional<std::string>& task_tag);

// The full rows of the edges among `ids` whose two chunks exist, live or
// not, in no particular order. A statement that cannot be prepared gives the
// database layer's error; a failed row read gives "Query failed: {}".
Result<std::vector<CausalEdge>> edges_with_chunks_by_ids(Connection& conn, std::span<const std::int64_t> ids);

// The decision and outcome texts of edge `id` when it and its two chunks
// exist. Errors: "Query failed: {}".
Result<std::optional<std::pair<std::string, std::string>>> edge_chunk_texts(Connection& conn, std::int64_t id);

// The ends (from_id, to_id) of the live edges among `ids`, in the order of
// `ids`. Errors of the row reads: "Query failed: {}".
Result<std::vector<std::pair<std::string, std::string>>> live_edge_ends(Connection& conn,
                                                                        std::span<const std::int64_t> ids);

// The live edges whose two chunks exist, that are not among `excluded` and
// have an end among `chunk_ids`; with `distilled_only`, those discovered by
// distillation alone. In no particular order. Errors of the row reads:
// "Query failed: {}".
Result<std::vector<CausalEdge>> live_edges_near(Connection& conn, std::span<const std::int64_t> excluded,
                                                std::span<const std::string> chunk_ids, bool distilled_only);

// The ids of the token index rows, each token's run in index (byte) order,
// their bytes kept end to end: id i spans bytes [ends[i-1], ends[i]) and
// token t's ids are those before run_ends[t].
struct TokenChunkIds {
  std::string bytes;
  std::vector<std::size_t> ends;
  std::vector<std::size_t> run_ends;
};

// Appends the index rows of each of `tokens` in turn to `out`. An id that is
// not text is the database layer's type error.
Status read_token_chunk_ids(Connection& conn, std::span<const std::string> tokens, TokenChunkIds& out);

// How many index rows `token` has, counted up to `cap`.
Result<std::int64_t> token_row_count(Connection& conn, std::string_view token, std::int64_t cap);

// Of one index id: whether it counts (a chunk, or a live fact of `scope`
// when given) and whether `token` holds it.
struct IndexIdCheck {
  bool live = false;
  bool held = false;
};
Result<IndexIdCheck> check_index_id(Connection& conn, std::string_view id, std::string_view token,
                                    const std::optional<std::string>& scope);

// The ids of the index rows holding the most distinct `tokens`, most first,
// ties by id in byte order, at most `limit`; fact ids only while the fact is
// live and of `scope` when given.
Result<std::vector<std::string>> index_ids_by_overlap(Connection& conn, std::span<const std::string> tokens,
                                                      const std::optional<std::string>& scope, std::int64_t limit);

// The ids of `token`'s index rows that count (chunks, live facts of `scope`
// when given), read one at a time in id order. Holds a cached statement of
// the connection: one cursor per connection at a time, and the connection
// must outlive it.
class TokenIdCursor {
 public:
  static Result<TokenIdCursor> open(Connection& conn, std::string_view token,
                                    const std::optional<std::string>& scope);
  // The next id, or nullopt past the last.
  Result<std::optional<std::string>> next();

 private:
  explicit TokenIdCursor(Statement st) : st_(std::move(st)) {}
  Statement st_;
};

// A recall audit row to insert.
struct NewRecallAudit {
  std::int64_t created_at = 0;
  std::string_view query;
  std::optional<std::string_view> task_tag;
  std::string_view server;
  std::string_view mode;
  std::string_view seeds_json;
  std::int64_t activated_nodes = 0;
  std::int64_t max_hop = 0;
  std::string_view results_json;
  double latency_ms = 0.0;
  std::int64_t result_count = 0;
};

Status insert_recall_audit(Connection& conn, const NewRecallAudit& row);

// Deletes the audit rows created before `cutoff`, then those older than the
// newest `max_rows`.
Status prune_recall_audit(Connection& conn, std::int64_t cutoff, std::int64_t max_rows);

}  // namespace quorvane::store
