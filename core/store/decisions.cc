// Recording a decision and its outcome as a causal edge.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/store/index/chunk_cache.h"
#include "core/store/confidence.h"
#include "core/store/json_lists.h"
#include "core/store/polarity.h"
#include "core/store/relations.h"
#include "core/store/store.h"
#include "core/util/clock.h"

namespace quorvane::store {
namespace {

// The column constraints of causal_edges, checked before anything is written
// so that a refused edge never leaves closed lessons or orphan chunks behind.
Status validate(const DecisionInput& in) {
  if (!is_edge_relation(in.relation)) {
    return Error(fmt::format("invalid relation \"{}\": expected one of {}", in.relation,
                             fmt::join(kEdgeRelations, ", ")),
                 SQLITE_CONSTRAINT_CHECK);
  }
  if (in.outcome_polarity && !parse_polarity(*in.outcome_polarity)) {
    return Error(fmt::format("invalid outcome polarity \"{}\": expected one of positive, negative, mixed, neutral",
                             *in.outcome_polarity),
                 SQLITE_CONSTRAINT_CHECK);
  }
  return {};
}

struct SameDecision {
  std::int64_t edge_id;
  std::string outcome;
  std::optional<std::string> polarity;
};

// Live edges whose decision chunk holds exactly `decision`. The chunk mirror
// names the candidate chunks; SQL confirms the text. The few candidate
// chunks drive the query and their edges are found by from_id; "+" keeps
// the planner off the valid_to index, which would walk every live edge.
Result<std::vector<SameDecision>> same_decision_edges(Connection& db, ChunkCache& chunks, std::string_view decision) {
  QV_ASSIGN(std::vector<std::int64_t> rowids, chunks.rowids_maybe_with_text(db, decision));
  std::vector<SameDecision> out;
  if (rowids.empty()) return out;
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());  // sorted: each row joins once
  QV_ASSIGN(Statement st, db.cached("SELECT ce.id, ct.text, ce.outcome_polarity\n"
                                    " FROM json_each(?1) j\n"
                                    " JOIN chunks cf ON cf.rowid = j.value\n"
                                    " JOIN causal_edges ce ON ce.from_id = cf.id\n"
                                    " JOIN chunks ct ON ct.id = ce.to_id\n"
                                    " WHERE cf.text = ?2 AND +ce.valid_to IS NULL\n"
                                    " ORDER BY ce.id"));
  st.bind(1, json_int_array(rowids)).bind(2, decision);
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    SameDecision d;
    QV_ASSIGN(d.edge_id, st.int64(0));
    QV_ASSIGN(d.outcome, st.text(1));
    QV_ASSIGN(d.polarity, st.opt_text(2));
    out.push_back(std::move(d));
  }
  return out;
}

bool reads_negative(const SameDecision& old) {
  if (old.polarity) return *old.polarity == "negative";
  return signal_word_polarity(old.outcome) == Polarity::kNegative;
}

// The influence list as stored: the ids that name existing edges, each once,
// in the caller's order, as a compact JSON array; nullopt when none is left
// or the lookup fails.
std::optional<std::string> influence_json(Connection& db, std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> distinct;
  {
    std::unordered_set<std::int64_t> seen;
    for (std::int64_t id : ids) {
      if (seen.insert(id).second) distinct.push_back(id);
    }
  }
  std::unordered_set<std::int64_t> existing;
  if (!distinct.empty()) {
    auto st = db.cached("SELECT id FROM causal_edges WHERE id IN (SELECT value FROM json_each(?1))");
    if (!st.ok()) return std::nullopt;
    st->bind(1, json_int_array(distinct));
    for (;;) {
      auto row = st->step();
      if (!row.ok()) return std::nullopt;
      if (!*row) break;
      auto id = st->int64(0);
      if (!id.ok()) return std::nullopt;
      existing.insert(*id);
    }
  }
  std::string json;
  for (std::int64_t id : distinct) {
    if (!existing.contains(id)) continue;
    json += json.empty() ? "[" : ",";
    json += std::to_string(id);
  }
  if (json.empty()) return std::nullopt;
  return json + "]";
}

