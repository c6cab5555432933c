// The fact hits of retrieve: the activated facts that are still live.
#include <algorithm>
#include <unordered_map>

#include "core/retrieval/retrieve_steps.h"
#include "core/store/recall_reads.h"
#include "core/store/store.h"
#include "core/util/log.h"

namespace quorvane::retrieval {
namespace {

constexpr std::string_view kFactHitsLog = "quorvane::memory";

// Recall goes on with the other hits; a failed read is told once, here.
std::vector<FactHit> fact_read_failed(std::string_view step, const Error& e) {
  log::warn(kFactHitsLog, "recall could not read its fact hits", {{"step", step}, {"error", e.chain()}});
  return {};
}

// Live facts by id, read with one bound JSON array of ids.
Result<std::unordered_map<std::int64_t, store::AgentFact>> live_facts_by_id(store::Connection& db,
                                                                            std::span<const std::int64_t> ids) {
  QV_ASSIGN(std::vector<store::AgentFact> facts, store::live_facts_by_ids(db, ids));
  std::unordered_map<std::int64_t, store::AgentFact> by_id;
  by_id.reserve(facts.size());
  for (store::AgentFact& f : facts) {
    const std::int64_t id = f.id;
    by_id.emplace(id, std::move(f));
  }
  return by_id;
}

}  // namespace

std::vector<FactHit> fact_hits(const store::CausalStore& store, const Activation& activation,
                               const std::optional<std::string>& scope, std::uint64_t max_facts) {
  std::vector<FactHit> out;
  if (activation.facts.empty() || max_facts == 0) return out;
  auto conn = store.read_conn();
  if (!conn.ok()) return fact_read_failed("read connection", conn.error());
  // One snapshot for every batch.
  auto tx = store::Transaction::begin(conn->get());
  if (!tx.ok()) return fact_read_failed("read transaction", tx.error());
  // Read in activation order, a batch at a time, until `max_facts` are live
  // and of the scope: a spread that reached thousands of facts costs a few
  // dozen row reads when the caller keeps a few.
  std::size_t next = 0;
  while (out.size() < max_facts && next < activation.facts.size()) {
    const std::uint64_t wanted = max_facts - out.size();
    const std::size_t batch = static_cast<std::size_t>(
        std::min<std::uint64_t>(activation.facts.size() - next, std::max<std::uint64_t>(wanted, 16)));
    std::vector<std::int64_t> ids;
    ids.reserve(batch);
    for (std::size_t i = next; i < next + batch; ++i) ids.push_back(activation.facts[i].id);
    auto by_id = live_facts_by_id(conn->get(), ids);
    if (!by_id.ok()) return fact_read_failed("fact rows", by_id.error());
    for (std::size_t i = next; i < next + batch && out.size() < max_facts; ++i) {
      const ActivatedFact& f = activation.facts[i];
      auto it = by_id->find(f.id);
      if (it == by_id->end()) continue;
      if (scope && it->second.scope != *scope) continue;
      out.push_back({std::move(it->second), activation.via_text(f.origin), f.origin.via_relation, f.origin.hop});
    }
    next += batch;
  }
  if (Status s = tx->commit(); !s.ok()) return fact_read_failed("commit", s.error());
  return out;
}

}  // namespace quorvane::retrieval
