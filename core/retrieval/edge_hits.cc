// The edge hits of retrieve: the live edges touching the activated chunks,
// ranked by the activation of their ends.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "core/retrieval/retrieve_steps.h"
#include "core/retrieval/temporal.h"
#include "core/store/json_lists.h"
#include "core/store/rows.h"
#include "core/store/store.h"

namespace quorvane::retrieval {
namespace {

// The strongest activated chunks whose activation ranks the edges.
constexpr std::size_t kMaxBoundChunks = 900;

// Whether edges_by_activation reads the row of every candidate (the plain
// form, which tests compare with) rather than of the strongest ones only.
std::atomic<bool> g_read_every_candidate{false};

// x > y for ranking, with NaN below every number (and equal to another NaN),
// so that the order is a strict weak one.
bool ranks_above(double x, double y) {
  if (std::isnan(x)) return false;
  if (std::isnan(y)) return true;
  return x > y;
}

// The live edges (of `task_tag`) touching one of the first 900 activated
// chunks, ranked by the larger |activation| of their bound ends, then by
// confidence (highest first) and id; at most `rows`.
//
// The ranking runs here rather than in SQL: the candidates are found through
// the endpoint indexes with only their ids and ends, confidences are read for
// the strongest of them, and the full rows for the winners alone, all in one
// read snapshot.
std::optional<std::vector<store::CausalEdge>> edges_by_activation(const store::CausalStore& store,
                                                                  std::span<const ActivatedChunk> chunks,
                                                                  const std::optional<std::string>& task_tag,
                                                                  std::uint64_t rows) {
  const std::size_t n = std::min(chunks.size(), kMaxBoundChunks);
  // Bound key -> |activation|; a NaN activation binds as NULL in SQLite and ranks as 0.
  std::unordered_map<std::string_view, double> bound;
  std::vector<std::string> keys;
  bound.reserve(n);
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = std::fabs(static_cast<double>(chunks[i].activation));
    bound.emplace(chunks[i].key, std::isnan(a) ? 0.0 : a);
    keys.push_back(chunks[i].key);
  }
  auto strength = [&](const std::string& id) {
    auto it = bound.find(id);
    return it == bound.end() ? 0.0 : it->second;
  };

  auto conn = store.read_conn();
  if (!conn.ok()) return std::nullopt;
  store::Connection& db = conn->get();
  auto tx = store::Transaction::begin(db);
  if (!tx.ok()) return std::nullopt;

  // Both ends must name a chunk; that is checked with the full rows, for
  // the winners alone.
  //
  // An edge's strength is known from the endpoint indexes alone: an end that
  // is not found among the bound keys has none. So the candidates are found
  // with their strengths there, and only the strongest groups of equal
  // strength are read (liveness, tag, confidence) until enough are ranked;
  // a spread that reached a thousand chunks reads a few dozen edge rows.
  struct Candidate {
    double strength;
    double confidence;
    std::int64_t id;
  };
  // Ids are unique, so this is a total order.
  auto ahead = [](const Candidate& a, const Candidate& b) {
    if (a.strength != b.strength) return a.strength > b.strength;
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return a.id < b.id;
  };
  std::vector<Candidate> candidates;  // in rank order, as far as read
  std::vector<std::pair<double, std::int64_t>> by_strength;  // (strength, id), strongest first
  std::size_t groups_read = 0;        // by_strength entries whose group is in `candidates`
  const std::string filter = task_tag ? " AND +ce.task_tag = ?2" : "";

