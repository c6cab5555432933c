// The retrieval pipeline: seeds from the token index, from embedding
// similarity and from node texts; spreading activation over the live graph;
// the facts it reached and the causal edges ranked by the activation of
// their ends.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/hippocampus/relation.h"
#include "core/memory/bridge.h"
#include "core/memory/engine.h"
#include "core/memory/ops/edge_search.h"
#include "core/memory/ops/fusion.h"
#include "core/memory/ops/json_lists.h"
#include "core/memory/ops/lexical_seeds.h"
#include "core/observability/metrics.h"
#include "core/patterns/tokenizer.h"
#include "core/retrieval/temporal.h"
#include "core/store/embeddings.h"
#include "core/store/rows.h"

namespace quorvane::memory {
namespace {

constexpr std::int64_t kLexicalSeeds = 16;
constexpr std::uint64_t kSemanticFactSeeds = 16;
constexpr std::uint64_t kSemanticEdgeSeeds = 16;
constexpr std::size_t kSemanticChunkSeeds = 16;
// The strongest activated chunks whose activation ranks the edges.
constexpr std::size_t kMaxBoundChunks = 900;

// Where a node's activation came from. The predecessor's text is kept once
// per distinct predecessor, in a list the origins index into.
struct Origin {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t via_text = kNone;  // index into the predecessor texts
  std::optional<std::string_view> via_relation;
  std::uint8_t hop = 0;
};

struct ActivatedChunk {
  std::string key;
  float activation = 0.0f;
  Origin origin;
};

struct ActivatedFact {
  std::int64_t id = 0;
  Origin origin;
};

// x > y for ranking, with NaN below every number (and equal to another NaN),
// so that the order is a strict weak one.
bool ranks_above(double x, double y) {
  if (std::isnan(x)) return false;
  if (std::isnan(y)) return true;
  return x > y;
}

// The rest of a "fact:" key as a whole signed 64-bit decimal (an optional
// leading "+" or "-").
std::optional<std::int64_t> parse_fact_id(std::string_view rest) {
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '-') return std::nullopt;
  }
  std::int64_t id = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (rest.empty() || ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
  return id;
}

// The chunks whose stored vector is most similar to the query's; none when
// the table is empty (no operation writes it) or cannot be read.
std::vector<RecallSeed> chunk_vector_seeds(const store::CausalStore& store, std::span<const float> query) {
  auto conn = store.conn();
  if (!conn.ok()) return {};
  auto st = conn->get().cached(
      "SELECT c.id, e.vector\n"
      "             FROM chunks c\n"
      "             JOIN chunk_embeddings e ON e.chunk_id = c.id");
  if (!st.ok()) return {};
  std::vector<std::pair<std::string, double>> scored;
  std::vector<float> vec;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return {};
    if (!*row) break;
    auto id = st->text(0);
    if (!id.ok()) return {};
    if (st->column_type(1) != SQLITE_BLOB) return {};
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(st->raw(), 1));
    if (bytes % 4 != 0) continue;
    vec.resize(bytes / 4);
    if (bytes) std::memcpy(vec.data(), sqlite3_column_blob(st->raw(), 1), bytes);
    scored.emplace_back(std::move(*id), store::cosine_similarity(query, vec));
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return ranks_above(a.second, b.second); });
  if (scored.size() > kSemanticChunkSeeds) scored.resize(kSemanticChunkSeeds);
  std::vector<RecallSeed> seeds;
  for (auto& [id, score] : scored) seeds.push_back({std::move(id), kSeedSemanticChunk});
  return seeds;
}

// Live facts by id, read with one bound JSON array of ids.
std::optional<std::unordered_map<std::int64_t, store::AgentFact>> live_facts_by_id(
    const store::CausalStore& store, std::span<const std::int64_t> ids) {
  auto conn = store.conn();
  if (!conn.ok()) return std::nullopt;
  auto st = conn->get().cached(
      "SELECT f.id, f.key, f.value, f.scope, f.source, f.confidence,\n"
      "                    f.created_at, f.updated_at\n"
      "             FROM agent_facts f\n"
      "             WHERE f.valid_to IS NULL AND f.id IN (SELECT value FROM json_each(?1))");
  if (!st.ok()) return std::nullopt;
  st->bind(1, ops::json_int_array(ids));
  auto facts = store::collect_facts(*st);
  if (!facts.ok()) return std::nullopt;
  std::unordered_map<std::int64_t, store::AgentFact> by_id;
  by_id.reserve(facts->size());
  for (store::AgentFact& f : *facts) {
    const std::int64_t id = f.id;
    by_id.emplace(id, std::move(f));
  }
  return by_id;
}

