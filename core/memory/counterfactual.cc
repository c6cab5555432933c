// counterfactual_query: the recorded outcomes of episodes like the decision
// (A) against those like the alternative (B), same-context forks between
// them, a verdict, and one row in the prediction ledger for every verdict.
#include "core/memory/counterfactual.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/memory/bm25_seeds.h"
#include "core/memory/bridge.h"
#include "core/memory/edge_vectors.h"
#include "core/memory/engine.h"
#include "core/store/memory_writes.h"
#include "core/util/text.h"

namespace quorvane::memory {
namespace {

// Minimum vector score for an edge to count as semantic evidence; the negated comparison below
// also drops NaN scores.
constexpr double kSemanticFloor = 0.5;

// Evidence edges for one option in the search's rank order; semantic records whether they came
// from vectors, which decides the [semantic] or [bm25] label.
struct Candidates {
  std::vector<store::CausalEdge> edges;
  bool semantic = false;
};

// Evidence for one option: similar edges by vector, else by BM25. Never fails.
Candidates counterfactual_candidates(const store::CausalStore& store, std::string_view option,
                                     const std::optional<std::string>& task_tag, std::uint64_t limit) {
  Candidates out;
  // Only a successful embedding that returned a vector takes the semantic path; no embedding
  // service or an embedding error falls through to BM25.
  if (auto vec = embed_query_blocking(option); vec.ok() && vec->has_value()) {
    // Loads twice the limit so the floor and tag filters can still leave up to limit edges: limit
    // 5 loads 10. The doubling saturates at the uint64 maximum instead of wrapping.
    const std::uint64_t pool = limit > std::numeric_limits<std::uint64_t>::max() / 2
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : 2 * limit;
    if (auto scored = load_edges_with_vectors(store, **vec, pool); scored.ok()) {
      for (auto& [edge, score] : *scored) {
        // The size check runs before filtering, so limit 0 keeps nothing and falls through to
        // BM25.
        if (out.edges.size() >= limit) break;
        if (!(score >= kSemanticFloor)) continue;
        // Optional compared with optional: with no tag requested nothing is filtered; with one, an
        // untagged edge never matches.
        if (task_tag && edge.task_tag != task_tag) continue;
        out.edges.push_back(std::move(edge));
      }
      // Semantic results that all fell below the floor or had another tag, or a failed load, fall
      // back to BM25 rather than reporting no evidence.
      if (!out.edges.empty()) {
        out.semantic = true;
        return out;
      }
    }
  }
  // A BM25 error leaves the list empty, which is how this function never fails.
  if (auto hits = bm25_edge_hits(store, task_tag, option, limit); hits.ok()) {
    std::vector<std::int64_t> ids;
    for (auto& [edge, score] : *hits) {
      ids.push_back(edge.id);
      out.edges.push_back(std::move(edge));
    }
    // Only BM25 hits are recorded as accessed; the semantic path returns before this.
    store.record_access(ids);
  }
  return out;
}

// A stored polarity other than positive, negative or mixed counts as neutral; with none stored,
// signal words in the outcome text decide.
std::string_view polarity_word(const store::CausalEdge& e) {
  if (e.outcome_polarity) {
    const std::string& p = *e.outcome_polarity;
    return p == "positive" || p == "negative" || p == "mixed" ? std::string_view(p) : "neutral";
  }
  return store::polarity_name(store::signal_word_polarity(e.to_text));
}

struct Summary {
  std::uint64_t positive = 0, negative = 0, mixed = 0, neutral = 0;
  std::vector<std::string> lines;

