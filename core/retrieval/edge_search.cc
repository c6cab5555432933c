#include "core/retrieval/edge_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <unordered_map>

#include "core/store/embeddings.h"
#include "core/store/recall_reads.h"
#include "core/store/store.h"
#include "core/store/index/vector_mirror.h"
#include "core/store/index/vector_scan.h"
#include "core/text/tokenizer.h"
#include "core/util/parse_number.h"

namespace quorvane::retrieval {
namespace {

using Terms = std::shared_ptr<const std::vector<std::string>>;

// The entity terms of an edge, from the store's per-edge cache; null on a miss.
Terms cached_terms(const store::CausalStore& store, std::int64_t id) {
  store::EdgeTokenCache& cache = store.edge_token_cache();
  std::lock_guard lock(cache.mu);
  auto it = cache.map.find(id);
  return it == cache.map.end() ? nullptr : it->second;
}

// Computes an edge's entity terms (those of its decision text, then those of
// its outcome text) outside the cache lock and caches them; a full cache is
// emptied whole first. Two callers may compute the same entry; the later
// insert wins.
Terms cache_terms(const store::CausalStore& store, std::int64_t id, std::string_view from_text,
                  std::string_view to_text) {
  std::vector<std::string> terms = tokenize_query_terms(from_text);
  std::vector<std::string> more = tokenize_query_terms(to_text);
  terms.insert(terms.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(terms));
  store::EdgeTokenCache& cache = store.edge_token_cache();
  std::lock_guard lock(cache.mu);
  if (cache.map.size() >= store.edge_token_cache_cap()) cache.map.clear();
  cache.map.insert_or_assign(id, shared);
  return shared;
}

double boost_score(std::uint64_t n, double factor, double cos) {
  return (static_cast<double>(n) * factor + 1.0) * cos;
}

}  // namespace

std::optional<double> parse_boost_factor(std::string_view text) { return parse_decimal_double(text); }

double entity_boost_factor() {
  const char* raw = std::getenv("QUORVANE_ENTITY_BOOST");
  if (raw == nullptr) return kDefaultEntityBoost;
  return parse_boost_factor(raw).value_or(kDefaultEntityBoost);
}

std::uint64_t entity_matches(std::span<const std::string> query_terms, std::span<const std::string> edge_terms) {
  std::uint64_t n = 0;
  for (const std::string& q : query_terms) {
    if (std::find(edge_terms.begin(), edge_terms.end(), q) != edge_terms.end()) ++n;
  }
  return n;
}

namespace {

// Semantic edge search with the query's entity terms.
Result<std::vector<std::pair<store::CausalEdge, double>>> semantic_edges(const store::CausalStore& store,
                                                                         std::span<const float> query_vector,
                                                                         std::span<const std::string> query_terms,
                                                                         const std::optional<std::string>& task_tag,
                                                                         std::uint64_t k) {
  const double factor = entity_boost_factor();

  QV_ASSIGN(store::PooledConn conn, store.conn());
  store::Connection& db = conn.get();
  // One read snapshot for the reads of texts and winners. The scores come
  // from the store's vector mirror: live edges whose two chunks exist, with
  // a vector, in id order.
  QV_ASSIGN(store::Transaction tx, store::Transaction::begin(db));
  QV_ASSIGN(store::VectorMirror::View view,
            store.vector_mirror().scan(*store.pool(), store::VectorMirror::Corpus::kEdges, task_tag, query_vector));
  if (k == 0) return std::vector<std::pair<store::CausalEdge, double>>{};
  // Every live edge is scored; the result is the scores sorted highest first
  // (ties in id order, NaN last) and cut to k.
  //
  // The score is linear in the match count n (0..Q) and monotone in the
  // cosine, so its values at the corners of n in [0, Q] and the cosine's
  // bounds from the mirror bound it. Rows whose upper bound is below the
  // k-th largest lower bound cannot make the cut and are not scored; rows
  // whose bound cannot beat the current k-th best need no entity terms.
  const std::uint64_t q = query_terms.size();
  for (std::size_t r = 0; r < view.size(); ++r) {
    if (view.matches(r) && view.kind(r) == store::VectorMirror::RowKind::kDamaged) {
      return store::query_error(view.error(r));
    }
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  auto bounds = [&](std::size_t r) -> std::pair<double, double> {
    const double corners[] = {boost_score(0, factor, view.lo(r)), boost_score(0, factor, view.hi(r)),
                              boost_score(q, factor, view.lo(r)), boost_score(q, factor, view.hi(r))};
    if (!std::isfinite(factor) ||
        std::any_of(std::begin(corners), std::end(corners), [](double x) { return std::isnan(x); })) {
      return {-kInf, kInf};
    }
    return {*std::min_element(std::begin(corners), std::end(corners)),
            *std::max_element(std::begin(corners), std::end(corners))};
  };
  std::vector<double> lows;
  for (std::size_t r = 0; r < view.size(); ++r) {
    if (view.matches(r) && view.kind(r) == store::VectorMirror::RowKind::kScored) lows.push_back(bounds(r).first);
  }
  const double first_cut = store::VectorMirror::kth_largest(std::move(lows), k);

  // One pass over the rows whose bound reaches `cut`; nothing when a row the
  // cut counted on was left out (its vector or texts changed meanwhile).
  auto pass = [&](double cut) -> Result<std::optional<store::TopK<std::int64_t>>> {
    store::TopK<std::int64_t> best(k);
    bool dropped = false;
    for (std::size_t r = 0; r < view.size(); ++r) {
      if (!view.matches(r) || view.kind(r) != store::VectorMirror::RowKind::kScored) continue;
      const double row_hi = bounds(r).second;
      if (row_hi < cut) continue;
      if (const auto bar = best.bar(); bar && !(row_hi > *bar)) continue;
      const std::int64_t id = view.id(r);
      std::uint64_t n = 0;
      if (q > 0) {
        Terms terms = cached_terms(store, id);
        if (!terms) {
          QV_ASSIGN(auto texts, store::edge_chunk_texts(db, id));
          if (texts) terms = cache_terms(store, id, texts->first, texts->second);
          if (!terms) {  // not readable in this snapshot
            dropped = true;
            continue;
          }
        }
        n = entity_matches(query_terms, *terms);
      }
      // With n known the score's bounds are those of the cosine times one factor.
      if (std::isfinite(factor)) {
        const double at_lo = boost_score(n, factor, view.lo(r));
        const double at_hi = boost_score(n, factor, view.hi(r));
        if (!std::isnan(at_lo) && !std::isnan(at_hi)) {
          const double top = std::max(at_lo, at_hi);
          if (top < cut) continue;
          if (const auto bar = best.bar(); bar && !(top > *bar)) continue;
        }
      }
      auto exact = view.exact(db, r);
      if (!exact.ok()) return store::query_error(exact.error());
      if (!*exact) {
        dropped = true;
        continue;
      }
      const double cos = **exact;
      best.push(boost_score(n, factor, cos), id);
    }
    if (dropped && cut != -kInf) return std::optional<store::TopK<std::int64_t>>{};
    return std::optional<store::TopK<std::int64_t>>(std::move(best));
  };
  QV_ASSIGN(std::optional<store::TopK<std::int64_t>> best, pass(first_cut));
  if (!best) {
    QV_ASSIGN(best, pass(-kInf));
  }
  const std::vector<std::pair<std::int64_t, double>> ranked = std::move(*best).take();
  view = {};  // the mirror is not needed for the rows

  // The winners' full rows.
  std::unordered_map<std::int64_t, store::CausalEdge> rows;
  if (!ranked.empty()) {
    std::vector<std::int64_t> winner_ids;
    for (const auto& [id, score] : ranked) winner_ids.push_back(id);
    QV_ASSIGN(std::vector<store::CausalEdge> edges, store::edges_with_chunks_by_ids(db, winner_ids));
    for (store::CausalEdge& e : edges) {
      const std::int64_t id = e.id;
      rows.emplace(id, std::move(e));
    }
  }
  QV_TRY(tx.commit());

  std::vector<std::pair<store::CausalEdge, double>> out;
  std::vector<std::int64_t> ids;
  out.reserve(ranked.size());
  ids.reserve(ranked.size());
  for (const auto& [id, score] : ranked) {
    auto it = rows.find(id);
    if (it == rows.end()) continue;
    ids.push_back(id);
    out.emplace_back(std::move(it->second), score);
  }
  store.record_access(ids);
  return out;
}

// The BM25 hits with their scores dropped, recorded as accessed.
std::vector<store::CausalEdge> accessed_edges(const store::CausalStore& store,
                                              std::vector<std::pair<store::CausalEdge, double>> scored) {
  std::vector<store::CausalEdge> edges;
  std::vector<std::int64_t> ids;
  edges.reserve(scored.size());
  ids.reserve(scored.size());
  for (auto& [edge, score] : scored) {
    ids.push_back(edge.id);
    edges.push_back(std::move(edge));
  }
  store.record_access(ids);
  return edges;
}

}  // namespace

Result<std::vector<std::pair<store::CausalEdge, double>>> search_edges_semantic(
    const store::CausalStore& store, std::span<const float> query_vector, std::string_view query_text,
    const std::optional<std::string>& task_tag, std::uint64_t k) {
  return semantic_edges(store, query_vector, tokenize_query_terms(query_text), task_tag, k);
}

Result<std::vector<std::pair<store::CausalEdge, double>>> search_edges_semantic(
    const store::CausalStore& store, std::span<const float> query_vector, const ParsedQuery& query,
    const std::optional<std::string>& task_tag, std::uint64_t k) {
  return semantic_edges(store, query_vector, query.entity_terms, task_tag, k);
}

Result<std::vector<store::CausalEdge>> search_edges_bm25(const store::CausalStore& store,
                                                         const std::optional<std::string>& task_tag,
                                                         std::string_view query_text, std::uint64_t k) {
  QV_ASSIGN(auto scored, store.search_causal_bm25(task_tag, query_text, k));
  return accessed_edges(store, std::move(scored));
}

Result<std::vector<store::CausalEdge>> search_edges_bm25(const store::CausalStore& store,
                                                         const std::optional<std::string>& task_tag,
                                                         const ParsedQuery& query, std::uint64_t k) {
  QV_ASSIGN(auto scored, store.search_causal_bm25_tokens(task_tag, query.tokens, k));
  return accessed_edges(store, std::move(scored));
}

}  // namespace quorvane::retrieval
