// reconstruct_lesson: a lesson rebuilt from the causal graph around a topic
// (seed edges, their Markov blanket, a listing of that subgraph), told as a
// narrative by the language model when one is configured, with an optional
// measure of how well repeated narratives agree.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/memory/bm25_seeds.h"
#include "core/memory/bridge.h"
#include "core/memory/edge_vectors.h"
#include "core/memory/engine.h"
#include "core/memory/narrative.h"
#include "core/store/memory_reads.h"
#include "core/store/store.h"
#include "core/text/tokenizer.h"
#include "core/util/text.h"

namespace quorvane::memory {
namespace {

constexpr std::uint64_t kSeedCount = 3;
constexpr double kSemanticSeedFloor = 0.5;
constexpr std::size_t kLineWidth = 120;
constexpr float kNarrativeTemperature = 0.0f;
constexpr float kSampleTemperature = 0.7f;
constexpr double kLowAgreement = 0.5;
// Each calibration sample is a paid model request made while the caller waits.
constexpr std::uint64_t kMaxCalibrationSamples = 10;

// The seed edges as stored now, then the live edges touching their ends
// (most confident first), on one connection.
Result<std::vector<store::CausalEdge>> load_subgraph(const store::CausalStore& store,
                                                     const std::vector<std::int64_t>& seed_ids) {
  QV_ASSIGN(store::PooledConn c, store.conn());
  store::Connection& db = c.get();
  QV_ASSIGN(std::vector<store::CausalEdge> seeds, store::edges_by_ids(db, seed_ids));

  std::vector<std::string> nodes;
  std::vector<std::int64_t> reloaded_ids;
  for (const store::CausalEdge& e : seeds) {
    nodes.push_back(e.from_id);
    nodes.push_back(e.to_id);
    reloaded_ids.push_back(e.id);
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  std::vector<store::CausalEdge> subgraph = std::move(seeds);
  if (reloaded_ids.empty()) return subgraph;  // the seeds are gone: no blanket

  QV_ASSIGN(std::vector<store::CausalEdge> neighbours, store::live_edges_touching(db, reloaded_ids, nodes));
  for (store::CausalEdge& e : neighbours) subgraph.push_back(std::move(e));
  return subgraph;
}

// "#{} {} conf={:.2} pol={} | \"{}\" → \"{}\"", the two texts shortened so
// that the line stays near 120 characters.
std::string listing_line(const store::CausalEdge& e) {
  const std::string head = fmt::format("#{} {} conf={:.2f} pol={}", e.id, e.relation, e.confidence,
                                       e.outcome_polarity.value_or("?"));
  const std::size_t c = char_count(head);
  std::size_t budget = c + 10 < kLineWidth + 1 ? kLineWidth - (c + 10) : 0;
  if (budget < 3) budget = 2;
  return fmt::format("{} | \"{}\" → \"{}\"", head, truncate_chars(e.from_text, budget / 2),
                     truncate_chars(e.to_text, budget - budget / 2));
}

// Mean Jaccard similarity of the samples' distinct-token sets over all pairs.
double agreement(const std::vector<std::string>& samples) {
  std::vector<std::vector<std::string>> tokens;
  std::vector<std::unordered_set<std::string_view>> sets;
  tokens.reserve(samples.size());
  for (const std::string& s : samples) tokens.push_back(tokenize(s, /*split_camel_case=*/false));
  for (const auto& t : tokens) sets.emplace_back(t.begin(), t.end());
  double total = 0.0;
  std::uint64_t pairs = 0;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    for (std::size_t j = i + 1; j < sets.size(); ++j) {
      std::size_t shared = 0;
      for (std::string_view t : sets[i]) shared += sets[j].contains(t) ? 1 : 0;
      const std::size_t all = sets[i].size() + sets[j].size() - shared;
      total += all == 0 ? 1.0 : static_cast<double>(shared) / static_cast<double>(all);
      ++pairs;
    }
  }
  return pairs ? total / static_cast<double>(pairs) : 0.0;
}

}  // namespace

std::string MemoryEngine::reconstruct_lesson(const ReconstructLessonRequest& request) {
  const std::string_view query = request.query;
  const store::CausalStore& db = store();
  const std::uint64_t max_edges = request.max_edges;
  const std::uint64_t calibrate = request.calibrate;

  // 1. Seeds: the closest edges by vector, else by BM25.
  std::string_view label = "[bm25]";
  std::vector<std::int64_t> seed_ids;
  if (auto vec = embed_query_blocking(query); vec.ok() && vec->has_value()) {
    if (auto scored = load_edges_with_vectors(db, **vec, kSeedCount); scored.ok()) {
      for (const auto& [edge, score] : *scored) {
        if (score >= kSemanticSeedFloor) seed_ids.push_back(edge.id);
      }
      if (!seed_ids.empty()) label = "[semantic]";
    }
  }
  if (seed_ids.empty()) {
    if (auto hits = bm25_edge_hits(db, std::nullopt, query, kSeedCount); hits.ok()) {
      for (const auto& [edge, score] : *hits) seed_ids.push_back(edge.id);
      db.record_access(seed_ids);
    }
  }
  if (seed_ids.empty()) return fmt::format("{} 📭 No recorded causal context found for \"{}\".", label, query);

  // 2-5. The seeds as stored now and their Markov blanket, cut to max_edges.
  auto subgraph = load_subgraph(db, seed_ids);
  if (!subgraph.ok()) return fmt::format("❌ Subgraph query failed: {}", subgraph.error().what());
  if (subgraph->size() > max_edges) subgraph->resize(static_cast<std::size_t>(max_edges));

  // 6. The listing.
  std::vector<std::string> lines;
  for (const store::CausalEdge& e : *subgraph) lines.push_back(listing_line(e));
  std::string out =
      fmt::format("{} Causal subgraph for \"{}\" ({} edge(s), max {}):\n", label, query, lines.size(), max_edges);
  for (const std::string& line : lines) out += line + "\n";

  // 7-8. The narrative.
  const std::optional<LlmConfig> llm = LlmConfig::from_env();
  if (!llm) return out + "\n(configure QUORVANE_LLM_* for narrative reconstruction)\n";
  std::string edge_lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) edge_lines += "\n";
    edge_lines += lines[i];
  }
  auto narrative = reconstruct_narrative_blocking(*llm, query, edge_lines, kNarrativeTemperature);
  if (!narrative.ok()) return out + "\n(narrative reconstruction failed — subgraph above is complete)\n";
  out += fmt::format("\nReconstructed lesson:\n{}\n", trim(*narrative));

  // 9. Calibration: further narratives at a higher temperature, and how much they agree.
  if (calibrate >= 2) {
    const std::uint64_t runs = std::min(calibrate, kMaxCalibrationSamples);
    std::vector<std::string> samples;
    for (std::uint64_t i = 0; i < runs; ++i) {
      auto sample = reconstruct_narrative_blocking(*llm, query, edge_lines, kSampleTemperature);
      if (sample.ok()) samples.push_back(std::move(*sample));
    }
    if (samples.size() >= 2) {
      const double a = agreement(samples);
      out += fmt::format("\nreconstruction agreement ({} samples): {:.0f}%\n", samples.size(), a * 100.0);
      if (a < kLowAgreement) out += "⚠️ low reconstruction agreement — underlying memories may be unreliable\n";
    }
    if (calibrate > runs) {
      out += fmt::format("(calibration capped at {} samples; {} were asked for)\n", runs, calibrate);
    }
  }
  return out;
}

}  // namespace quorvane::memory
