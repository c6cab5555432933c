#include "cli/snapshot/stored_edges.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace quorvane::snapshot {
namespace {

using store::Statement;

// Rows after an id, with what the key is made of. Left joins: a row whose
// chunk is missing is passed over (it matches nothing) but still counted as
// read.
constexpr std::string_view kEdgesAfter =
    "SELECT ce.id, cf.text, ct.text, ce.relation, ce.event_time FROM causal_edges ce\n"
    "LEFT JOIN chunks cf ON cf.id = ce.from_id LEFT JOIN chunks ct ON ct.id = ce.to_id\n"
    "WHERE ce.id > ?1 ORDER BY ce.id";
constexpr std::string_view kMetaEdgesAfter =
    "SELECT m.id, cf.text, ct.text, m.relation FROM meta_causal_edges m\n"
    "LEFT JOIN chunks cf ON cf.id = m.from_id LEFT JOIN chunks ct ON ct.id = m.to_id\n"
    "WHERE m.id > ?1 ORDER BY m.id";

// Whether one row matches, compared in SQL as the duplicate rule states it.
constexpr std::string_view kEdgeMatches =
    "SELECT 1 FROM causal_edges ce\n"
    "JOIN chunks cf ON cf.id = ce.from_id JOIN chunks ct ON ct.id = ce.to_id\n"
    "WHERE ce.id = ?1 AND cf.text = ?2 AND ct.text = ?3 AND ce.relation = ?4 AND ce.event_time = ?5";
constexpr std::string_view kEdgeMatchesWithValidity =
    "SELECT 1 FROM causal_edges ce\n"
    "JOIN chunks cf ON cf.id = ce.from_id JOIN chunks ct ON ct.id = ce.to_id\n"
    "WHERE ce.id = ?1 AND cf.text = ?2 AND ct.text = ?3 AND ce.relation = ?4 AND ce.event_time = ?5\n"
    "  AND ce.valid_to IS ?6";
constexpr std::string_view kMetaEdgeMatches =
    "SELECT 1 FROM meta_causal_edges m\n"
    "JOIN chunks cf ON cf.id = m.from_id JOIN chunks ct ON ct.id = m.to_id\n"
    "WHERE m.id = ?1 AND cf.text = ?2 AND ct.text = ?3 AND m.relation = ?4";

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

std::uint64_t StoredEdgeIndex::key(std::string_view from_text, std::string_view to_text, std::string_view relation,
                                   std::int64_t event_time) const {
  const std::hash<std::string_view> hash;
  std::uint64_t h = mix(hash(from_text), hash(to_text));
  h = mix(h, hash(relation));
  if (table_ == Table::kCausalEdges) h = mix(h, static_cast<std::uint64_t>(event_time));
  return h;
}

Status StoredEdgeIndex::catch_up(store::Connection& conn) {
  const bool edges = table_ == Table::kCausalEdges;
  QV_ASSIGN(Statement st, conn.cached(edges ? kEdgesAfter : kMetaEdgesAfter));
  // Ids are integers; the smallest one keeps the first read complete.
  st.bind(1, last_id_.value_or(INT64_MIN));
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    QV_ASSIGN(last_id_, st.int64(0));
    // Only TEXT ends and relation, and an INTEGER event time, can equal
    // what a record binds.
    if (st.column_type(1) != SQLITE_TEXT || st.column_type(2) != SQLITE_TEXT || st.column_type(3) != SQLITE_TEXT) {
      continue;
    }
    std::int64_t event_time = 0;
    if (edges) {
      if (st.column_type(4) != SQLITE_INTEGER) continue;
      event_time = sqlite3_column_int64(st.raw(), 4);
    }
    ids_.emplace(key(st.text_view(1), st.text_view(2), st.text_view(3), event_time), *last_id_);
  }
}

void StoredEdgeIndex::add(std::int64_t id, std::string_view from_text, std::string_view to_text,
                          std::string_view relation, std::int64_t event_time) {
  ids_.emplace(key(from_text, to_text, relation, event_time), id);
  if (!last_id_ || id > *last_id_) last_id_ = id;
}

Result<std::optional<std::int64_t>> StoredEdgeIndex::find(store::Connection& conn, std::uint64_t epoch,
                                                          std::string_view from_text, std::string_view to_text,
                                                          std::string_view relation, std::int64_t event_time,
                                                          const std::optional<Validity>& same_validity) {
  if (epoch_ != epoch) {
    QV_TRY(catch_up(conn));
    epoch_ = epoch;
  }
  const auto [begin, end] = ids_.equal_range(key(from_text, to_text, relation, event_time));
  if (begin == end) return std::optional<std::int64_t>{};
  std::vector<std::int64_t> candidates;
  for (auto it = begin; it != end; ++it) candidates.push_back(it->second);
  std::sort(candidates.begin(), candidates.end());

  const bool edges = table_ == Table::kCausalEdges;
  const bool by_validity = edges && same_validity.has_value();
  for (std::int64_t id : candidates) {
    QV_ASSIGN(Statement st,
              conn.cached(by_validity ? kEdgeMatchesWithValidity : edges ? kEdgeMatches : kMetaEdgeMatches));
    st.bind_all(id, from_text, to_text, relation);
    if (edges) st.bind(5, event_time);
    if (by_validity) st.bind(6, *same_validity);
    QV_ASSIGN(bool match, st.step());
    if (match) return std::optional<std::int64_t>(id);
  }
  return std::optional<std::int64_t>{};
}

}  // namespace quorvane::snapshot
