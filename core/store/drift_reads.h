// The reads of the drift report: edge counts, the newest live event time,
// the live tagged edges of a trend window, the invalidated edges and the
// live edges citing them, and the share of user feedback per task tag.
//
// Every read runs on the caller's connection (one statement each, no
// transaction of its own) and writes nothing. Errors: the store's, for the
// statement or a column of the wrong storage class. Not thread-safe beyond
// the connection: one thread per connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

struct EdgeCountRow {
  std::int64_t total = 0;  // every causal edge
  std::int64_t live = 0;   // those without valid_to
};
Result<EdgeCountRow> count_edges_total_and_live(Connection& conn);

// MAX(event_time) over the live edges; nullopt when there is none.
Result<std::optional<std::int64_t>> newest_live_event_time(Connection& conn);

// A live edge with a task tag, as the trends read it.
struct TrendEdgeRow {
  std::string task_tag;
  std::int64_t event_time = 0;
  double confidence = 0.0;
  std::optional<std::string> outcome_polarity;  // as stored
  std::string outcome_text;
};
// The live tagged edges with event_time >= `start`, in the table's order.
Result<std::vector<TrendEdgeRow>> live_tagged_edges_since(Connection& conn, std::int64_t start);

// An edge with the texts of its two chunks.
struct EdgeTextsRow {
  std::int64_t id = 0;
  std::string decision_text;
  std::string outcome_text;
};

// Invalidated edges (valid_to set) whose two chunks exist, with valid_to.
struct InvalidatedEdgeRow {
  EdgeTextsRow edge;
  std::int64_t valid_to = 0;
};
Result<std::vector<InvalidatedEdgeRow>> invalidated_edges(Connection& conn);

// Live edges (both chunks present) by the edge id each entry of their
// influenced_by list names, each list in ascending edge id: one scan. An
// entry names an id as SQLite compares it with an integer id: an integer
// (JSON true and false read as 1 and 0), or a real with an integral value;
// any other entry, and a list that is not valid JSON, names none.
Result<std::unordered_map<std::int64_t, std::vector<EdgeTextsRow>>> live_edges_by_cited_id(Connection& conn);

// Per task tag of the live tagged edges: how many there are and how many
// were discovered from user feedback.
struct TagFeedbackRow {
  std::string task_tag;
  std::int64_t edges = 0;
  std::int64_t user_feedback = 0;
};
Result<std::vector<TagFeedbackRow>> live_tag_feedback_counts(Connection& conn);

}  // namespace quorvane::store
