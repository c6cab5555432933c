// Statistics over the live causal edges that feed the bias audit.
#include <algorithm>
#include <unordered_map>

#include "core/store/polarity.h"
#include "core/store/rows.h"
#include "core/store/store.h"

namespace quorvane::store {
namespace {

// Positive or negative as these detectors count an edge: the stored
// polarity when it is exactly one of those, the outcome's signal words when
// none is stored; anything else is not counted.
std::optional<Polarity> counted_polarity(const std::optional<std::string>& stored, std::string_view outcome) {
  Polarity p;
  // A stored polarity that does not parse drops the edge; there is no fall back to the outcome's
  // signal words.
  if (stored) {
    auto parsed = parse_polarity(*stored);
    if (!parsed) return std::nullopt;
    p = *parsed;
  } else {
    p = signal_word_polarity(outcome);
  }
  // Any other parsed polarity (neutral or mixed, for example) is reported as not counted.
  if (p == Polarity::kPositive || p == Polarity::kNegative) return p;
  return std::nullopt;
}

// One row from either query below. The columns arrive as group text, stored polarity, outcome text
// and edge id, in that order.
struct PolarityRow {
  std::string group;  // task tag or decision text
  std::optional<std::string> stored;
  std::string outcome;
  std::int64_t id;
};

// QV_ASSIGN returns a failed column read from the lambda, so a non-text group or outcome ends the
// whole read with that error.
Result<std::vector<PolarityRow>> read_polarity_rows(Connection& db, std::string_view sql) {
  QV_ASSIGN(Statement st, db.prepare(sql));
  return collect_rows<PolarityRow>(st, [](const Statement& r) -> Result<PolarityRow> {
    PolarityRow row;
    QV_ASSIGN(row.group, r.text(0));
    QV_ASSIGN(row.stored, r.opt_text(1));
    QV_ASSIGN(row.outcome, r.text(2));
    QV_ASSIGN(row.id, r.int64(3));
    return row;
  });
}

}  // namespace

// Groups live, tagged edges by tag and tallies the positive and negative edges in each group. A
// tag is kept when its counted total reaches min_count and its larger side's share reaches
// min_share, and results are sorted by share, highest first. Example: 4 positive and 1 negative
// give counted 5 and share 0.8, positive dominant.
Result<std::vector<PolaritySkewRow>> CausalStore::live_edges_by_task_tag(std::uint64_t min_count,
                                                                         double min_share) const {
  QV_ASSIGN(PooledConn c, conn());
  QV_ASSIGN(std::vector<PolarityRow> rows, read_polarity_rows(c.get(),
                                                              "SELECT ce.task_tag, ce.outcome_polarity, ct.text, ce.id\n"
                                                              "             FROM causal_edges ce\n"
                                                              "             JOIN chunks ct ON ct.id = ce.to_id\n"
                                                              "             WHERE ce.valid_to IS NULL AND ce.task_tag IS NOT NULL"));
  struct Tally {
    PolaritySkewRow row;
    std::uint64_t positive = 0;
    std::uint64_t negative = 0;
  };
  // Tags in order of first appearance, so equal shares keep a stable order.
  std::vector<Tally> tallies;
  std::unordered_map<std::string, std::size_t> index;
  for (PolarityRow& r : rows) {
    auto [it, fresh] = index.try_emplace(r.group, tallies.size());
    if (fresh) tallies.push_back({.row = {.task_tag = r.group}});
    Tally& t = tallies[it->second];
    t.row.edge_ids.push_back(r.id);
    // An uncounted edge is still listed in edge_ids but adds to neither tally.
    if (auto p = counted_polarity(r.stored, r.outcome)) (*p == Polarity::kPositive ? t.positive : t.negative)++;
  }
  std::vector<PolaritySkewRow> out;
  for (Tally& t : tallies) {
    const std::uint64_t counted = t.positive + t.negative;
    // Tags with nothing counted are skipped even when min_count is 0, which also keeps the
    // division below from being 0/0.
    if (counted == 0 || counted < min_count) continue;
    const double share = static_cast<double>(std::max(t.positive, t.negative)) / static_cast<double>(counted);
    // The test is written as a negation, so a NaN min_share keeps no tag.
    if (!(share >= min_share)) continue;
    t.row.counted = counted;
    t.row.share = share;
    // A tie such as 3 against 3 is reported as positive dominant.
    t.row.positive_dominant = t.positive >= t.negative;
    out.push_back(std::move(t.row));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.share > b.share; });
  return out;
}

