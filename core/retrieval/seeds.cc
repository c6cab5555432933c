// Seeds of a recall: the token index's best ids, and with a query vector the
// nearest facts, edge decisions and chunks.
#include <fmt/format.h>

#include <future>
#include <system_error>
#include <unordered_set>

#include "core/embed/cached.h"
#include "core/observability/metrics.h"
#include "core/retrieval/edge_search.h"
#include "core/retrieval/lexical_seeds.h"
#include "core/retrieval/retrieve_steps.h"
#include "core/store/store.h"
#include "core/store/index/vector_mirror.h"
#include "core/store/index/vector_scan.h"
#include "core/text/parsed_query.h"

namespace quorvane::retrieval {
namespace {

constexpr std::int64_t kLexicalSeeds = 16;
constexpr std::uint64_t kSemanticFactSeeds = 16;
constexpr std::uint64_t kSemanticEdgeSeeds = 16;
constexpr std::size_t kSemanticChunkSeeds = 16;

// The chunks whose stored vector is most similar to the query's; none when
// the table is empty (no operation writes it) or cannot be read.
std::vector<RecallSeed> chunk_vector_seeds(const store::CausalStore& store, std::span<const float> query) {
  auto view = store.vector_mirror().scan(*store.pool(), store::VectorMirror::Corpus::kChunks, std::nullopt, query);
  if (!view.ok() || view->size() == 0) return {};
  // A chunk whose id or vector cannot be read empties the answer.
  for (std::size_t r = 0; r < view->size(); ++r) {
    if (view->kind(r) == store::VectorMirror::RowKind::kDamaged) return {};
  }
  auto conn = store.read_conn();
  if (!conn.ok()) return {};
  // Highest similarity first, NaN last, ties in read order.
  auto best = view->best(conn->get(), kSemanticChunkSeeds);
  if (!best.ok()) return {};
  std::vector<RecallSeed> seeds;
  for (const auto& [r, score] : *best) seeds.push_back({view->name(r), kSeedSemanticChunk});
  return seeds;
}

}  // namespace

std::vector<RecallSeed> gather_seeds(const store::CausalStore& store, const ParsedQuery& query,
                                     const std::optional<std::string>& task_tag,
                                     const std::optional<std::string>& scope) {
  // Lexical seeds.
  std::vector<RecallSeed> seeds;
  const std::vector<std::string>& tokens = query.tokens;
  if (tokens.empty()) {
    metrics::record_recall_seeds(kSeedBm25, 0);
  } else if (auto ids = lexical_seed_ids(store, tokens, scope, kLexicalSeeds); ids.ok()) {
    metrics::record_recall_seeds(kSeedBm25, ids->size());
    seeds.reserve(ids->size());
    for (std::string& id : *ids) seeds.push_back({std::move(id), kSeedBm25});
  }

  // Semantic seeds, when the query has a vector.
  if (auto vec = embed::embed_query(query.text); vec.ok() && vec->has_value()) {
    const std::vector<float>& qv = **vec;
    std::uint64_t n_sem = 0;
    // The fact search runs on a thread of its own beside the edge search;
    // their seeds are taken in the same order as ever.
    auto search_facts = [&] { return store.search_facts_semantic(qv, scope, kSemanticFactSeeds); };
    std::future<decltype(search_facts())> facts_running;
    try {
      facts_running = std::async(std::launch::async, search_facts);
    } catch (const std::system_error&) {
      // No thread to spare: the search runs below, after the edges'.
    }
    auto edges = search_edges_semantic(store, qv, query, task_tag, kSemanticEdgeSeeds);
    if (auto facts = facts_running.valid() ? facts_running.get() : search_facts(); facts.ok()) {
      for (const auto& [fact, score] : *facts) seeds.push_back({fmt::format("fact:{}", fact.id), kSeedSemantic});
      n_sem += facts->size();
    }
    if (edges.ok()) {
      for (const auto& [edge, score] : *edges) seeds.push_back({edge.from_id, kSeedSemantic});
      n_sem += edges->size();
    }
    auto chunk_seeds = chunk_vector_seeds(store, qv);
    n_sem += chunk_seeds.size();
    for (RecallSeed& s : chunk_seeds) seeds.push_back(std::move(s));
    metrics::record_recall_seeds(kSeedSemantic, n_sem);
  }

  // One seed per id; the first source that found it keeps it.
  std::unordered_set<std::string> seen;
  std::erase_if(seeds, [&](const RecallSeed& s) { return !seen.insert(s.id).second; });
  return seeds;
}

}  // namespace quorvane::retrieval
