// Plain row records of the store, named after their tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/store/polarity.h"

namespace quorvane::store {

// One causal_edges row read back with the ids and texts of its two chunks.
// Fields are in the order of EDGE_COLUMNS (rows.h).
struct CausalEdge {
  std::int64_t id = 0;
  std::string from_id;
  std::string from_text;
  std::string to_id;
  std::string to_text;
  std::string relation;
  double confidence = 0.0;
  std::optional<std::string> task_tag;
  std::int64_t event_time = 0;
  std::optional<std::int64_t> valid_to;
  std::int64_t access_count = 0;
  std::optional<std::int64_t> last_accessed_at;
  std::string discovered_by;
  std::int64_t discovered_at = 0;
  std::optional<std::string> outcome_polarity;
  std::optional<std::int64_t> superseded_by;
  std::optional<std::string> context_fingerprint;
  std::optional<std::string> context_text;
  std::optional<std::vector<std::int64_t>> influenced_by;

  bool operator==(const CausalEdge&) const = default;
};

// One agent_facts row as read back (the fact select list's eight columns).
struct AgentFact {
  std::int64_t id = 0;
  std::string key;
  std::string value;
  std::string scope;
  std::string source;
  double confidence = 0.0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const AgentFact&) const = default;
};

// ==========================================================================
// Meta edges, supersession pairs, analysis results, the prediction ledger,
// decision forks and session turns.
// ==========================================================================

// One live meta_causal_edges row with the texts of its two decision chunks.
struct MetaEdge {
  std::int64_t id = 0;
  std::string from_id;
  std::string to_id;
  std::string relation;  // "similar_to", "repeated", "contradicts" or "refines"
  std::optional<std::string> pattern;
  double confidence = 0.0;
  std::int64_t discovered_at = 0;  // time of the last upsert
  std::optional<std::int64_t> valid_to;
  std::string from_text;
  std::string to_text;
  std::optional<std::int64_t> strata_count;
  std::optional<std::string> strata;  // the stored JSON array text
  std::optional<bool> confounded;
  std::optional<bool> simpson;

  bool operator==(const MetaEdge&) const = default;
};

// Two live edges from one decision chunk with different outcomes; the older
// (smaller id) first.
struct SupersededPair {
  std::int64_t old_edge_id = 0;
  std::int64_t new_edge_id = 0;
  std::string old_decision;
  std::string old_outcome;
  std::string new_decision;
  std::string new_outcome;

  bool operator==(const SupersededPair&) const = default;
};

// A task tag whose counted outcomes lean heavily one way.
struct PolaritySkewRow {
  std::string task_tag;
  std::vector<std::int64_t> edge_ids;  // every live edge of the tag, in row order
  std::uint64_t counted = 0;           // positive + negative edges
  double share = 0.0;                  // the larger count / counted
  bool positive_dominant = false;      // positive >= negative
};

// Mean confidence of the newest live edges against that of the older ones.
struct ConfidenceDrift {
  std::int64_t window = 0;
  double recent_mean = 0.0;
  double history_mean = 0.0;
  double delta = 0.0;  // recent_mean - history_mean
};

// One decision text recorded many times, every counted outcome alike.
struct UniformRepeatRow {
  std::string decision;
  std::vector<std::int64_t> edge_ids;  // the counted edges, in row order
  std::uint64_t count = 0;
  Polarity polarity = Polarity::kPositive;  // positive or negative
};

// One unresolved prediction of the ledger.
struct PendingPredictionRow {
  std::int64_t id = 0;
  std::int64_t created_at = 0;
  std::string option_a;
  std::string option_b;
  std::string task_tag;  // empty when none
  std::string method;
};

// Resolved predictions of one (method, task tag) group.
struct PredictionStatsRow {
  std::string method;
  std::string task_tag;  // empty when none
  std::int64_t total = 0;
  std::int64_t correct = 0;
  std::int64_t unresolvable = 0;
};

struct PredictionCounts {
  std::int64_t total = 0;
  std::int64_t correct = 0;
  std::int64_t unresolvable = 0;

  bool operator==(const PredictionCounts&) const = default;
};

// The ledger summary. Map iteration order is not defined.
struct PredictionStats {
  std::int64_t pending = 0;
  std::int64_t total = 0;
  std::int64_t correct = 0;
  std::int64_t unresolvable = 0;
  std::unordered_map<std::string, PredictionCounts> by_method;
  std::unordered_map<std::string, PredictionCounts> by_task_tag;  // "(none)" for no tag
};

// A pair of live edges recorded in the same context, with both edges' texts.
struct DecisionForkRow {
  std::int64_t id = 0;
  std::int64_t edge_id_a = 0;
  std::int64_t edge_id_b = 0;
  std::string context_fingerprint;  // of edge a
  std::string decision_a;
  std::string outcome_a;
  std::string relation_a;
  std::optional<std::string> polarity_a;
  std::string decision_b;
  std::string outcome_b;
  std::string relation_b;
  std::optional<std::string> polarity_b;
};

// One turn of an agent session as written to session_logs.
struct SessionLogTurn {
  std::string id;
  std::int64_t session_id = 0;
  std::int64_t turn_index = 0;
  std::string speaker;
  std::string text;
  std::int64_t event_time = 0;
  std::optional<std::string> task_tag;
  std::optional<std::vector<float>> embedding;
};

}  // namespace quorvane::store