// The live edges (of `task_tag`) touching one of the first 900 activated
// chunks, ranked by the larger |activation| of their bound ends, then by
// confidence (highest first) and id; at most `rows`.
//
// The ranking runs here rather than in SQL: the candidates are found through
// the endpoint indexes with only their ids, ends and confidence, and the full
// rows are read for the winners alone, both in one read snapshot.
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

  auto conn = store.conn();
  if (!conn.ok()) return std::nullopt;
  store::Connection& db = conn->get();
  auto tx = store::Transaction::begin(db);
  if (!tx.ok()) return std::nullopt;

  std::string sql =
      "SELECT ce.id, ce.from_id, ce.to_id, ce.confidence\n"
      "             FROM causal_edges ce\n"
      "             JOIN chunks cf ON cf.id = ce.from_id\n"
      "             JOIN chunks ct ON ct.id = ce.to_id\n"
      "             WHERE +ce.valid_to IS NULL\n"
      "               AND (ce.from_id IN (SELECT value FROM json_each(?1))\n"
      "                    OR ce.to_id IN (SELECT value FROM json_each(?1)))";
  if (task_tag) sql += " AND +ce.task_tag = ?2";
  auto st = db.cached(sql);
  if (!st.ok()) return std::nullopt;
  st->bind(1, ops::json_text_array(keys));
  if (task_tag) st->bind(2, *task_tag);
  struct Candidate {
    double strength;
    double confidence;
    std::int64_t id;
  };
  std::vector<Candidate> candidates;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return std::nullopt;
    if (!*row) break;
    auto id = st->int64(0);
    auto from = st->text(1);
    auto to = st->text(2);
    auto confidence = st->real(3);
    if (!id.ok() || !from.ok() || !to.ok() || !confidence.ok()) return std::nullopt;
    candidates.push_back({std::max(strength(*from), strength(*to)), *confidence, *id});
  }
  // Ids are unique, so this is a total order.
  auto ahead = [](const Candidate& a, const Candidate& b) {
    if (a.strength != b.strength) return a.strength > b.strength;
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return a.id < b.id;
  };
  const std::size_t top = static_cast<std::size_t>(std::min<std::uint64_t>(rows, candidates.size()));
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(top), candidates.end(),
                    ahead);
  candidates.resize(top);
  if (candidates.empty()) return std::vector<store::CausalEdge>{};

  std::vector<std::int64_t> ids;
  ids.reserve(top);
  for (const Candidate& c : candidates) ids.push_back(c.id);
  auto full = db.cached(fmt::format(
      "SELECT {}\n"
      "             FROM causal_edges ce\n"
      "             JOIN chunks cf ON cf.id = ce.from_id\n"
      "             JOIN chunks ct ON ct.id = ce.to_id\n"
      "             WHERE ce.id IN (SELECT value FROM json_each(?1))",
      store::EDGE_COLUMNS));
  if (!full.ok()) return std::nullopt;
  full->bind(1, ops::json_int_array(ids));
  auto edges = store::collect_edges(*full);
  if (!edges.ok()) return std::nullopt;
  if (!tx->commit().ok()) return std::nullopt;
  std::unordered_map<std::int64_t, store::CausalEdge*> by_id;
  for (store::CausalEdge& e : *edges) by_id.emplace(e.id, &e);
  std::vector<store::CausalEdge> ranked;
  ranked.reserve(top);
  for (std::int64_t id : ids) {
    if (auto it = by_id.find(id); it != by_id.end()) ranked.push_back(std::move(*it->second));
  }
  return ranked;
}

