#include "core/patterns/mine.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/extraction/tool_call_extractor.h"
#include "core/patterns/edge_texts.h"
#include "core/patterns/inverted_index.h"
#include "core/patterns/pair_relation.h"
#include "core/patterns/similarity.h"
#include "core/patterns/strata.h"
#include "core/patterns/token_ids.h"
#include "core/patterns/write_caps.h"
#include "core/store/pattern_reads.h"
#include "core/store/polarity.h"

namespace quorvane::patterns {

std::string format_mine_report(const MineReport& r) {
  return fmt::format(
      "MineReport {{ similar_to: {}, repeated: {}, contradicts: {}, refines: {}, skipped_self: {}, "
      "skipped_short: {}, capped: {}, confounded: {}, simpson: {} }}",
      r.similar_to, r.repeated, r.contradicts, r.refines, r.skipped_self, r.skipped_short, r.capped, r.confounded,
      r.simpson);
}

namespace {

// A decision (the decision end of a live edge) or a fact being mined.
struct Node {
  std::string id;  // decision chunk id, or "fact:{id}"
  std::string text;
  std::string normalized;
  bool is_fact = false;
  // Of the one edge that represents a decision.
  store::Polarity outcome = store::Polarity::kNeutral;
  std::optional<std::string> task_tag;
  std::int64_t event_time = 0;

  PairEnd end() const { return {is_fact, text, outcome, &task_tag, event_time}; }
};

Result<std::vector<store::FactTextRow>> read_live_facts(const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  return store::live_fact_texts(conn.get());
}

// Decision nodes first (lowest edge id per normalised text), then fact nodes
// whose normalised text no earlier node had.
Result<std::vector<Node>> collect_nodes(const store::CausalStore& store) {
  std::vector<Node> nodes;
  std::unordered_set<std::string> seen;
  {
    QV_ASSIGN(std::vector<EdgeText> edges, read_edge_texts(store));
    nodes.reserve(edges.size());
    for (EdgeText& e : edges) {
      std::string normalized = normalize_pattern_text(e.from_text);
      if (!seen.insert(normalized).second) continue;
      Node n;
      n.id = std::move(e.from_id);
      n.text = std::move(e.from_text);
      n.normalized = std::move(normalized);
      n.outcome = store::signal_word_polarity(e.to_text);
      n.task_tag = std::move(e.task_tag);
      n.event_time = e.event_time;
      nodes.push_back(std::move(n));
    }
  }
  QV_ASSIGN(std::vector<store::FactTextRow> facts, read_live_facts(store));
  for (store::FactTextRow& f : facts) {
    std::string text = fmt::format("{}: {}", f.key, f.value);
    std::string normalized = normalize_pattern_text(text);
    if (!seen.insert(normalized).second) continue;
    Node n;
    n.id = fmt::format("fact:{}", f.id);
    n.text = std::move(text);
    n.normalized = std::move(normalized);
    n.is_fact = true;
    nodes.push_back(std::move(n));
  }
  return nodes;
}

// The byte pairs of a text folded into 128 bits: when a text is a substring
// of another, its pairs are among the other's, so a pair bit the other lacks
// rules the substring test out without searching.
std::array<std::uint64_t, 2> byte_pair_bits(std::string_view text) {
  std::array<std::uint64_t, 2> bits{};
  for (std::size_t i = 1; i < text.size(); ++i) {
    const unsigned h = (static_cast<unsigned char>(text[i - 1]) * 31u + static_cast<unsigned char>(text[i])) & 127u;
    bits[h >> 6] |= std::uint64_t{1} << (h & 63);
  }
  return bits;
}

// What the pair tests read of one node, in one cache line: the length and
// byte pairs of its normalised text and its distinct tokens, ascending (up
// to kInline of them here, all of them in a flat array beside).
struct alignas(64) Hot {
  static constexpr std::size_t kInline = 9;
  std::array<TokenId, kInline> head{};
  std::uint32_t set_size = 0;
  std::uint32_t set_begin = 0;  // in the flat array
  std::uint32_t text_length = 0;
  std::array<std::uint64_t, 2> bits{};