// Compares the mean confidence of the window newest live edges (by id) with the mean of every
// older live edge. A drift is returned only when |recent - history| is at least threshold.
Result<std::optional<ConfidenceDrift>> CausalStore::edge_confidence_stats(std::int64_t window,
                                                                         double threshold) const {
  if (window <= 0) return std::optional<ConfidenceDrift>{};
  QV_ASSIGN(PooledConn c, conn());
  Connection& db = c.get();
  QV_ASSIGN(std::int64_t live, db.query_int64("SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NULL"));
  // With live no larger than window every edge is recent, and the history average would be taken
  // over no rows.
  if (live <= window) return std::optional<ConfidenceDrift>{};  // no history to compare with
  auto mean = [&](std::string_view sql) -> Result<double> {
    QV_ASSIGN(Statement st, db.prepare(sql));
    // ?1 serves as the LIMIT of the recent query and the OFFSET of the history query, so the two
    // sets split the live edges exactly.
    st.bind(1, window);
    QV_ASSIGN(bool row, st.step());
    if (!row) return Error("Query returned no rows", SQLITE_DONE);
    return st.real(0);
  };
  QV_ASSIGN(double recent, mean("SELECT AVG(confidence) FROM (\n"
                                "                 SELECT confidence FROM causal_edges\n"
                                "                 WHERE valid_to IS NULL ORDER BY id DESC LIMIT ?1\n"
                                "             )"));
  QV_ASSIGN(double history, mean("SELECT AVG(confidence) FROM (\n"
                                 "                 SELECT confidence FROM causal_edges\n"
                                 "                 WHERE valid_to IS NULL ORDER BY id DESC LIMIT -1 OFFSET ?1\n"
                                 "             )"));
  const double delta = recent - history;
  // Example: recent 0.9 and history 0.4 give a delta of 0.5. A threshold of 0.5 returns the drift,
  // while 0.51 does not.
  if (threshold > std::abs(delta)) return std::optional<ConfidenceDrift>{};
  return std::optional<ConfidenceDrift>(ConfidenceDrift{window, recent, history, delta});
}

// Groups live edges by exact, case-sensitive decision text. A group is kept when its counted edges
// all share one polarity and there are at least min_count of them, and results are sorted by
// count, highest first.
Result<std::vector<UniformRepeatRow>> CausalStore::live_edges_with_texts(std::uint64_t min_count) const {
  QV_ASSIGN(PooledConn c, conn());
  QV_ASSIGN(std::vector<PolarityRow> rows, read_polarity_rows(c.get(),
                                                              "SELECT cf.text, ce.outcome_polarity, ct.text, ce.id\n"
                                                              "             FROM causal_edges ce\n"
                                                              "             JOIN chunks cf ON cf.id = ce.from_id\n"
                                                              "             JOIN chunks ct ON ct.id = ce.to_id\n"
                                                              "             WHERE ce.valid_to IS NULL"));
  struct Group {
    UniformRepeatRow row;
    bool mixed = false;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> index;
  for (PolarityRow& r : rows) {
    const auto p = counted_polarity(r.stored, r.outcome);
    if (!p) continue;  // an uncounted outcome neither joins nor breaks a group
    auto [it, fresh] = index.try_emplace(r.group, groups.size());
    // A group takes the polarity of its first counted edge, and any later counted edge with a
    // different polarity marks the group mixed.
    if (fresh) groups.push_back({.row = {.decision = r.group, .polarity = *p}});
    Group& g = groups[it->second];
    g.row.edge_ids.push_back(r.id);
    ++g.row.count;
    g.mixed = g.mixed || *p != g.row.polarity;
  }
  std::vector<UniformRepeatRow> out;
  for (Group& g : groups) {
    // A mixed group is dropped whatever its size.
    if (g.row.count >= min_count && !g.mixed) out.push_back(std::move(g.row));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  return out;
}

}  // namespace quorvane::store