// Puts the hits whose event time lies in the query's time window first,
// later events first within each group; otherwise keeps the order.
void order_by_time_window(std::string_view query, std::vector<EdgeHit>& hits) {
  if (hits.size() < 2) return;
  const auto window = retrieval::query_time_window(query);
  if (!window) return;
  std::stable_sort(hits.begin(), hits.end(), [&](const EdgeHit& a, const EdgeHit& b) {
    const bool in_a = window->contains(a.edge.event_time);
    const bool in_b = window->contains(b.edge.event_time);
    if (in_a != in_b) return in_a;
    return a.edge.event_time > b.edge.event_time;
  });
}

}  // namespace

std::optional<SpreadRecall> MemoryEngine::retrieve(std::string_view query, const std::optional<std::string>& task_tag,
                                                   const std::optional<std::string>& scope, std::uint64_t limit) {
  // 1. Freshness.
  graph_cache_.refresh_graph();
  graph_cache_.maybe_rebuild_graph();

  // 2. Lexical seeds.
  std::vector<RecallSeed> seeds;
  const std::vector<std::string> tokens = tokenize(query, /*split_camel_case=*/true);
  if (tokens.empty()) {
    metrics::record_recall_seeds(kSeedBm25, 0);
  } else if (auto ids = ops::lexical_seed_ids(store_, tokens, scope, kLexicalSeeds); ids.ok()) {
    metrics::record_recall_seeds(kSeedBm25, ids->size());
    seeds.reserve(ids->size());
    for (std::string& id : *ids) seeds.push_back({std::move(id), kSeedBm25});
  }

  // 3-4. Semantic seeds, when the query has a vector.
  if (auto vec = embed_query_blocking(query); vec.ok() && vec->has_value()) {
    const std::vector<float>& qv = **vec;
    std::uint64_t n_sem = 0;
    if (auto facts = store_.search_facts_semantic(qv, scope, kSemanticFactSeeds); facts.ok()) {
      for (const auto& [fact, score] : *facts) seeds.push_back({fmt::format("fact:{}", fact.id), kSeedSemantic});
      n_sem += facts->size();
    }
    if (auto edges = ops::search_edges_semantic(store_, qv, query, task_tag, kSemanticEdgeSeeds); edges.ok()) {
      for (const auto& [edge, score] : *edges) seeds.push_back({edge.from_id, kSeedSemantic});
      n_sem += edges->size();
    }
    auto chunk_seeds = chunk_vector_seeds(store_, qv);
    n_sem += chunk_seeds.size();
    for (RecallSeed& s : chunk_seeds) seeds.push_back(std::move(s));
    metrics::record_recall_seeds(kSeedSemantic, n_sem);
  }

  // 5. One seed per id; the first source that found it keeps it.
  {
    std::unordered_set<std::string> seen;
    std::erase_if(seeds, [&](const RecallSeed& s) { return !seen.insert(s.id).second; });
  }

  // 6. A seed the graph lacks was written after the build: rebuild now,
  // unless another thread is building already.
  {
    std::vector<std::string_view> keys;
    keys.reserve(seeds.size());
    for (const RecallSeed& s : seeds) keys.push_back(s.id);
    graph_cache_.rebuild_graph_if_lacking(keys);
  }

  // 7-9. Seed, spread and classify under the graph mutex.
  std::vector<ActivatedChunk> chunks;
  std::unordered_map<std::string_view, std::size_t> chunk_at;  // views of chunks[i].key
  std::vector<ActivatedFact> facts;
  std::vector<std::string> activated_keys;
  std::vector<std::string> via_texts;
  std::unordered_map<std::uint32_t, std::uint32_t> text_of_predecessor;
  std::uint64_t activated_nodes = 0;
  std::uint8_t max_hop = 0;
  bool spread = false;
  graph_cache_.with_graph([&](hippocampus::ActivationGraph& g) {
    if (g.node_count() == 0) return;

    std::vector<std::uint32_t> seed_nodes = g.seed_nodes(query, task_tag);
    std::unordered_set<std::uint32_t> listed(seed_nodes.begin(), seed_nodes.end());
    for (const RecallSeed& s : seeds) {
      if (auto v = g.find(s.id); v && listed.insert(*v).second) seed_nodes.push_back(*v);
    }
    if (seed_nodes.empty()) return;

    const auto activated = g.spread_activation(seed_nodes, hippocampus::kForward, /*learn=*/true);
    if (activated.empty()) return;
    spread = true;

    std::unordered_set<std::int64_t> fact_seen;
    chunks.reserve(activated.size());
    chunk_at.reserve(activated.size());
    for (const auto& node : activated) {
      if (std::fabs(node.activation) < g.threshold()) continue;
      ++activated_nodes;
      max_hop = std::max(max_hop, node.hop);
      Origin origin;
      origin.hop = node.hop;
      if (node.origin.kind <= hippocampus::kCooccurrence) {
        origin.via_relation = hippocampus::Relation::name(node.origin.kind);
        auto [it, fresh] = text_of_predecessor.try_emplace(node.origin.predecessor,
                                                           static_cast<std::uint32_t>(via_texts.size()));
        if (fresh) via_texts.emplace_back(g.text(node.origin.predecessor));
        origin.via_text = it->second;
      }
      const std::string_view key = g.key(node.node);
      // The co-occurrence buffer takes pairs in key order until it holds its
      // cap, so keys past the first cap + 1 could never be paired.
      if (activated_keys.size() <= hippocampus::GraphCache::COOCCURRENCE_BUFFER_CAP) {
        activated_keys.emplace_back(key);
      }
      if (key.starts_with("fact:")) {
        if (auto id = parse_fact_id(key.substr(5)); id && fact_seen.insert(*id).second) {
          facts.push_back({*id, std::move(origin)});
        }
      } else if (!key.starts_with("scope:")) {
        // chunks' capacity is reserved: views of earlier keys stay valid.
        if (!chunk_at.contains(key)) {
          chunks.push_back({std::string(key), node.activation, std::move(origin)});
          chunk_at.emplace(chunks.back().key, chunks.size() - 1);
        }
      }
    }
  });
  if (!spread) return std::nullopt;

  // 10. Keys returned together strengthen their co-occurrence.
  graph_cache_.record_cooccurrence(activated_keys);

  auto via_text = [&](const Origin& o) -> std::optional<std::string> {
    if (o.via_text == Origin::kNone) return std::nullopt;
    return via_texts[o.via_text];
  };
  SpreadRecall out;
  out.activated_nodes = activated_nodes;
  out.max_hop = max_hop;

  // 11. Fact hits: the activated facts still live (and of the scope).
  if (!facts.empty()) {
    std::vector<std::int64_t> ids;
    ids.reserve(facts.size());
    for (const ActivatedFact& f : facts) ids.push_back(f.id);
    if (auto by_id = live_facts_by_id(store_, ids)) {
      for (ActivatedFact& f : facts) {
        auto it = by_id->find(f.id);
        if (it == by_id->end()) continue;
        if (scope && it->second.scope != *scope) continue;
        out.facts.push_back({std::move(it->second), via_text(f.origin), f.origin.via_relation, f.origin.hop});
      }
    }
  }

  // 12. Edge hits, ranked by the stronger activation of their two ends.
  if (!chunks.empty()) {
    const std::uint64_t doubled = limit > std::numeric_limits<std::uint64_t>::max() / 2
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : 2 * limit;
    if (auto edges = edges_by_activation(store_, chunks, task_tag, std::max<std::uint64_t>(doubled, 10))) {
      ops::queue_edge_access_bumps(store_, *edges);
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
        if (auto it = chunk_at.find(e.from_id); it != chunk_at.end()) from = &chunks[it->second];
        if (auto it = chunk_at.find(e.to_id); it != chunk_at.end()) to = &chunks[it->second];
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
      out.edges.reserve(keep);
      for (std::size_t i = 0; i < keep; ++i) {
        EdgeHit hit{std::move(*scored[i].edge), std::nullopt, std::nullopt, 0};
        if (const ActivatedChunk* end = scored[i].end) {
          hit.via_text = via_text(end->origin);
          hit.via_relation = end->origin.via_relation;
          hit.hop = end->origin.hop;
        }
        out.edges.push_back(std::move(hit));
      }
      order_by_time_window(query, out.edges);
    }
  }

  // 13. Nothing found: the caller falls back.
  if (out.facts.empty() && out.edges.empty()) return std::nullopt;
  out.seeds = std::move(seeds);
  return out;
}

}  // namespace quorvane::memory
