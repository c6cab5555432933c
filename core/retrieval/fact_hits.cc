// The fact hits of retrieve: the activated facts that are still live.
#include <unordered_map>

#include "core/retrieval/retrieve_steps.h"
#include "core/store/json_lists.h"
#include "core/store/rows.h"
#include "core/store/store.h"

namespace quorvane::retrieval {
namespace {

// Live facts by id, read with one bound JSON array of ids.
std::optional<std::unordered_map<std::int64_t, store::AgentFact>> live_facts_by_id(
    const store::CausalStore& store, std::span<const std::int64_t> ids) {
  auto conn = store.conn();
  if (!conn.ok()) return std::nullopt;
  auto st = conn->get().cached(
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
                               const std::optional<std::string>& scope) {
  std::vector<FactHit> out;
  if (activation.facts.empty()) return out;
  std::vector<std::int64_t> ids;
  ids.reserve(activation.facts.size());
  for (const ActivatedFact& f : activation.facts) ids.push_back(f.id);
  auto by_id = live_facts_by_id(store, ids);
  if (!by_id) return out;
  for (const ActivatedFact& f : activation.facts) {
    auto it = by_id->find(f.id);
    if (it == by_id->end()) continue;
    if (scope && it->second.scope != *scope) continue;
    out.push_back({std::move(it->second), activation.via_text(f.origin), f.origin.via_relation, f.origin.hop});
  }
  return out;
}

}  // namespace quorvane::retrieval