// Pairs the new edge with up to 10 live edges of other decisions recorded in
// the same context. Best effort: the first failure ends it quietly.
void record_forks(Connection& db, const std::string& fingerprint, const std::string& decision_id,
                  std::int64_t edge_id, std::int64_t now) {
  std::vector<std::int64_t> others;
  {
    auto st = db.cached("SELECT id FROM causal_edges\n"
                        " WHERE context_fingerprint = ?1 AND valid_to IS NULL AND from_id != ?2\n"
                        " ORDER BY discovered_at DESC, id DESC LIMIT 10");
    if (!st.ok()) return;
    st->bind_all(fingerprint, decision_id);
    for (;;) {
      auto row = st->step();
      if (!row.ok()) return;
      if (!*row) break;
      auto id = st->int64(0);
      if (!id.ok()) return;
      others.push_back(*id);
    }
  }
  auto insert = db.cached("INSERT OR IGNORE INTO decision_forks (edge_id_a, edge_id_b, discovered_at)\n"
                          " VALUES (?1, ?2, ?3)");
  if (!insert.ok()) return;
  for (std::int64_t other : others) {
    insert->bind_all(std::min(other, edge_id), std::max(other, edge_id), now);
    if (!insert->run().ok()) return;
    insert->reset();
  }
}

}  // namespace

Result<RecordedDecision> CausalStore::record_decision_full(const DecisionInput& in) const {
  QV_TRY(validate(in));
  if (!chunk_cache_->warmed()) {
    // The first recording of a process reads the whole chunks table into the
    // mirror: before the write gate and the write lock are taken, so that no
    // other writer (of this process or another) waits for it.
    QV_ASSIGN(PooledConn rc, conn());
    QV_TRY(chunk_cache_->warm(rc.get()));
  }
  QV_ASSIGN(GatedConn pc, write_conn());
  Connection& db = pc.get();
  QV_ASSIGN(const double confidence, stored_confidence(in.confidence));
  const std::int64_t now = unix_now();
  // One transaction: the edge, its chunks and the lessons it closes land
  // together or not at all.
  QV_ASSIGN(Transaction tx, Transaction::begin(db, /*immediate=*/true));

  QV_ASSIGN(std::string decision_id, insert_chunk(db, in.decision, in.event_time, "d"));
  QV_ASSIGN(std::string outcome_id, insert_chunk(db, in.outcome, in.event_time, "o"));
  QV_ASSIGN(std::vector<SameDecision> earlier, same_decision_edges(db, *chunk_cache_, in.decision));

  // A success closes the earlier failed attempts at the same decision.
  const bool positive = in.outcome_polarity ? *in.outcome_polarity == "positive"
                                            : signal_word_polarity(in.outcome) == Polarity::kPositive;
  if (positive) {
    for (const SameDecision& old : earlier) {
      if (!reads_negative(old)) continue;
      QV_ASSIGN(Statement st, db.cached("UPDATE causal_edges SET valid_to = ?1 WHERE id = ?2"));
      st.bind_all(now, old.edge_id);
      QV_TRY(st.run());
    }
  }

  std::optional<std::string> fingerprint;
  if (in.context) fingerprint = context_fingerprint(in.task_tag, *in.context);
  std::optional<std::string> influenced;
  if (in.influenced_by && !in.influenced_by->empty()) influenced = influence_json(db, *in.influenced_by);

  {
    QV_ASSIGN(Statement st,
              db.cached("INSERT INTO causal_edges (from_id, to_id, relation, confidence, discovered_by, event_time, "
                        "discovered_at, task_tag, outcome_polarity, context_fingerprint, context_text, "
                        "influenced_by)\n"
                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
    st.bind_all(decision_id, outcome_id, in.relation, confidence, in.discovered_by, in.event_time, now,
                in.task_tag, in.outcome_polarity, fingerprint, in.context, influenced);
    QV_TRY(st.run());
  }
  const std::int64_t edge_id = db.last_insert_rowid();
  if (fingerprint) record_forks(db, *fingerprint, decision_id, edge_id, now);
  QV_TRY(tx.commit());
  return RecordedDecision{std::move(decision_id), edge_id};
}

}  // namespace quorvane::store
