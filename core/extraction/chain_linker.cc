#include "core/extraction/chain_linker.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/store/chain_links.h"
#include "core/store/store.h"
#include "core/util/clock.h"
#include "core/util/log.h"
#include "core/util/text.h"

namespace quorvane::extraction {
namespace {

constexpr std::string_view kLogTarget = "quorvane::chain_linker";
constexpr std::array<std::string_view, 6> kFailureWords = {"error", "failed", "panic", "denied", "not found", "fatal"};
// Pieces shorter than this many bytes carry no meaning of their own.
constexpr std::size_t kMinPieceBytes = 4;
constexpr double kMinConfidence = 0.3;
// Beyond this gap the time factor is below 0.4 and no rule can match.
constexpr std::int64_t kMaxUsefulGap = 599;

bool is_alnum(UChar32 c) { return u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

// The distinct pieces of 4+ bytes of a lower-cased text, split at every
// character that is neither alphanumeric nor '-', '.' or '_'.
std::unordered_set<std::string> pieces_of(std::string_view lower) {
  std::unordered_set<std::string> out;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    if (end - start >= kMinPieceBytes) out.emplace(lower.substr(start, end - start));
  };
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(lower.size());) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(lower.data(), i, static_cast<std::int32_t>(lower.size()), c);
    const bool keep = c >= 0 && (is_alnum(c) || c == '-' || c == '.' || c == '_');
    if (!keep) {
      flush(static_cast<std::size_t>(at));
      start = static_cast<std::size_t>(i);
    }
  }
  flush(lower.size());
  return out;
}

bool has_failure_word(std::string_view lower) {
  return std::any_of(kFailureWords.begin(), kFailureWords.end(),
                     [&](std::string_view w) { return lower.find(w) != std::string_view::npos; });
}

double time_factor(std::int64_t gap) {
  if (gap < 60) return 0.8;
  if (gap < 300) return 0.6;
  if (gap < 600) return 0.4;
  if (gap < 3600) return 0.3;
  return 0.15;
}

std::size_t shared_count(const std::unordered_set<std::string>& a, const std::unordered_set<std::string>& b) {
  const auto& small = a.size() <= b.size() ? a : b;
  const auto& large = a.size() <= b.size() ? b : a;
  std::size_t n = 0;
  for (const auto& p : small) n += large.count(p);
  return n;
}

// What the pass needs of one row, computed once.
struct RowTerms {
  bool failure = false;                      // of the outcome
  std::unordered_set<std::string> effect;    // pieces of the outcome
  std::unordered_set<std::string> cause;     // pieces of the decision
};

Result<bool> bridge_exists(const store::CausalStore& store, const std::string& from, const std::string& to) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  return store::edge_between_exists(conn.get(), from, to);
}

Status write_bridge(const store::CausalStore& store, const std::string& from, const std::string& to,
                    double confidence) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  return store::insert_chain_link(conn.get(), from, to, confidence, unix_now());
}

}  // namespace

Result<std::vector<ChainLinkRow>> read_chain_link_rows(const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  return store::live_chain_link_rows(conn.get());
}

Result<ChainLinkStats> link_chains(const store::CausalStore& store, const std::vector<ChainLinkRow>& rows) {
  ChainLinkStats stats;
  stats.edges_scanned = rows.size();
  const std::size_t n = rows.size();

  // Self-loops: for every row A, the later rows whose decision chunk is A's
  // outcome chunk, whatever their time.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_from;
  for (std::size_t j = 0; j < n; ++j) by_from[rows[j].from_id].push_back(j);
  for (std::size_t i = 0; i < n; ++i) {
    auto it = by_from.find(rows[i].to_id);
    if (it == by_from.end()) continue;
    const auto& positions = it->second;
    stats.self_loops_skipped +=
        static_cast<std::uint64_t>(positions.end() - std::upper_bound(positions.begin(), positions.end(), i));
  }

  std::vector<RowTerms> terms(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string effect = to_lower(rows[i].effect_text);
    terms[i].failure = has_failure_word(effect);
    terms[i].effect = pieces_of(effect);
    terms[i].cause = pieces_of(to_lower(rows[i].cause_text));
  }

  const bool by_time = std::is_sorted(rows.begin(), rows.end(), [](const ChainLinkRow& x, const ChainLinkRow& y) {
    return x.event_time < y.event_time;
  });
  for (std::size_t i = 0; i < n; ++i) {
    const ChainLinkRow& a = rows[i];
    // With the rows in event-time order, the later rows that can still
    // match are the ones right after A; every pair further on fails the
    // time rule.
    for (std::size_t j = i + 1; j < n; ++j) {
      const ChainLinkRow& b = rows[j];
      const std::int64_t gap = b.event_time - a.event_time;
      if (by_time && gap > kMaxUsefulGap) break;
      if (a.to_id == b.from_id) continue;  // a self-loop, counted above
      if (gap <= 0) continue;
      const double factor = time_factor(gap);
      const std::size_t shared = shared_count(terms[i].effect, terms[j].cause);
      double multiplier = 0.0;
      if (factor >= 0.4 && terms[i].failure && shared >= 2) {
        multiplier = 0.65;
      } else if (factor >= 0.4 && shared >= 3) {
        multiplier = 0.55;
      } else {
        continue;
      }
      const double confidence = factor * multiplier;
      if (confidence < kMinConfidence) continue;
      QV_ASSIGN(bool exists, bridge_exists(store, a.to_id, b.from_id));
      ++stats.text_overlap_links;
      if (exists) continue;
      if (Status s = write_bridge(store, a.to_id, b.from_id, confidence); !s.ok()) {
        log::debug(kLogTarget, fmt::format("Bridge creation failed: {}", s.error().chain()));
        continue;
      }
      ++stats.bridges_created;
    }
  }
  return stats;
}

}  // namespace quorvane::extraction
