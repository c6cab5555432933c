// Test helpers that write store rows directly with SQL, for tests that need
// edges, chunks or facts in a particular shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/store/store.h"

namespace quorvane::testing {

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

// Runs SQL on a checkout of `store`; aborts the test on failure.
void exec_sql(const store::CausalStore& store, const std::string& sql);

// First column of the first row as text (or "" for NULL / no row).
std::string query_one(const store::CausalStore& store, const std::string& sql);

}  // namespace quorvane::testing