  if (g_read_every_candidate.load()) {
    auto st = db.cached(
        "SELECT ce.id, ce.from_id, ce.to_id, ce.confidence\n"
        "             FROM causal_edges ce\n"
        "             WHERE +ce.valid_to IS NULL\n"
        "               AND (ce.from_id IN (SELECT value FROM json_each(?1))\n"
        "                    OR ce.to_id IN (SELECT value FROM json_each(?1)))" +
        filter);
    if (!st.ok()) return std::nullopt;
    st->bind(1, store::json_text_array(keys));
    if (task_tag) st->bind(2, *task_tag);
    auto read = store::collect_rows<Candidate>(*st, [&](const store::Statement& r) -> Result<Candidate> {
      QV_ASSIGN(std::int64_t id, r.int64(0));
      QV_ASSIGN(std::string from, r.text(1));
      QV_ASSIGN(std::string to, r.text(2));
      QV_ASSIGN(double confidence, r.real(3));
      return Candidate{std::max(strength(from), strength(to)), confidence, id};
    });
    if (!read.ok()) return std::nullopt;
    candidates = std::move(*read);
    std::sort(candidates.begin(), candidates.end(), ahead);
  } else {
    std::unordered_map<std::int64_t, double> found;  // id -> strength of its bound ends
    const std::string json_keys = store::json_text_array(keys);
    for (const char* end : {"from_id", "to_id"}) {
      auto st = db.cached(fmt::format("SELECT ce.id, ce.{0} FROM causal_edges ce\n"
                                      "             WHERE ce.{0} IN (SELECT value FROM json_each(?1))",
                                      end));
      if (!st.ok()) return std::nullopt;
      st->bind(1, json_keys);
      auto ends = store::collect_rows<std::pair<std::int64_t, double>>(
          *st, [&](const store::Statement& r) -> Result<std::pair<std::int64_t, double>> {
            QV_ASSIGN(std::int64_t id, r.int64(0));
            QV_ASSIGN(std::string key, r.text(1));
            return std::pair{id, strength(key)};
          });
      if (!ends.ok()) return std::nullopt;
      for (const auto& [id, end_strength] : *ends) {
        double& s = found.try_emplace(id, 0.0).first->second;
        s = std::max(s, end_strength);
      }
    }
    by_strength.reserve(found.size());
    for (const auto& [id, s] : found) by_strength.emplace_back(s, id);
    std::sort(by_strength.begin(), by_strength.end(),
              [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  }

  // Ranks the next group of equal strength: its live edges (of the tag) by
  // confidence, highest first, then id.
  auto group_rows = db.cached(
      "SELECT ce.id, ce.confidence FROM causal_edges ce\n"
      "             WHERE ce.id IN (SELECT value FROM json_each(?1)) AND +ce.valid_to IS NULL" +
      filter);
  if (!group_rows.ok()) return std::nullopt;
  auto read_group = [&]() -> bool {
    const double s = by_strength[groups_read].first;
    std::vector<std::int64_t> ids;
    while (groups_read < by_strength.size() && by_strength[groups_read].first == s) {
      ids.push_back(by_strength[groups_read++].second);
    }
    group_rows->bind(1, store::json_int_array(ids));
    if (task_tag) group_rows->bind(2, *task_tag);
    auto group = store::collect_rows<Candidate>(*group_rows, [&](const store::Statement& r) -> Result<Candidate> {
      QV_ASSIGN(std::int64_t id, r.int64(0));
      QV_ASSIGN(double confidence, r.real(1));
      return Candidate{s, confidence, id};
    });
    group_rows->reset();
    if (!group.ok()) return false;
    std::sort(group->begin(), group->end(), ahead);
    candidates.insert(candidates.end(), group->begin(), group->end());
    return true;
  };

  // The full rows of the best candidates, taken in rank order until `rows`
  // have both ends (an edge whose end names no chunk is passed over).
  auto full = db.cached(fmt::format(
      "SELECT {}\n"
      "             FROM causal_edges ce\n"
      "             JOIN chunks cf ON cf.id = ce.from_id\n"
      "             JOIN chunks ct ON ct.id = ce.to_id\n"
      "             WHERE ce.id IN (SELECT value FROM json_each(?1))",
      store::EDGE_COLUMNS));
  if (!full.ok()) return std::nullopt;
  std::vector<store::CausalEdge> ranked;
  std::size_t next = 0;
  while (ranked.size() < rows) {
    const std::uint64_t wanted = rows - ranked.size();
    while (candidates.size() - next < wanted && groups_read < by_strength.size()) {
      if (!read_group()) return std::nullopt;
    }
    if (next == candidates.size()) break;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, candidates.size() - next));
    std::vector<std::int64_t> ids;
    ids.reserve(take);
    for (std::size_t i = next; i < next + take; ++i) ids.push_back(candidates[i].id);
    next += take;
    full->bind(1, store::json_int_array(ids));
    auto edges = store::collect_edges(*full);
    full->reset();
    if (!edges.ok()) return std::nullopt;
    std::unordered_map<std::int64_t, store::CausalEdge*> by_id;
    for (store::CausalEdge& e : *edges) by_id.emplace(e.id, &e);
    for (std::int64_t id : ids) {
      if (auto it = by_id.find(id); it != by_id.end()) ranked.push_back(std::move(*it->second));
    }
  }
  if (!tx->commit().ok()) return std::nullopt;
  return ranked;
}

// Puts the hits whose event time lies in the query's time window first,
// later events first within each group; otherwise keeps the order.
void order_by_time_window(std::string_view query, std::vector<EdgeHit>& hits) {
  if (hits.size() < 2) return;
  const auto window = query_time_window(query);
  if (!window) return;
  std::stable_sort(hits.begin(), hits.end(), [&](const EdgeHit& a, const EdgeHit& b) {
    const bool in_a = window->contains(a.edge.event_time);
    const bool in_b = window->contains(b.edge.event_time);
    if (in_a != in_b) return in_a;
    return a.edge.event_time > b.edge.event_time;
  });
}

}  // namespace

