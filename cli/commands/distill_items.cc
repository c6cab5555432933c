/*
 * Records what the Memory Extractor distilled. distill_session_items writes each non-fact item
 * through apply_distilled and each fact or preference through upsert_fact. For a fact or
 * preference, retire_superseded then closes same-key facts whose text overlaps the item's
 * supersedes phrase, and an embedder, when given, stores a vector for the new fact. Failed writes
 * are warned about on stderr and skipped.
 */
#include "cli/commands/distill_items.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "core/text/tokenizer.h"
#include "core/util/text.h"

namespace quorvane::cli {
namespace {

// Only the top BM25 hits for the supersedes phrase are examined; a matching fact ranked below them
// is not retired.
constexpr std::uint64_t kBm25Candidates = 10;

void warn(const std::string& text) {
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
}

// A set, so a repeated word counts once in the overlap below.
std::unordered_set<std::string> distinct_tokens(std::string_view text) {
  auto tokens = tokenize(text, false);
  return {std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end())};
}

// Closes the live facts of `key` that `supersedes` describes; the number
// closed, 0 when any close fails.
std::uint64_t retire_superseded(const store::CausalStore& store, std::string_view key, std::int64_t new_id,
                                std::string_view supersedes) {
  const auto a = distinct_tokens(supersedes);
  // A one-word phrase retires nothing.
  if (a.size() < 2) return 0;
  auto candidates = store.search_facts_bm25(supersedes, std::string("user"), kBm25Candidates);
  if (!candidates.ok()) return 0;
  std::uint64_t retired = 0;
  for (const store::AgentFact& f : *candidates) {
    if (f.key != key || f.id == new_id) continue;
    // A fact that itself records a change is history, not a stale value.
    if (store::is_supersession_phrase(to_lower(f.value))) continue;
    const auto b = distinct_tokens(f.value);
    std::size_t k = 0;
    for (const auto& t : a) k += b.count(t);
    const std::size_t m = std::min(a.size(), b.size());
    // Needs at least two shared tokens and an overlap of half the smaller set. A 3-token phrase
    // against a 4-token fact sharing 2 gives k=2, m=3, ratio 0.67, so the fact is retired; sharing
    // 1 never retires it.
    if (k <= 1 || m == 0) continue;
    if (static_cast<double>(k) / static_cast<double>(m) < 0.5) continue;
    auto closed = store.invalidate_fact(f.id);
    if (!closed.ok()) return 0;
    if (*closed) ++retired;
  }
  return retired;
}

}  // namespace

DistillCounts distill_session_items(const store::CausalStore& store, std::span<const store::DistilledItem> items,
                                    const embed::Embedder* embedder, bool episodes_already_stored) {
  DistillCounts counts;
  for (const store::DistilledItem& item : items) {
    if (item.kind != store::MemoryKind::kFact && item.kind != store::MemoryKind::kPreference) {
      if (episodes_already_stored) {
        ++counts.episodes;
        continue;
      }
      auto written = store.apply_distilled(item);
      if (!written.ok()) {
        warn(fmt::format("⚠️ record_distilled failed ({}): {}\n", item.text, written.error().what()));
      } else {
        ++counts.episodes;
      }
      continue;
    }
    // Facts and preferences use separate keys, so a preference only retires preferences.
    const std::string_view key = item.kind == store::MemoryKind::kFact ? "fact" : "preference";
    auto id = store.upsert_fact(key, item.text, "user", "distill", 0.8);
    if (!id.ok()) {
      warn(fmt::format("⚠️ record_fact failed ({}): {}\n", item.text, id.error().what()));
      continue;
    }
    ++counts.facts;
    if (item.supersedes) counts.retired += retire_superseded(store, key, *id, *item.supersedes);
    if (embedder != nullptr) {
      // The key, with underscores as spaces, is prefixed, e.g. "preference User likes tea"; an
      // embedding failure leaves the fact without a vector.
      std::string text(key);
      std::replace(text.begin(), text.end(), '_', ' ');
      text += ' ';
      text += item.text;
      if (auto vec = embed::embed_request(*embedder, text); vec.ok()) {
        (void)store.upsert_fact_embedding(*id, embedder->config().model, *vec);
      }
    }
  }
  return counts;
}

}  // namespace quorvane::cli
