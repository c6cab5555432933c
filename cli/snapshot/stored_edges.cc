#include "cli/snapshot/stored_edges.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "core/store/snapshot_import_rows.h"

namespace quorvane::snapshot {
namespace {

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
  const auto enter = [this](const store::StoredEdgeKey& k) {
    last_id_ = k.id;
    if (k.usable) ids_.emplace(key(k.from_text, k.to_text, k.relation, k.event_time), k.id);
  };
  // Ids are integers; the smallest one keeps the first read complete.
  const std::int64_t after = last_id_.value_or(INT64_MIN);
  if (table_ == Table::kCausalEdges) return store::scan_edge_keys_after(conn, after, enter);
  return store::scan_meta_edge_keys_after(conn, after, enter);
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
  for (std::int64_t id : candidates) {
    QV_ASSIGN(const bool match,
              edges ? store::edge_row_matches(conn, id, from_text, to_text, relation, event_time, same_validity)
                    : store::meta_edge_row_matches(conn, id, from_text, to_text, relation));
    if (match) return std::optional<std::int64_t>(id);
  }
  return std::optional<std::int64_t>{};
}

}  // namespace quorvane::snapshot