  // False only when this node's text cannot lie inside `other`'s.
  bool may_lie_in(const Hot& other) const {
    return text_length <= other.text_length && (bits[0] & ~other.bits[0]) == 0 && (bits[1] & ~other.bits[1]) == 0;
  }
};
static_assert(sizeof(Hot) == 64);

struct IdListHash {
  std::size_t operator()(const std::vector<TokenId>& v) const {
    std::size_t h = 1469598103934665603ull;
    for (TokenId t : v) h = (h ^ t) * 1099511628211ull;
    return h;
  }
};

// A pair that passed every test, kept compactly until the walk.
struct Candidate {
  std::uint32_t from = 0;  // node numbers, in meta-edge direction
  std::uint32_t to = 0;
  PairRelation relation;
  double similarity = 0.0;
  std::uint32_t group = 0;  // index of its shared-token group
};

}  // namespace

Result<MineReport> mine_patterns(const MiningConfig& config, bool write) {
  MineReport report;
  QV_ASSIGN(std::vector<Node> nodes, collect_nodes(config.store));
  const std::size_t n = nodes.size();

  // Token lists (order and repeats kept) and distinct token sets.
  const std::set<std::string> excluded = extraction::mutating_tool_tokens();
  TokenInterner interner;
  std::vector<std::vector<TokenId>> lists;
  lists.reserve(n);
  for (const Node& node : nodes) lists.push_back(interner.add_list(content_tokens(node.text, excluded)));
  interner.finish(lists);
  std::vector<TokenId> flat_sets;
  std::vector<Hot> hot(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<TokenId> set = sorted_id_set(lists[i]);
    Hot& h = hot[i];
    h.set_size = static_cast<std::uint32_t>(set.size());
    h.set_begin = static_cast<std::uint32_t>(flat_sets.size());
    h.text_length = static_cast<std::uint32_t>(nodes[i].normalized.size());
    h.bits = byte_pair_bits(nodes[i].normalized);
    std::copy_n(set.begin(), std::min(set.size(), Hot::kInline), h.head.begin());
    flat_sets.insert(flat_sets.end(), set.begin(), set.end());
  }
  auto set_of = [&](std::size_t i) {
    const Hot& h = hot[i];
    if (h.set_size <= Hot::kInline) return std::span<const TokenId>(h.head.data(), h.set_size);
    return std::span<const TokenId>(flat_sets.data() + h.set_begin, h.set_size);
  };

  const InvertedIndex index(lists, interner.size());
  const std::size_t limit = posting_limit(n);

  // Groups of pairs by their shared tokens, with the strata of their decisions.
  std::unordered_map<std::vector<TokenId>, std::uint32_t, IdListHash> group_of;
  std::vector<Strata> group_strata;
  std::vector<Candidate> candidates;
  std::vector<std::uint32_t> partners;
  for (std::size_t i = 0; i < n; ++i) {
    index.later_partners(i, lists[i], limit, partners);
    const Hot& hi = hot[i];
    const auto set_i = set_of(i);
    for (std::uint32_t j : partners) {
      const Hot& hj = hot[j];
      const auto set_j = set_of(j);
      // Equal token sets: one side repeats the other.
      std::optional<std::size_t> common;
      if (hi.set_size == hj.set_size) {
        common = common_count(set_i, set_j);
        if (*common == hi.set_size) {
          ++report.skipped_self;
          continue;
        }
      }
      if ((hj.may_lie_in(hi) && nodes[i].normalized.find(nodes[j].normalized) != std::string::npos) ||
          (hi.may_lie_in(hj) && nodes[j].normalized.find(nodes[i].normalized) != std::string::npos)) {
        ++report.skipped_self;
        continue;
      }
      const std::size_t small = std::min(hi.set_size, hj.set_size);
      const std::size_t large = std::max(hi.set_size, hj.set_size);
      if (small < config.min_tokens) {
        ++report.skipped_short;
        continue;
      }
      // The similarity is at most small / large: below the threshold there
      // is nothing to compute.
      if (static_cast<double>(small) / static_cast<double>(large) < config.similarity_threshold) continue;
      if (!common) common = common_count(set_i, set_j);
      // As id_set_similarity computes it.
      const double s = static_cast<double>(*common) / static_cast<double>(hi.set_size + hj.set_size - *common);
      if (s < config.similarity_threshold) continue;

      const Node& a = nodes[i];
      const Node& b = nodes[j];
      Candidate c;
      c.relation = classify_pair(a.end(), b.end(), s);
      c.from = static_cast<std::uint32_t>(c.relation.reversed ? j : i);
      c.to = static_cast<std::uint32_t>(c.relation.reversed ? i : j);
      c.similarity = s;
      auto [it, fresh] = group_of.try_emplace(common_ids(set_i, set_j), static_cast<std::uint32_t>(group_strata.size()));
      if (fresh) group_strata.emplace_back();
      c.group = it->second;
      Strata& strata = group_strata[c.group];
      if (!a.is_fact) record_stratum(strata, a.task_tag, a.outcome);
      if (!b.is_fact) record_stratum(strata, b.task_tag, b.outcome);
      candidates.push_back(c);
    }
  }
  group_of.clear();

  std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& x, const Candidate& y) {
    if (x.similarity != y.similarity) return x.similarity > y.similarity;
    if (nodes[x.from].id != nodes[y.from].id) return nodes[x.from].id < nodes[y.from].id;
    return nodes[x.to].id < nodes[y.to].id;
  });

  std::vector<std::optional<StrataInfo>> infos(group_strata.size());
  WriteCaps caps(config.max_per_node, config.max_total);
  for (const Candidate& c : candidates) {
    const Node& from = nodes[c.from];
    const Node& to = nodes[c.to];
    if (caps.total_reached() || caps.node_full(from.id) || caps.node_full(to.id)) {
      ++report.capped;
      continue;
    }
    caps.take(from.id, to.id);
    if (!infos[c.group]) infos[c.group] = strata_info(group_strata[c.group]);
    const StrataInfo& info = *infos[c.group];
    const double confidence = info.confounded ? c.relation.confidence * 0.5 : c.relation.confidence;
    if (write) {
      QV_TRY(config.store.upsert_meta_edge(from.id, to.id, relation_name(c.relation.relation),
                                           pattern_text(c.relation, from.text, to.text), confidence, info.strata,
                                           info.confounded, info.simpson));
    }
    switch (c.relation.relation) {
      case Relation::kSimilarTo: ++report.similar_to; break;
      case Relation::kRepeated: ++report.repeated; break;
      case Relation::kContradicts: ++report.contradicts; break;
      case Relation::kRefines: ++report.refines; break;
    }
    if (info.confounded) ++report.confounded;
    if (info.simpson) ++report.simpson;
  }
  return report;
}

}  // namespace quorvane::patterns
