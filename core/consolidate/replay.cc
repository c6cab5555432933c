/*
 * Scores live edges for replay. contradiction_marks flags edges whose decision text is similar to
 * another edge's while exactly one of the two outcomes reads as negative. score_replay adds fixed
 * bonuses to each edge's confidence, protects the edges that reach replay_threshold, and keeps the
 * highest-priority edges as a list with readable reasons.
 */
#include "core/consolidate/replay.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/patterns/inverted_index.h"
#include "core/patterns/token_ids.h"
#include "core/store/polarity.h"
#include "core/text/tokenizer.h"

namespace quorvane::consolidate {

using patterns::TokenId;
using store::Polarity;

// Decision texts become interned token-id lists; the inverted index proposes the later partners j
// of edge i that share tokens, capped by posting_limit(n), and a pair is marked once its id-set
// similarity reaches the threshold.
std::vector<bool> contradiction_marks(const std::vector<patterns::EdgeText>& edges, double threshold) {
  const std::size_t n = edges.size();
  patterns::TokenInterner interner;
  std::vector<std::vector<TokenId>> lists;
  lists.reserve(n);
  std::vector<bool> negative(n);
  for (std::size_t i = 0; i < n; ++i) {
    lists.push_back(interner.add_list(tokenize(edges[i].from_text, /*split_camel_case=*/false)));
    negative[i] = store::signal_word_polarity(edges[i].to_text) == Polarity::kNegative;
  }
  interner.finish(lists);
  patterns::FlatSets sets;
  for (const auto& list : lists) sets.add(list);

  const patterns::InvertedIndex index(lists, interner.size());
  const std::size_t limit = patterns::posting_limit(n);
  std::vector<bool> marked(n, false);
  std::vector<std::uint32_t> partners;
  for (std::size_t i = 0; i < n; ++i) {
    index.later_partners(i, lists[i], limit, partners);
    for (std::uint32_t j : partners) {
      // When both edges are already marked, the pair can change nothing.
      if (marked[i] && marked[j]) continue;
      // Only a pair with exactly one failed outcome can be marked, so the
      // similarity of any other pair does not matter; nor does it when the
      // sizes alone keep it below the threshold.
      if (negative[i] == negative[j]) continue;
      const std::size_t a = sets.set_size(i), b = sets.set_size(j);
      // With a threshold of 0.5, sets of 3 and 10 tokens give 3/10 = 0.3 and are skipped before
      // the full comparison.
      if (static_cast<double>(std::min(a, b)) / static_cast<double>(std::max(a, b)) < threshold) continue;
      if (patterns::id_set_similarity(sets[i], sets[j]) >= threshold) {
        marked[i] = true;
        marked[j] = true;
      }
    }
  }
  return marked;
}

namespace {

// Bit flags, so one unsigned records every reason an edge scored higher; make_item turns them back
// into text in a fixed order.
enum Reason : unsigned {
  kFailed = 1,
  kUserFeedback = 2,
  kContradicted = 4,
  kRecentlyAccessed = 8,
  kProtected = 16,
};

ReplayItem make_item(const patterns::EdgeText& e, double priority, unsigned reasons) {
  ReplayItem item;
  item.decision_text = e.from_text;
  item.edge_id = e.id;
  item.priority = priority;
  // The base confidence always comes first, formatted to two decimals.
  item.reasons.push_back(fmt::format("base confidence {:.2f}", e.confidence));
  if (reasons & kFailed) item.reasons.emplace_back("outcome failed (+0.5)");
  if (reasons & kUserFeedback) item.reasons.emplace_back("user feedback (+0.3)");
  if (reasons & kContradicted) item.reasons.emplace_back("contradicted elsewhere (+0.2)");
  if (reasons & kRecentlyAccessed) item.reasons.emplace_back("recently accessed (+0.2)");
  if (reasons & kProtected) item.reasons.emplace_back("replay-protected (half decay, lenient GC)");
  return item;
}

}  // namespace

ReplayScores score_replay(const std::vector<patterns::EdgeText>& edges, const ConsolidationConfig& config,
                          std::int64_t now) {
  const std::vector<bool> contradicted = contradiction_marks(edges, config.similarity_threshold);
  // recent_days in seconds: 7 days gives 604800.
  const std::int64_t recent_window = static_cast<std::int64_t>(config.recent_days) * 86400;
  struct Score {
    double priority;
    unsigned reasons;
    std::size_t index;
  };
  std::vector<Score> scores;
  scores.reserve(edges.size());
  ReplayScores out;
  out.scored = edges.size();
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const patterns::EdgeText& e = edges[i];
    // The additions keep their order: the sum is compared with the threshold.
    Score s{e.confidence, 0, i};
    // Example: confidence 0.4 with a negative outcome and an access inside the window gives 0.4 +
    // 0.5 + 0.2 = 1.1.
    if (store::signal_word_polarity(e.to_text) == Polarity::kNegative) {
      s.priority += 0.5;
      s.reasons |= kFailed;
    }
    if (e.discovered_by == "user_feedback") {
      s.priority += 0.3;
      s.reasons |= kUserFeedback;
    }
    if (contradicted[i]) {
      s.priority += 0.2;
      s.reasons |= kContradicted;
    }
    // Inclusive: an access exactly recent_window seconds ago still counts, and an edge with no
    // access time gets no bonus.
    if (e.last_accessed_at && now - *e.last_accessed_at <= recent_window) {
      s.priority += 0.2;
      s.reasons |= kRecentlyAccessed;
    }
    // Protection depends only on the threshold, not on whether the edge makes the top list.
    if (s.priority >= config.replay_threshold) {
      s.reasons |= kProtected;
      out.protected_ids.insert(e.id);
    }
    scores.push_back(s);
  }
  // Equal priorities fall back to ascending edge id, so the same input always yields the same list
  // order.
  const auto by_priority = [&](const Score& a, const Score& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return edges[a.index].id < edges[b.index].id;
  };
  const std::size_t keep = std::min(kReplayListSize, scores.size());
  // Only the first `keep` entries are sorted and the rest stay unordered, while `scored` and
  // protected_ids still cover every edge.
  std::partial_sort(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(keep), scores.end(), by_priority);
  for (std::size_t k = 0; k < keep; ++k) {
    out.top.push_back(make_item(edges[scores[k].index], scores[k].priority, scores[k].reasons));
  }
  return out;
}

}  // namespace quorvane::consolidate
