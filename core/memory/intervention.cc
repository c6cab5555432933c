// intervention_query: what recorded decisions like a planned action led to,
// followed forward as chains, each judged by the outcome it ends in, with a
// summary stratified by task tag and a check for Simpson's paradox.
#include <fmt/format.h>

#include <map>
#include <unordered_map>

#include "core/memory/bm25_seeds.h"
#include "core/memory/bridge.h"
#include "core/memory/edge_vectors.h"
#include "core/memory/engine.h"
#include "core/memory/trace.h"
#include "core/store/memory_reads.h"
#include "core/store/polarity.h"
#include "core/store/store.h"

namespace quorvane::memory {
namespace {

// A seed edge needs a similarity score of at least this value. The comparison is `>=`, so a cosine
// of exactly 0.5 is kept, as the semantic-seed test relies on.
constexpr double kSemanticSeedFloor = 0.5;
// The floor is taken from the first hit, so the hit list is read as best first. For example, a
// best score of 10 gives a floor of 3, and a hit scoring 2.9 is dropped.
constexpr double kBm25SeedShare = 0.3;  // of the best BM25 score

// Tally folds kMixed and kNeutral into a single "other" count. Only verdict_of and the stored
// polarity keep mixed apart.
enum class Outcome { kPositive, kNegative, kMixed, kNeutral };

// The class of a chain's terminal outcome, from its last hop.
Outcome terminal_outcome(const ChainHop& last) {
  // A stored polarity always wins over signal words. Any stored value other than the three named
  // ones counts as neutral. Signal words are read only when nothing is stored, and they can never
  // yield kMixed.
  if (last.polarity) {
    if (*last.polarity == "mixed") return Outcome::kMixed;
    if (*last.polarity == "positive") return Outcome::kPositive;
    if (*last.polarity == "negative") return Outcome::kNegative;
    return Outcome::kNeutral;
  }
  switch (store::signal_word_polarity(last.to_text)) {
    case store::Polarity::kPositive: return Outcome::kPositive;
    case store::Polarity::kNegative: return Outcome::kNegative;
    default: return Outcome::kNeutral;
  }
}

// This uses the same classification as terminal_outcome, but a negative ending becomes the
// "blocked" UNKNOWN when any hop has relation "prevented". That includes the last hop itself. It
// requires a non-empty chain.
std::string_view verdict_of(const Chain& chain) {
  bool prevented = false;
  for (const ChainHop& h : chain) prevented = prevented || h.relation == "prevented";
  constexpr std::string_view kDanger = "⚠️ DANGER";
  constexpr std::string_view kBlocked =
      "ℹ️ UNKNOWN (failure outcome, but a prevented edge on this path blocked it before)";
  const ChainHop& last = chain.back();
  if (last.polarity) {
    if (*last.polarity == "mixed") return "⚠️ WARNING (mixed outcome)";
    if (*last.polarity == "positive") return "✅ SAFE";
    if (*last.polarity == "negative") return prevented ? kBlocked : kDanger;
    return "ℹ️ UNKNOWN";
  }
  switch (store::signal_word_polarity(last.to_text)) {
    case store::Polarity::kPositive: return "✅ SAFE";
    case store::Polarity::kNegative: return prevented ? kBlocked : kDanger;
    default: return "ℹ️ UNKNOWN";
  }
}

// word() compares only positive against negative and ignores other. A tie, including 0 against 0,
// reads "mixed": 0 positive / 0 negative / 2 other gives "mixed".
struct Tally {
  std::uint64_t positive = 0, negative = 0, other = 0;

