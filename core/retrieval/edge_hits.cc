// The edge hits of retrieve: the live edges touching the activated chunks,
// ranked by the activation of their ends.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <variant>

#include "core/retrieval/retrieve_steps.h"
#include "core/retrieval/temporal.h"
#include "core/store/recall_reads.h"
#include "core/store/store.h"
#include "core/util/log.h"

namespace quorvane::retrieval {
namespace {

constexpr std::string_view kEdgeHitsLog = "quorvane::memory";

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

// A read of edges_by_activation that failed: the step and the store's error.
struct EdgeReadFailure {
  std::string_view step;
  Error error;
};

template <class T>
using EdgeRead = std::variant<T, EdgeReadFailure>;

// The live edges (of `task_tag`) touching one of the first 900 activated
// chunks, ranked by the larger |activation| of their bound ends, then by
// confidence (highest first) and id; at most `rows`.
//
// The ranking runs here rather than in SQL: the candidates are found through
// the endpoint indexes with only their ids and ends, confidences are read for
// the strongest of them, and the full rows for the winners alone, all in one
// read snapshot.
EdgeRead<std::vector<store::CausalEdge>> edges_by_activation(const store::CausalStore& store,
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
  if (!conn.ok()) return EdgeReadFailure{"read connection", conn.error()};
  store::Connection& db = conn->get();
  auto tx = store::Transaction::begin(db);
  if (!tx.ok()) return EdgeReadFailure{"read transaction", tx.error()};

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

  if (g_read_every_candidate.load()) {
    auto read = store::live_edges_touching(db, keys, task_tag);
    if (!read.ok()) return EdgeReadFailure{"edge candidates", read.error()};
    candidates.reserve(read->size());
    for (const store::EdgeEndsRow& r : *read) {
      candidates.push_back({std::max(strength(r.from_id), strength(r.to_id)), r.confidence, r.id});
    }
    std::sort(candidates.begin(), candidates.end(), ahead);
  } else {
    auto ends = store::edge_ends_among(db, keys);
    if (!ends.ok()) return EdgeReadFailure{"edge ends", ends.error()};
    std::unordered_map<std::int64_t, double> found;  // id -> strength of its bound ends
    for (const store::EdgeEndRow& r : *ends) {
      double& s = found.try_emplace(r.id, 0.0).first->second;
      s = std::max(s, strength(r.end));
    }
    by_strength.reserve(found.size());
    for (const auto& [id, s] : found) by_strength.emplace_back(s, id);
    std::sort(by_strength.begin(), by_strength.end(),
              [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  }

  // Ranks the next group of equal strength: its live edges (of the tag) by
  // confidence, highest first, then id.
  auto read_group = [&]() -> Status {
    const double s = by_strength[groups_read].first;
    std::vector<std::int64_t> ids;
    while (groups_read < by_strength.size() && by_strength[groups_read].first == s) {
      ids.push_back(by_strength[groups_read++].second);
    }
    QV_ASSIGN(std::vector<store::EdgeConfidenceRow> group, store::live_edge_confidences(db, ids, task_tag));
    const std::size_t first = candidates.size();
    for (const store::EdgeConfidenceRow& r : group) candidates.push_back({s, r.confidence, r.id});
    std::sort(candidates.begin() + static_cast<std::ptrdiff_t>(first), candidates.end(), ahead);
    return {};
  };

  // The full rows of the best candidates, taken in rank order until `rows`
  // have both ends (an edge whose end names no chunk is passed over).
  std::vector<store::CausalEdge> ranked;
  std::size_t next = 0;
  while (ranked.size() < rows) {
    const std::uint64_t wanted = rows - ranked.size();
    while (candidates.size() - next < wanted && groups_read < by_strength.size()) {
      if (Status s = read_group(); !s.ok()) return EdgeReadFailure{"candidate confidences", s.error()};
    }
    if (next == candidates.size()) break;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, candidates.size() - next));
    std::vector<std::int64_t> ids;
    ids.reserve(take);
    for (std::size_t i = next; i < next + take; ++i) ids.push_back(candidates[i].id);
    next += take;
    auto edges = store::edges_with_chunks_by_ids(db, ids);
    if (!edges.ok()) return EdgeReadFailure{"edge rows", edges.error()};
    std::unordered_map<std::int64_t, store::CausalEdge*> by_id;
    for (store::CausalEdge& e : *edges) by_id.emplace(e.id, &e);
    for (std::int64_t id : ids) {
      if (auto it = by_id.find(id); it != by_id.end()) ranked.push_back(std::move(*it->second));
    }
  }
  if (Status s = tx->commit(); !s.ok()) return EdgeReadFailure{"commit", s.error()};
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
  auto read = edges_by_activation(store, activation.chunks, task_tag, std::max<std::uint64_t>(doubled, 10));
  if (const auto* failed = std::get_if<EdgeReadFailure>(&read)) {
    // Recall goes on with the other hits; the failure is told once, here.
    log::warn(kEdgeHitsLog, "recall could not read its edge hits",
              {{"step", failed->step}, {"error", failed->error.chain()}});
    return out;
  }
  auto* edges = &std::get<std::vector<store::CausalEdge>>(read);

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