void read_every_edge_candidate_for_testing(bool every) { g_read_every_candidate.store(every); }

std::vector<EdgeHit> edge_hits(const store::CausalStore& store, const Activation& activation,
                               std::string_view query, const std::optional<std::string>& task_tag,
                               std::uint64_t limit) {
  std::vector<EdgeHit> out;
  if (activation.chunks.empty()) return out;
  const std::uint64_t doubled =
      limit > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max() : 2 * limit;
  auto edges = edges_by_activation(store, activation.chunks, task_tag, std::max<std::uint64_t>(doubled, 10));
  if (!edges) return out;

  // Every edge read counts as an access, whether or not it makes the cut.
  std::vector<std::int64_t> read_ids;
  read_ids.reserve(edges->size());
  for (const store::CausalEdge& e : *edges) read_ids.push_back(e.id);
  store.record_access(read_ids);

  struct Scored {
    double score;
    const ActivatedChunk* end;
    store::CausalEdge* edge;
  };
  std::vector<Scored> scored;
  scored.reserve(edges->size());
  for (store::CausalEdge& e : *edges) {
    const ActivatedChunk* from = nullptr;
    const ActivatedChunk* to = nullptr;
    if (auto it = activation.chunk_at.find(e.from_id); it != activation.chunk_at.end()) {
      from = &activation.chunks[it->second];
    }
    if (auto it = activation.chunk_at.find(e.to_id); it != activation.chunk_at.end()) {
      to = &activation.chunks[it->second];
    }
    double score = from ? std::fabs(static_cast<double>(from->activation)) : 0.0;
    const ActivatedChunk* end = from;
    if (to && std::fabs(static_cast<double>(to->activation)) > score) {
      score = std::fabs(static_cast<double>(to->activation));
      end = to;
    }
    scored.push_back({score, end, &e});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return ranks_above(a.score, b.score); });
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(limit, scored.size()));
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    EdgeHit hit{std::move(*scored[i].edge), std::nullopt, std::nullopt, 0};
    if (const ActivatedChunk* end = scored[i].end) {
      hit.via_text = activation.via_text(end->origin);
      hit.via_relation = end->origin.via_relation;
      hit.hop = end->origin.hop;
    }
    out.push_back(std::move(hit));
  }
  order_by_time_window(query, out);
  return out;
}

}  // namespace quorvane::retrieval
