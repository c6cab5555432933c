/*
 * Reads a snapshot of live meta edges, marks replay-protected edges as just used, and links
 * similar mined patterns from task domains that share no tag by adding similar_to meta edges.
 * read_records turns each meta edge into a TransferRecord that holds interned content tokens and
 * densely numbered decision and tag ids. rem_transfers compares pairs of records and filters them
 * by decision, tag overlap, similarity threshold and existing similar_to links. It then writes the
 * survivors strongest first under WriteCaps limits. The snapshot is taken before this run's mining
 * so rem_transfers can tell fresh patterns from unchanged ones.
 */
#include "core/consolidate/transfers.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/extraction/tool_call_extractor.h"
#include "core/patterns/similarity.h"
#include "core/patterns/token_ids.h"
#include "core/patterns/write_caps.h"
#include "core/store/consolidation_rows.h"

namespace quorvane::consolidate {

Result<MetaSnapshot> read_meta_snapshot(const store::CausalStore& store) {
  return store::live_meta_discovered_at(store);
}

Result<std::uint64_t> touch_replayed_edges(const store::CausalStore& store, const std::set<std::int64_t>& protected_ids,
                                           bool dry_run, std::int64_t now) {
  // A dry run or an empty id set returns 0 without calling the store.
  if (dry_run || protected_ids.empty()) return std::uint64_t{0};
  // Copying the ordered set gives the store ascending ids with no duplicates.
  const std::vector<std::int64_t> ids(protected_ids.begin(), protected_ids.end());
  QV_ASSIGN(store::RowWriteOutcome outcome, store::touch_live_edges(store, ids, now));
  // Only rows the store actually changed are counted, so ids {1,2,3,99} with edge 2 closed and 99
  // absent give 2.
  return outcome.changes;
}

namespace {

// One meta edge prepared for pairwise comparison; its tokens come from both ends' texts.
struct TransferRecord {
  std::string from_id;
  std::string from_text;
  std::vector<patterns::TokenId> tokens;  // distinct, ascending
  std::vector<std::string> tags;          // distinct task tags
  // Dense numbers of from_id and of the tags, for cheap comparisons.
  std::uint32_t decision = 0;
  std::vector<std::uint32_t> tag_ids;  // ascending
  // Meta edge id and discovered_at, matched against the snapshot's key and value to decide
  // freshness.
  std::int64_t id = 0;
  std::int64_t discovered_at = 0;
};

// Merge walk over two ascending vectors that returns true at the first common value, e.g. {1,4}
// and {2,4}: 1<2 steps a, 4>2 steps b, then 4==4; unsorted input can miss a match.
bool share_any(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      return true;
    }
  }
  return false;
}

// Builds one record per meta edge in input order, so records[i], lists[i] and metas[i] stay
// aligned.
Result<std::vector<TransferRecord>> read_records(const store::CausalStore& store,
                                                 const std::vector<store::MetaEdge>& metas) {
  const std::set<std::string> excluded = extraction::mutating_tool_tokens();
  patterns::TokenInterner interner;
  std::vector<std::vector<patterns::TokenId>> lists;
  std::vector<TransferRecord> records;
  records.reserve(metas.size());
  // A single pooled connection serves every tag lookup below.
  QV_ASSIGN(store::PooledConn conn, store.conn());
  for (const store::MetaEdge& m : metas) {
    TransferRecord r;
    r.from_id = m.from_id;
    r.from_text = m.from_text;
    // The first failed tag lookup returns its error and discards the records built so far.
    QV_ASSIGN(r.tags, store::decision_task_tags(conn.get(), m.from_id, m.to_id));
    r.id = m.id;
    r.discovered_at = m.discovered_at;
    // Both texts are joined with a space, and tokens of mutating tools are left out of the content
    // tokens.
    lists.push_back(interner.add_list(patterns::content_tokens(m.from_text + " " + m.to_text, excluded)));
    records.push_back(std::move(r));
  }
  // finish runs once every list has been added and before sorted_id_set reads the lists.
  interner.finish(lists);
  std::unordered_map<std::string, std::uint32_t> decisions;
  std::unordered_map<std::string, std::uint32_t> tags;
  for (std::size_t i = 0; i < records.size(); ++i) {
    TransferRecord& r = records[i];
    r.tokens = patterns::sorted_id_set(lists[i]);
    // try_emplace with the map's size before insertion gives each new from_id the next number and
    // leaves a known one unchanged, e.g. from_ids x, y, x get 0, 1, 0.
    r.decision = decisions.try_emplace(r.from_id, static_cast<std::uint32_t>(decisions.size())).first->second;
    for (const std::string& t : r.tags) {
      // Tag numbers are shared across records, so equal tag strings get equal ids everywhere.
      r.tag_ids.push_back(tags.try_emplace(t, static_cast<std::uint32_t>(tags.size())).first->second);
    }
    // Sorting is needed because share_any walks both lists in ascending order.
    std::sort(r.tag_ids.begin(), r.tag_ids.end());
  }
  return records;
}