  std::uint64_t n() const { return positive + negative + mixed + neutral; }
  // Mixed outcomes weigh minus a half: 1 positive, 1 negative and 1 mixed give 1 - 1 - 0.5 = -0.5.
  double net() const {
    return static_cast<double>(positive) - static_cast<double>(negative) - 0.5 * static_cast<double>(mixed);
  }
};

Summary summarise(const std::vector<store::CausalEdge>& edges) {
  Summary s;
  for (const store::CausalEdge& e : edges) {
    const std::string_view word = polarity_word(e);
    if (word == "positive") ++s.positive;
    else if (word == "negative") ++s.negative;
    else if (word == "mixed") ++s.mixed;
    else ++s.neutral;
    // Every edge is counted, but only the first three are listed.
    if (s.lines.size() < 3) {
      s.lines.push_back(
          fmt::format("\"{}\" (conf {:.0f}%, {})", truncate_chars(e.to_text, 60), e.confidence * 100.0, word));
    }
  }
  return s;
}

std::string option_block(std::string_view letter, std::string_view text, const Summary& s) {
  std::string out = fmt::format("{}. \"{}\" (n={}): {} positive / {} negative / {} mixed / {} neutral\n", letter,
                                truncate_chars(text, 60), s.n(), s.positive, s.negative, s.mixed, s.neutral);
  for (const std::string& line : s.lines) out += fmt::format("   → {}\n", line);
  return out;
}

}  // namespace

// The winning option's net is printed first, so a win for B shows B's net before A's.
std::string evidence_verdict_text(std::uint64_t n_a, double net_a, std::uint64_t n_b, double net_b) {
  if (n_a > 0 && n_b > 0) {
    if (net_a > net_b) return fmt::format("recorded evidence favors A (net {:+.1f} vs {:+.1f})", net_a, net_b);
    if (net_a < net_b) return fmt::format("recorded evidence favors B (net {:+.1f} vs {:+.1f})", net_b, net_a);
    return fmt::format("insufficient evidence to distinguish (both net {:+.1f})", net_a);
  }
  if (n_a > 0) return "insufficient evidence: no recorded episodes matching option B.";
  if (n_b > 0) return "insufficient evidence: no recorded episodes matching option A.";
  return "📭 insufficient evidence: no recorded episodes for either option — record outcomes with record_decision "
         "to build it.";
}

// Gathers each option's evidence, gives edges found for both options to one side, summarises each
// side, looks for contrasting same-context forks, chooses a verdict, logs a prediction for it,
// then renders the answer.
std::string MemoryEngine::counterfactual_query(const CounterfactualQueryRequest& request) {
  const std::string_view decision = request.decision;
  const std::string_view alternative = request.alternative;
  const std::optional<std::string_view>& task_tag_arg = request.task_tag;
  const std::uint64_t limit = request.limit;
  const store::CausalStore& db = store();
  const std::optional<std::string> task_tag =
      task_tag_arg ? std::optional<std::string>(std::string(*task_tag_arg)) : std::nullopt;

  // Both options' evidence; the model calls are serialised process-wide
  // anyway, so the two run one after the other.
  Candidates a = counterfactual_candidates(db, decision, task_tag, limit);
  Candidates b = counterfactual_candidates(db, alternative, task_tag, limit);
  // [semantic] only when both options found vector evidence; one BM25 side labels the whole
  // comparison [bm25].
  const std::string_view label = a.semantic && b.semantic ? "[semantic]" : "[bm25]";

  // An edge found for both options stays on the side where it ranks higher
  // (the decision's on a tie).
  std::unordered_map<std::int64_t, std::size_t> pos_a, pos_b;
  // try_emplace keeps the first, best-ranked index if a list repeats an id.
  for (std::size_t i = 0; i < a.edges.size(); ++i) pos_a.try_emplace(a.edges[i].id, i);
  for (std::size_t i = 0; i < b.edges.size(); ++i) pos_b.try_emplace(b.edges[i].id, i);
  std::vector<store::CausalEdge> final_a, final_b;
  for (std::size_t i = 0; i < a.edges.size(); ++i) {
    auto it = pos_b.find(a.edges[i].id);
    // A shared edge stays with A unless B ranks it strictly higher: found at A[2] and B[0] it goes
    // to B only; a tie keeps it in A.
    if (it == pos_b.end() || !(it->second < i)) final_a.push_back(a.edges[i]);
  }
  for (std::size_t j = 0; j < b.edges.size(); ++j) {
    auto it = pos_a.find(b.edges[j].id);
    // The mirror of A's test with a strict comparison, so a shared edge lands on exactly one side.
    if (it == pos_a.end() || j < it->second) final_b.push_back(b.edges[j]);
  }
  const Summary sa = summarise(final_a);
  const Summary sb = summarise(final_b);

  // Same-context forks touching any evidence edge.
  std::unordered_set<std::int64_t> ids_a, ids_b;
  std::vector<std::int64_t> ids;
  for (const auto& e : final_a) {
    ids_a.insert(e.id);
    ids.push_back(e.id);
  }
  for (const auto& e : final_b) {
    ids_b.insert(e.id);
    ids.push_back(e.id);
  }
  std::vector<store::DecisionForkRow> forks;
  if (!ids.empty()) {
    // An error from the fork query shows no forks rather than failing the answer.
    if (auto rows = db.decision_forks(ids); rows.ok()) forks = std::move(*rows);
  }
  // 1 for an edge among A's evidence, 2 for B's, 0 for neither.
  auto side = [&](std::int64_t id) -> int { return ids_a.contains(id) ? 1 : ids_b.contains(id) ? 2 : 0; };
  std::uint64_t pairs = 0, wins_a = 0, wins_b = 0;
  for (const store::DecisionForkRow& f : forks) {
    const int sa_side = side(f.edge_id_a), sb_side = side(f.edge_id_b);
    // Only forks pairing an A edge with a B edge count as contrasting pairs.
    if (sa_side == 0 || sb_side == 0 || sa_side == sb_side) continue;
    ++pairs;
    const bool a_pos = f.polarity_a == "positive", a_neg = f.polarity_a == "negative";
    const bool b_pos = f.polarity_b == "positive", b_neg = f.polarity_b == "negative";
    int winner = 0;
    // A pair is won only when one side is positive and the other negative; any other mix counts
    // toward pairs without a win. The winner is a side, not a position, since a fork's first edge
    // may belong to B.
    if (a_pos && b_neg) winner = sa_side;
    else if (b_pos && a_neg) winner = sb_side;
    if (winner == 1) ++wins_a;
    else if (winner == 2) ++wins_b;
  }

  const double net_a = sa.net(), net_b = sb.net();
  const std::string pooled = evidence_verdict_text(sa.n(), net_a, sb.n(), net_b);
  std::optional<std::string> same_context;
  // Same-context evidence decides only when the wins differ; a tie defers to the pooled sentence.
  if (pairs > 0 && wins_a != wins_b) {
    same_context = fmt::format("same-context evidence {} ({}/{} contrasting pair(s))",
                               wins_a > wins_b ? "favors A" : "favors B", std::max(wins_a, wins_b), pairs);
  }
  const std::string conclusion = same_context ? *same_context + " (outranks the pooled distribution)" : pooled;
  // The verdict is read from whichever sentence decided, so it always agrees with the conclusion
  // shown.
  const std::string& deciding = same_context ? *same_context : pooled;
  std::optional<std::string_view> verdict;
  if (deciding.find("favors A") != std::string::npos) verdict = "prefer_a";
  else if (deciding.find("favors B") != std::string::npos) verdict = "prefer_b";
  else if (sa.n() > 0 && sb.n() > 0) verdict = "no_difference";

  std::optional<std::int64_t> prediction;
  if (verdict) {
    // A quarter of the net gap, clamped to [0.1, 1]: nets +2 and 0 give 0.5, -1.5 against +1 gives
    // 0.625, and equal nets give 0.1. It uses the pooled nets even when a fork decided.
    const double confidence = std::min(1.0, std::max(0.1, 0.25 * std::fabs(net_a - net_b)));
    auto logged = store::insert_pending_prediction(db, {.option_a = decision,
                                                        .option_b = alternative,
                                                        .task_tag = task_tag,
                                                        .verdict = *verdict,
                                                        .method = "contrastive",
                                                        .confidence = confidence});
    // If the insert fails, the answer simply leaves out the prediction line.
    if (logged.ok()) prediction = *logged;
  }

  std::string out =
      "⚠️ contrastive/empirical counterfactual over recorded alternatives — not a Maradel Rung-3 SCM "
      "counterfactual\n";
  out += fmt::format("{} Comparing recorded evidence:\n\n", label);
  out += option_block("A", decision, sa);
  out += option_block("B", alternative, sb);
  // Every fork found is listed, including forks that did not count as contrasting pairs.
  if (!forks.empty()) {
    out += fmt::format("\n🔀 Same-context branches (natural experiments, {} pair(s)):\n", forks.size());
    for (const store::DecisionForkRow& f : forks) {
      // Only the first edge of a fork can be marked A and only the second B; an edge not on that
      // side gets no mark.
      out += fmt::format("   [{}] {}{} →({})→ \"{}\" [{}]  vs  {}{} →({})→ \"{}\" [{}]\n",
                         truncate_chars(f.context_fingerprint, 48), ids_a.contains(f.edge_id_a) ? "A" : "",
                         truncate_chars(f.decision_a, 40), f.relation_a, truncate_chars(f.outcome_a, 40),
                         f.polarity_a.value_or("?"), ids_b.contains(f.edge_id_b) ? "B" : "",
                         truncate_chars(f.decision_b, 40), f.relation_b, truncate_chars(f.outcome_b, 40),
                         f.polarity_b.value_or("?"));
    }
  }
  out += fmt::format("\nConclusion: {}\n", conclusion);
  if (prediction) {
    out += fmt::format("📐 Prediction #{} logged — resolved automatically when either option is recorded.\n",
                       *prediction);
    if (task_tag) {
      // The four words match case-insensitively but the tag is printed as given, so "Build" gets
      // the hint while "testing" does not.
      const std::string lower = to_lower(*task_tag);
      if (lower == "test" || lower == "build" || lower == "bench" || lower == "config") {
        out += fmt::format(
            "🧪 Closed-world decision (task_tag={}): instead of estimating — replay it. Apply the alternative in a "
            "sandbox, execute, then record the outcome with record_decision(…, context=<same as the original "
            "edge>). The prediction resolves automatically; over time prediction_report separates replayed facts "
            "from estimates.\n",
            *task_tag);
      }
    }
  }
  return out;
}

}  // namespace quorvane::memory