  void add(Outcome o) {
    if (o == Outcome::kPositive) ++positive;
    else if (o == Outcome::kNegative) ++negative;
    else ++other;
  }
  std::uint64_t n() const { return positive + negative + other; }
  std::string_view word() const {
    if (positive > negative) return "positive";
    if (negative > positive) return "negative";
    return "mixed";
  }
  std::string line(std::string_view label) const {
    return fmt::format("  {} (n={}): {} positive / {} negative / {} other → {}\n", label, n(), positive, negative,
                       other, word());
  }
};

// task_tag of each chain's first edge, by edge id; empty when the lookup fails.
std::unordered_map<std::int64_t, std::optional<std::string>> first_edge_tags(const store::CausalStore& store,
                                                                             const std::vector<Chain>& chains) {
  std::unordered_map<std::int64_t, std::optional<std::string>> tags;
  std::vector<std::int64_t> ids;
  // Every chain must be non-empty. Chains sharing a first edge give duplicate ids, and emplace
  // keeps one entry per id. On any failure the map comes back empty, every chain counts as
  // untagged, and a focus then exists only if the caller named a tag.
  for (const Chain& c : chains) ids.push_back(c.front().edge_id);
  auto c = store.conn();
  if (!c.ok()) return tags;
  auto edges = store::edges_by_ids(c->get(), ids);
  if (!edges.ok()) return tags;
  for (store::CausalEdge& e : *edges) tags.emplace(e.id, std::move(e.task_tag));
  return tags;
}

}  // namespace

// The seeding passes run in order: semantic, then BM25, then keyword. The first pass that sets
// `chains` decides the label. Semantic failures fall through silently, but a failed BM25 or
// keyword trace returns error text.
std::string MemoryEngine::intervention_query(const InterventionQueryRequest& request) {
  const std::string_view action = request.action;
  const std::optional<std::string_view>& task_tag = request.task_tag;
  const store::CausalStore& db = store();
  const std::uint64_t asked_depth = request.max_depth;
  // depth_label reports any clamping: a requested depth of 0 runs at depth 1 and prints
  // "max_depth=1 (clamped from 0)".
  const std::uint64_t depth = clamp_chain_depth(asked_depth);
  // The limit caps both the seed searches and the chains shown. With a limit of 0, the semantic
  // and BM25 passes find no seeds, so the keyword pass runs and nothing is printed beyond the
  // counts.
  const std::uint64_t limit = request.limit;

  std::string_view label = "[keyword]";
  std::optional<std::vector<Chain>> chains;

  // 1. Semantic seeds: decisions of edges similar to the action.
  if (auto vec = embed_query_blocking(action); vec.ok() && vec->has_value()) {
    if (auto scored = load_edges_with_vectors(db, **vec, limit); scored.ok()) {
      std::vector<std::string> decisions;
      for (const auto& [edge, score] : *scored) {
        if (score >= kSemanticSeedFloor) decisions.push_back(edge.from_id);
      }
      if (!decisions.empty()) {
        if (auto traced = trace_chains_forward_from(db, decisions, depth); traced.ok()) {
          label = "[semantic]";
          // An empty but successful trace still sets `chains`. The answer is then "[semantic] 📭"
          // and BM25 is never asked.
          chains = std::move(*traced);
        }
      }
    }
  }
  // 2. BM25 seeds: hits within 30% of the best score.
  if (!chains) {
    auto hits = bm25_edge_hits(db, std::nullopt, action, limit);
    if (hits.ok() && !hits->empty()) {
      const double floor = kBm25SeedShare * hits->front().second;
      std::vector<std::string> decisions;
      std::vector<std::int64_t> ids;
      for (const auto& [edge, score] : *hits) {
        if (score >= floor) {
          decisions.push_back(edge.from_id);
          ids.push_back(edge.id);
        }
      }
      // Access is recorded for every seed edge that cleared the floor, before tracing and even if
      // tracing then fails.
      db.record_access(ids);
      // With no decisions, `chains` stays unset and the keyword pass runs next.
      if (!decisions.empty()) {
        label = "[bm25]";
        auto traced = trace_chains_forward_from(db, decisions, depth);
        if (!traced.ok()) return fmt::format("❌ Intervention query failed: {}", traced.error().what());
        chains = std::move(*traced);
      }
    }
  }
  // 3. Keyword: decisions whose text contains the action.
  if (!chains) {
    auto traced = trace_chains_forward_matching(db, action, depth);
    if (!traced.ok()) return fmt::format("❌ Intervention query failed: {}", traced.error().what());
    chains = std::move(*traced);
  }
  // The label names whichever pass produced the empty chain list.
  if (chains->empty()) {
    return fmt::format(
        "{} 📭 No precedent found for \"{}\" — absence of evidence is not evidence of safety. Proceed with "
        "caution, and record the outcome afterward with record_decision.",
        label, action);
  }

  // Stratification: each chain's task tag (of its first edge) and terminal outcome.
  const auto tags = first_edge_tags(db, *chains);
  std::vector<const std::string*> chain_tags;
  std::vector<Outcome> outcomes;
  for (const Chain& c : *chains) {
    auto it = tags.find(c.front().edge_id);
    // These pointers point into `tags`, which lives until the function returns. A null pointer
    // means the first edge has no tag or its lookup failed.
    chain_tags.push_back(it != tags.end() && it->second ? &*it->second : nullptr);
    outcomes.push_back(terminal_outcome(c.back()));
  }

  // Focus: the caller's tag, else the tag most chains carry (a tie goes to
  // the tag that first appeared latest).
  std::optional<std::string> focus;
  if (task_tag) {
    focus = std::string(*task_tag);
  } else {
    // For example, the tags build, test, build, test give build (2, index 0) and test (2, index
    // 1). The tie goes to test.
    std::map<std::string_view, std::pair<std::uint64_t, std::size_t>> counts;  // count, first index
    for (std::size_t i = 0; i < chain_tags.size(); ++i) {
      if (!chain_tags[i]) continue;
      auto [it, fresh] = counts.try_emplace(*chain_tags[i], 0, i);
      ++it->second.first;
    }
    const std::pair<std::uint64_t, std::size_t>* best = nullptr;
    for (const auto& [tag, stat] : counts) {
      if (!best || stat.first > best->first || (stat.first == best->first && stat.second > best->second)) {
        best = &stat;
        focus = std::string(tag);
      }
    }
  }

  // Each chain lands in pooled and in exactly one of focused or others. Untagged chains always go
  // to others.
  Tally pooled, focused, others;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    pooled.add(outcomes[i]);
    if (focus && chain_tags[i] && *chain_tags[i] == *focus) focused.add(outcomes[i]);
    else others.add(outcomes[i]);
  }
  // Both strata must be non-empty and the majorities must be decided and disagree. In the fixture,
  // pooled is 3 against 4 (negative) while build is 3 against 1 (positive).
  const bool simpson = focus && focused.n() > 0 && others.n() > 0 && pooled.word() != "mixed" &&
                       focused.word() != "mixed" && pooled.word() != focused.word();

  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < chains->size(); ++i) {
    // Only the caller's tag filters the shown chains. An inferred focus changes the summary, not
    // the list.
    if (!task_tag || (chain_tags[i] && *chain_tags[i] == *task_tag)) selected.push_back(i);
  }
  const std::size_t n = selected.size();
  const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(limit, n));

  std::string out = fmt::format("{} Predicted effect(s) of \"{}\" — {} chain(s) (showing {}, {}):\n\n", label, action,
                                n, shown, depth_label(depth, asked_depth));
  if (n == 0) {
    // This is reachable only with a caller's tag. Without one, every chain is selected, and the
    // list is non-empty past the early return.
    out += fmt::format("(no chains within task_tag={} — see the stratified summary below)\n\n", *task_tag);
  }
  for (std::size_t k = 0; k < shown; ++k) {
    const Chain& chain = (*chains)[selected[k]];
    // The chain confidence is read from the last hop. In the tests it is the product of the edge
    // confidences: 0.9 × 0.8 shows as 72%.
    out += fmt::format("Chain {} {} (chain confidence: {:.0f}%):\n", k + 1, verdict_of(chain),
                       chain.back().chain_confidence * 100.0);
    for (const ChainHop& h : chain) {
      out += fmt::format("  hop {}: \"{}\"\n         →({})→ \"{}\"\n         edge confidence: {:.0f}%\n", h.hop,
                         h.from_text, h.relation, h.to_text, h.confidence * 100.0);
    }
    out += "\n";
  }
  out += "Stratified by task_tag (terminal outcomes):\n";
  out += pooled.line("pooled");
  // The strata lines and the paradox check appear only when some focus tag exists.
  if (focus) {
    out += focused.line(fmt::format("task_tag={}", *focus));
    out += others.line("other strata");
    if (simpson) {
      out += fmt::format(
          "  ⚠️ Simpson's paradox: pooled result is {} but within task_tag={} it is {} — pooled estimate likely "
          "confounded\n",
          pooled.word(), *focus, focused.word());
    }
  }
  return out;
}

}  // namespace quorvane::memory