// h1*31+h2 depends on order, so the lookup below checks both directions of a pair.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    return std::hash<std::string>()(p.first) * 31 + std::hash<std::string>()(p.second);
  }
};

}  // namespace

Result<std::uint64_t> rem_transfers(const store::CausalStore& store, const ConsolidationConfig& config, bool dry_run,
                                    const MetaSnapshot& snapshot) {
  QV_ASSIGN(std::vector<store::MetaEdge> metas, store.search_meta_edges(std::nullopt, std::nullopt, 10000));
  // Fewer than two edges can form no pair, so no tags are read.
  if (metas.size() < 2) return std::uint64_t{0};
  QV_ASSIGN(std::vector<TransferRecord> records, read_records(store, metas));

  // Directed (from, to) decision pairs of similar_to edges, taken only from the fetched meta
  // edges.
  std::unordered_set<std::pair<std::string, std::string>, PairHash> existing;
  for (const store::MetaEdge& m : metas) {
    if (m.relation == "similar_to") existing.emplace(m.from_id, m.to_id);
  }
  const bool consider_all = snapshot.empty() || dry_run;

  struct Candidate {
    std::size_t i, j;
    double s;
  };
  // A pattern that existed before this run's mining and was not refreshed by
  // it starts no search; a new one is compared with every other pattern.
  std::vector<bool> fresh(records.size(), true);
  if (!consider_all) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto it = snapshot.find(records[i].id);
      // A record is fresh when its id is missing from the snapshot or its discovered_at changed,
      // e.g. snapshot {1:100, 2:50} with record 2 at 100 makes record 2 fresh.
      fresh[i] = it == snapshot.end() || it->second != records[i].discovered_at;
    }
  }
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TransferRecord& a = records[i];
    // An untagged record can never form a disjoint-domain pair, so its whole row of pairs is
    // skipped.
    if (a.tag_ids.empty()) continue;
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      const TransferRecord& b = records[j];
      if (!fresh[i] && !fresh[j]) continue;
      // Two meta edges on the same decision, an untagged partner, or any shared tag rule a pair
      // out.
      if (a.decision == b.decision || b.tag_ids.empty() || share_any(a.tag_ids, b.tag_ids)) continue;
      // The tests expect 6 shared of 8 distinct tokens to score 0.75.
      const double s = patterns::id_set_similarity(a.tokens, b.tokens);
      if (s < config.similarity_threshold) continue;
      if (existing.contains({a.from_id, b.from_id}) || existing.contains({b.from_id, a.from_id})) continue;
      candidates.push_back({i, j, s});
    }
  }
  // Descending similarity, with ties broken by index, keeps the order of writes deterministic for
  // a given record order.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (x.s != y.s) return x.s > y.s;
    if (x.i != y.i) return x.i < y.i;
    return x.j < y.j;
  });

  patterns::WriteCaps caps(config.mining_max_per_node, config.mining_max_total);
  for (const Candidate& c : candidates) {
    if (caps.total_reached()) break;
    const TransferRecord& a = records[c.i];
    const TransferRecord& b = records[c.j];
    // A full decision skips only this candidate, and weaker ones may still fit.
    if (caps.node_full(a.from_id) || caps.node_full(b.from_id)) continue;
    // The take is recorded in a dry run too, so a dry run counts what a real run would write.
    caps.take(a.from_id, b.from_id);
    if (!dry_run) {
      // The link runs from the lower-index record's decision, with similarity as confidence; a
      // failed write returns at once, and earlier writes stay.
      QV_TRY(store.upsert_meta_edge(
          a.from_id, b.from_id, "similar_to",
          fmt::format("cross-domain transfer: \"{}\" ↔ \"{}\" (相似模式跨任务迁移)", a.from_text, b.from_text), c.s,
          std::nullopt, std::nullopt, std::nullopt));
    }
  }
  return caps.taken();
}

}  // namespace quorvane::consolidate
