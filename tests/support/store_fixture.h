// Test helpers around a store: fresh in-memory stores, rows written directly
// with SQL for tests that need edges, chunks, facts or session-log turns in a
// particular shape, and reading rows back. Each aborts or fails the test on
// an unexpected error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"

namespace quorvane::test {

// A fresh, migrated in-memory store; the test fails when it cannot be opened.
store::CausalStore in_memory_store();

struct EdgeSpec {
  std::string from_id;
  std::string from_text;
  std::string to_id;
  std::string to_text;
  std::string relation = "caused";
  double confidence = 0.5;
  std::int64_t event_time = 1000;
  std::optional<std::string> task_tag;
  std::optional<std::int64_t> valid_to;
  std::optional<std::string> outcome_polarity;
  std::optional<std::string> influenced_by;
  std::string discovered_by = "test";
};

// Inserts both chunks (ignored when present) and the edge; returns the edge id.
// Aborts the test on failure.
std::int64_t insert_edge(const store::CausalStore& store, const EdgeSpec& spec);

// CHUNK_SEQ once the stores opened so far have seeded it: the next number a
// chunk written now gets.
inline std::uint64_t seeded_chunk_seq() {
  store::wait_for_chunk_seq_seeds();
  return store::CHUNK_SEQ.load();
}

// Runs SQL on a checkout of `store`; aborts the test on failure.
void exec_sql(const store::CausalStore& store, const std::string& sql);

// First column of the first row as text (or "" for NULL / no row).
std::string query_one(const store::CausalStore& store, const std::string& sql);

// Every causal edge of a fresh store, in the order written (ids 1, 2, ...).
std::vector<store::CausalEdge> all_edges(const store::CausalStore& store);

// Makes every later write to causal_edges fail with "edges refused".
void refuse_edge_writes(const store::CausalStore& store);

// One session_logs row.
struct TurnRow {
  std::int64_t session_id = 0;
  std::int64_t turn_index = 0;
  std::string speaker = "user";
  std::string text;
  std::int64_t event_time = 1'700'000'000;
  std::optional<std::vector<float>> embedding;
  std::optional<std::vector<std::uint8_t>> raw_embedding;  // written instead of `embedding` when set
  std::optional<std::int64_t> distilled_at;
};

// Writes the turn with id "{session_id}:{turn_index}".
void add_turn(const store::CausalStore& store, const TurnRow& turn);

}  // namespace quorvane::test
