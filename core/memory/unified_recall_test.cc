#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/memory/recall_test_fixture.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

using testing_fixture::RecallMemory;

// One line per hit and a line each for mode, seeds and hop counts; seeds and
// hits are named by their texts, which do not depend on generated chunk ids.
std::string describe(const store::CausalStore& s, const UnifiedRecall& r) {
  std::string out = fmt::format("mode={} activated={} max_hop={} hops=[{}]\n", r.mode, r.activated_nodes, r.max_hop,
                                fmt::join(r.hop_counts, ","));
  for (const RecallSeed& seed : r.seeds) {
    const std::string text =
        seed.id.starts_with("fact:")
            ? "fact " + ::quorvane::testing::query_one(s, "SELECT key FROM agent_facts WHERE id = " + seed.id.substr(5))
            : ::quorvane::testing::query_one(s, "SELECT text FROM chunks WHERE id = '" + seed.id + "'");
    out += fmt::format("seed {} \"{}\"\n", seed.source, text);
  }
  for (const auto& f : r.facts) {
    out += fmt::format("{}. fact:{} {}={} {}\n", f.rank, f.fact.id, f.fact.key, f.fact.value,
                       r.explain.at(fmt::format("fact:{}", f.fact.id)));
  }
  for (const auto& e : r.edges) {
    out += fmt::format("{}. causal:{} \"{}\" -> \"{}\" {}\n", e.rank, e.edge.id, e.edge.from_text, e.edge.to_text,
                       r.explain.at(fmt::format("causal:{}", e.edge.id)));
  }
  return out;
}

TEST(Explore, Dump) {
  RecallMemory m;
  auto engine = m.engine();
  for (const char* q : {"redis", "checkout latency", "postgres", "what happened last week with redis", "zzz nothing"}) {
    auto r = engine->unified_recall(q, std::nullopt, std::nullopt, 5);
    std::cout << "== " << q << "\n" << describe(m.store(), r);
  }
}

}  // namespace
}  // namespace quorvane::memory
