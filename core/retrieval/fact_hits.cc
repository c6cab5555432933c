// The fact hits of retrieve: the activated facts that are still live.
#include <algorithm>
#include <unordered_map>

#include "core/retrieval/retrieve_steps.h"
#include "core/store/json_lists.h"
#include "core/store/rows.h"
#include "core/store/store.h"

namespace quorvane::retrieval {
namespace {

// Live facts by id, read with one bound JSON array of ids.
std::optional<std::unordered_map<std::int64_t, store::AgentFact>> live_facts_by_id(
    store::Connection& db, std::span<const std::int64_t> ids) {
  auto st = db.cached(
      "SELECT f.id, f.key, f.value, f.scope, f.source, f.confidence,\n"
      "                    f.created_at, f.updated_at\n"
      "             FROM agent_facts f\n"
      "             WHERE f.valid_to IS NULL AND f.id IN (SELECT value FROM json_each(?1))");
  if (!st.ok()) return std::nullopt;
  st->bind(1, store::json_int_array(ids));
  auto facts = store::collect_facts(*st);
  if (!facts.ok()) return std::nullopt;
  std::unordered_map<std::int64_t, store::AgentFact> by_id;
  by_id.reserve(facts->size());
  for (store::AgentFact& f : *facts) {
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
  if (!conn.ok()) return out;
  // One snapshot for every batch.
  auto tx = store::Transaction::begin(conn->get());
  if (!tx.ok()) return out;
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
    if (!by_id) return {};
    for (std::size_t i = next; i < next + batch && out.size() < max_facts; ++i) {
      const ActivatedFact& f = activation.facts[i];
      auto it = by_id->find(f.id);
      if (it == by_id->end()) continue;
      if (scope && it->second.scope != *scope) continue;
      out.push_back({std::move(it->second), activation.via_text(f.origin), f.origin.via_relation, f.origin.hop});
    }
    next += batch;
  }
  if (!tx->commit().ok()) return {};
  return out;
}

}  // namespace quorvane::retrieval
