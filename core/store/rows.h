// Shared select lists, row mappers and row collectors of the store.
// Collectors step every row and stop at the first error; they never return a
// partial list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/store/records.h"
#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// The 19 expressions of a full edge row, for "SELECT {} FROM causal_edges ce
// JOIN chunks cf ON cf.id = ce.from_id JOIN chunks ct ON ct.id = ce.to_id".
inline constexpr std::string_view EDGE_COLUMNS =
    "ce.id, cf.id, cf.text, ct.id, ct.text, ce.relation, ce.confidence,\n"
    "         ce.task_tag, ce.event_time, ce.valid_to, ce.access_count, ce.last_accessed_at,\n"
    "         ce.discovered_by, ce.discovered_at, ce.outcome_polarity, ce.superseded_by,\n"
    "         ce.context_fingerprint, ce.context_text, ce.influenced_by";
// The FROM clause that goes with EDGE_COLUMNS: an edge and its two chunks.
inline constexpr std::string_view EDGE_FROM = "FROM causal_edges ce JOIN chunks cf ON cf.id = ce.from_id JOIN chunks ct ON ct.id = ce.to_id";

// The eight columns fact_from_row reads.
inline constexpr std::string_view FACT_COLUMNS =
    "SELECT id, key, value, scope, source, confidence, created_at, updated_at";

// Reads positions 0-18 of an EDGE_COLUMNS row; a value of the wrong storage
// class is the database layer's type error.
Result<CausalEdge> edge_from_row(const Statement& row);
// Reads positions 0-7 of a row of the fact select list.
Result<AgentFact> fact_from_row(const Statement& row);

// Parses an influence list: exactly a JSON array of signed 64-bit integers.
// Anything else gives nullopt.
std::optional<std::vector<std::int64_t>> parse_influenced_by(std::string_view text);

Result<std::vector<CausalEdge>> collect_edges(Statement& st);
Result<std::vector<AgentFact>> collect_facts(Statement& st);

// (integer, text, text) rows: positions 0, 1, 2.
Result<std::vector<std::tuple<std::int64_t, std::string, std::string>>> collect_id_text_text(Statement& st);
// (integer, text) rows whose text is positions 1 and 2 joined by one blank.
Result<std::vector<std::pair<std::int64_t, std::string>>> collect_id_joined_text(Statement& st);
// (text, blob) rows: position 0 as TEXT, position 1 as BLOB.
Result<std::vector<std::pair<std::string, std::vector<std::uint8_t>>>> collect_text_blob(Statement& st);

// Steps every row of `st` through `map`; the first error ends the collection.
template <class T, class F>
Result<std::vector<T>> collect_rows(Statement& st, F&& map) {
  std::vector<T> out;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return out;
    QV_ASSIGN(T value, map(st));
    out.push_back(std::move(value));
  }
}

// Rows of the pending-prediction select (id, created_at, option_a, option_b,
// COALESCE(task_tag, ''), method) and of the decision-fork select (fork id,
// both edge ids, edge a's fingerprint, then decision, outcome, relation and
// polarity of edge a and of edge b).
Result<std::vector<PendingPredictionRow>> collect_pending_predictions(Statement& st);
Result<std::vector<DecisionForkRow>> collect_decision_forks(Statement& st);

// The type checks of edge_from_row / fact_from_row without
// building the record: the same error for the same row, nothing allocated.
Status check_edge_row(const Statement& row);
Status check_fact_row(const Statement& row);

}  // namespace quorvane::store
