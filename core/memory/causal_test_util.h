// Fixtures of the causal-query tests: decisions written through the store's
// own record path (chunks shared by text and in the token index, forks for
// a shared context), and a look into the live graph's links.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/hippocampus/graph.h"
#include "core/memory/engine.h"
#include "core/store/store.h"

namespace quorvane::test {

struct Decision {
  std::string decision;
  std::string outcome;
  std::string relation = "caused";
  double confidence = 0.8;
  std::optional<std::string> tag;
  std::optional<std::string> polarity;
  std::optional<std::string> context;
  std::optional<std::vector<std::int64_t>> influenced_by;
  std::int64_t event_time = 1'700'000'000;
};

inline std::int64_t record(const store::CausalStore& store, const Decision& d) {
  store::DecisionInput in;
  in.decision = d.decision;
  in.outcome = d.outcome;
  in.relation = d.relation;
  in.confidence = d.confidence;
  if (d.tag) in.task_tag = *d.tag;
  in.discovered_by = "test";
  in.event_time = d.event_time;
  if (d.polarity) in.outcome_polarity = *d.polarity;
  if (d.context) in.context = *d.context;
  if (d.influenced_by) in.influenced_by = std::span<const std::int64_t>(*d.influenced_by);
  auto r = store.record_decision_full(in);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().what());
  return r.ok() ? r->edge_id : -1;
}

// Enabled links of `kind` from one node to another in the engine's live
// graph (CSR and overflow); -1 without a graph.
inline int enabled_links(memory::MemoryEngine& engine, const std::string& from, const std::string& to, std::uint8_t kind) {
  int n = -1;
  engine.graph_cache().with_graph([&](hippocampus::ActivationGraph& g) {
    n = 0;
    auto f = g.find(from), t = g.find(to);
    if (!f || !t) return;
    for (std::uint32_t s = g.row_ptr()[*f]; s < g.row_ptr()[*f + 1]; ++s) {
      if (g.targets()[s] == *t && g.kinds()[s] == kind && g.enabled()[s]) ++n;
    }
    for (const auto& e : g.overflow_out(*f)) {
      if (e.node == *t && e.kind == kind && e.enabled) ++n;
    }
  });
  return n;
}

}  // namespace quorvane::test
