// The parameters of the seventeen memory operations, one request record per
// operation, with each parameter's default written where it is declared.
// A parameter that is std::optional has no single default: its absence means
// something of its own, said beside it. Texts are views: the caller keeps
// them alive for the call. Plain values; the faces (MCP tools, Python
// methods, command line) fill them through the field table
// (core/memory/operation_table.h) or by name in C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/memory/resolve_updates.h"

namespace quorvane::memory {

// ---- recording ----

struct RecordDecisionRequest {
  std::string_view decision;
  std::string_view outcome;
  std::string_view relation;
  std::string_view task_tag;
  std::string_view confidence_source = "llm_inferred";
  std::optional<std::string_view> context;  // absent: stored as NULL
  // Absent is not the same as empty: only a given list is stored.
  std::optional<std::vector<std::int64_t>> influenced_by;
};

struct RememberRequest {
  std::string_view messages;
  std::optional<std::string_view> date;  // absent or empty: today (UTC)
};

struct RecordFactRequest {
  std::string_view key;
  std::string_view value;
  std::string_view scope = "user";
  double confidence = 0.8;
  bool replace_same_key = false;
};

struct PredictionReportRequest {};

// ---- search and trace ----

struct SearchFactsRequest {
  std::optional<std::string_view> query;  // absent or blank: the most recently updated facts
  std::optional<std::string_view> scope;  // absent: every scope
  std::uint64_t limit = 5;
};

struct SearchCausalRequest {
  std::optional<std::string_view> task_tag;  // absent: every task
  std::optional<std::string_view> query;     // absent or blank: a listing
  std::uint64_t limit = 5;
  std::string_view detail_level = "l2";
  std::uint64_t max_tokens = 0;  // 0: unlimited
  bool explain = false;
};

struct SearchMemoryRequest {
  std::string_view query;
  std::optional<std::string_view> task_tag;  // absent: every task
  std::optional<std::string_view> scope;     // absent: every scope
  std::uint64_t limit = 10;
  std::string_view detail_level = "l2";
  std::uint64_t max_tokens = 0;  // 0: unlimited
  bool explain = false;
};

struct TraceCauseRequest {
  std::string_view outcome_description;
};

struct TraceCauseChainRequest {
  std::string_view outcome_description;
  std::uint64_t max_depth = 3;
  double min_confidence = 0.5;
  std::uint64_t limit = 5;
};

struct SearchPatternsRequest {
  std::optional<std::string_view> query;     // absent: every pattern
  std::optional<std::string_view> task_tag;  // absent: every task
  std::uint64_t limit = 10;
};

struct CausalDirectoryRequest {
  std::uint64_t limit = 20;
};

// ---- causal analysis ----

struct InterventionQueryRequest {
  std::string_view action;
  std::optional<std::string_view> task_tag;  // absent: every task
  std::uint64_t max_depth = 3;
  std::uint64_t limit = 5;
};

struct CounterfactualQueryRequest {
  std::string_view decision;
  std::string_view alternative;
  std::optional<std::string_view> task_tag;  // absent: every task
  std::uint64_t limit = 5;
};

struct InvalidateDecisionRequest {
  std::int64_t edge_id = 0;
  std::optional<std::string_view> reason;  // absent: none shown (an empty one is shown)
};

struct InvalidatePatternRequest {
  std::int64_t edge_id = 0;
  std::optional<std::string_view> reason;  // absent: none shown (an empty one is shown)
};

struct ResolveUpdatesRequest {
  std::uint64_t limit = kSupersessionLimit;
  bool apply = false;
};

struct ReconstructLessonRequest {
  std::string_view query;
  std::uint64_t max_edges = 20;
  std::uint64_t calibrate = 0;  // below 2: no calibration
};

}  // namespace quorvane::memory
