// One end-to-end story through the engine's operations, without model
// services: decisions and their outcomes are recorded, searched, traced,
// intervened on, compared, one is invalidated, and the memory is searched
// again. Every answer, in order, stands in one golden file:
// tests/fixtures/memory/causal_scenario.golden.txt. Run with
// QUORVANE_UPDATE_GOLDEN=1 to rewrite it after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/memory/causal_test_util.h"
#include "core/memory/engine.h"
#include "core/util/clock.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fixed_now.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

std::filesystem::path golden_path() {
  const std::filesystem::path here(__FILE__);
  return (here.parent_path() / "../../tests/fixtures/memory/causal_scenario.golden.txt").lexically_normal();
}

struct Transcript {
  std::string text;
  void step(std::string_view name, std::string_view answer) {
    text += "=== ";
    text += name;
    text += " ===\n";
    text += answer;
    text += "\n\n";
  }
};

TEST(CausalScenario, RecordSearchTraceInterveneCompareInvalidateSearchAgain) {
  test::ModelEnv env;  // no model settings: every step takes its rule-based path
  env.set("QUORVANE_CONFIG", "/nonexistent/quorvane-config.json");
  test::FixedNow now(1'718'625'600);
  auto store = test::in_memory_store();
  auto engine = MemoryEngine::create(store, "core");
  Transcript t;

  // ---- record decisions and outcomes ----
  // TODO(scenario): record through MemoryEngine::record_decision (and show
  // its answers here) once the recording operations are merged; until then
  // the same rows go in through the store's own record path.
  using test::Decision;
  using test::record;
  const std::int64_t pool = record(store, {"raise the database connection pool to 50", "checkout timeouts stopped",
                                           "caused", 0.9, "perf", "positive", "black friday load"});
  record(store, {"checkout timeouts stopped", "conversion recovered", "enabled", 0.8, "perf", "positive"});
  record(store, {"add a read replica for reports", "report queries slowed checkout writes", "caused", 0.7, "perf",
                 "negative", "black friday load"});
  record(store, {"report queries slowed checkout writes", "checkout timeouts returned", "caused", 0.8, "perf",
                 "negative"});
  record(store, {"raise the database connection pool to 50", "database memory ran high", "caused", 0.6, "ops",
                 "negative"});
  const std::int64_t cache = record(store, {"cache product pages at the edge", "page loads halved", "caused", 0.85,
                                            "perf", "positive"});
  {
    Decision follower{"serve prices from the edge cache too", "stale prices were shown", "caused", 0.7, "perf",
                      "negative"};
    follower.influenced_by = std::vector<std::int64_t>{cache};
    record(store, follower);
  }

  // ---- search ----
  // TODO(scenario): t.step("search_memory", engine->search_memory("checkout timeouts", ...)) once the
  // search operations are merged.

  // ---- trace ----
  t.step("trace_cause", engine->trace_cause("checkout timeouts returned"));
  t.step("trace_cause_chain",
         MemoryEngine::trace_cause_chain(store, "checkout timeouts returned", std::nullopt, std::nullopt, std::nullopt));

  // ---- intervene ----
  t.step("intervention_query", engine->intervention_query("raise the database connection pool", std::nullopt,
                                                          std::nullopt, std::nullopt));

  // ---- compare ----
  t.step("counterfactual_query", engine->counterfactual_query("raise the database connection pool to 50",
                                                              "add a read replica for reports", "perf", 5));

  // ---- invalidate ----
  t.step("invalidate_decision", engine->invalidate_decision(cache, "edge cache served stale prices"));
  t.step("invalidate_decision again", engine->invalidate_decision(cache, std::nullopt));

  // ---- search again ----
  // TODO(scenario): search_memory("product pages") once merged; the invalidated edge must be gone.
  t.step("trace_cause after invalidation", engine->trace_cause("page loads halved"));
  t.step("intervention_query after invalidation",
         engine->intervention_query("cache product pages", std::nullopt, std::nullopt, std::nullopt));
  (void)pool;

  const std::filesystem::path path = golden_path();
  if (const char* update = std::getenv("QUORVANE_UPDATE_GOLDEN"); update && std::string_view(update) == "1") {
    std::ofstream(path, std::ios::binary) << t.text;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(t.text, golden.str());
}

}  // namespace
}  // namespace quorvane::memory
