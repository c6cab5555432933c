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

#include "core/memory/engine.h"
#include "core/util/clock.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fixed_now.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

// Resolved from this source file's path rather than from the working directory, so the fixture is
// found wherever the runner starts; lexically_normal folds the ../ steps without touching the file
// system.
std::filesystem::path golden_path() {
  const std::filesystem::path here(__FILE__);
  return (here.parent_path() / "../../tests/fixtures/memory/causal_scenario.golden.txt").lexically_normal();
}

// Each answer goes under a "=== name ===" header and is followed by a blank line; the whole text
// is compared byte for byte with the golden file.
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
  // Points the configuration at a path that does not exist, keeping any configuration on the
  // running machine out of the answers.
  env.set("QUORVANE_CONFIG", "/nonexistent/quorvane-config.json");
  // A fixed clock keeps every time-dependent part of the answers identical across runs, which the
  // byte comparison needs.
  test::FixedNow now(1'718'625'600);
  auto store = test::in_memory_store();
  auto engine = MemoryEngine::create(store, "core");
  Transcript t;

  // ---- record decisions and outcomes ----
  // With no model, polarity comes from the outcome's signal words and the
  // confidence from the named source.
  auto decide = [&](std::string_view decision, std::string_view outcome, std::string_view relation,
                    std::string_view tag, std::optional<std::string_view> source,
                    std::optional<std::string_view> context,
                    const std::optional<std::vector<std::int64_t>>& influenced_by = std::nullopt) {
    RecordDecisionRequest request{.decision = decision,
                                  .outcome = outcome,
                                  .relation = relation,
                                  .task_tag = tag,
                                  .context = context,
                                  .influenced_by = influenced_by};
    // Without a source the request keeps its default confidence source.
    if (source) request.confidence_source = *source;
    t.step("record_decision", engine->record_decision(request));
  };
  decide("raise the database connection pool to 50", "checkout timeouts fixed", "caused", "perf", "user_feedback",
         "black friday load");
  // The decision repeats the first outcome word for word, so these two episodes chain for the
  // traces below.
  decide("checkout timeouts fixed", "conversion recovered", "enabled", "perf", std::nullopt, std::nullopt);
  decide("add a read replica for reports", "report queries made checkout writes fail", "caused", "perf", "rule",
         "black friday load");
  decide("report queries made checkout writes fail", "checkout timeouts returned", "caused", "perf", "user_feedback",
         std::nullopt);
  // The same decision with a second outcome under another tag, so the intervention query meets one
  // action with two recorded effects.
  decide("raise the database connection pool to 50", "database memory errors", "caused", "ops", "temporal",
         std::nullopt);
  decide("cache product pages at the edge", "page load checks passed", "caused", "perf", "user_feedback", std::nullopt);
  // The edge id is read from the tables because record_decision answers in text; it is passed as
  // influenced_by below and is the edge invalidated later.
  const std::int64_t cache = std::stoll(test::query_one(
      store, "SELECT ce.id FROM causal_edges ce JOIN chunks c ON c.id = ce.from_id "
             "WHERE c.text = 'cache product pages at the edge'"));
  decide("serve prices from the edge cache too", "price checks failed", "caused", "perf", "rule", std::nullopt,
         std::vector<std::int64_t>{cache});

  // ---- search ----
  t.step("search_memory",
         engine->search_memory({.query = "checkout timeouts", .limit = 5, .detail_level = "l1", .explain = true}));

  // ---- trace ----
  t.step("trace_cause", engine->trace_cause({.outcome_description = "checkout timeouts returned"}));
  // The static chain trace reads the store directly rather than going through the engine instance.
  t.step("trace_cause_chain",
         MemoryEngine::trace_cause_chain(store, {.outcome_description = "checkout timeouts returned"}));

  // ---- intervene ----
  t.step("intervention_query", engine->intervention_query({.action = "raise the database connection pool"}));

  // ---- compare ----
  t.step("counterfactual_query", engine->counterfactual_query({.decision = "raise the database connection pool to 50",
                                                               .alternative = "add a read replica for reports",
                                                               .task_tag = "perf",
                                                               .limit = 5}));

  // ---- invalidate ----
  t.step("invalidate_decision",
         engine->invalidate_decision({.edge_id = cache, .reason = "edge cache served stale prices"}));
  // A second invalidation of the same edge, without a reason, records how a repeat is answered.
  t.step("invalidate_decision again", engine->invalidate_decision({.edge_id = cache}));

  // ---- search again ----
  t.step("search_memory after invalidation",
         engine->search_memory({.query = "product pages", .limit = 5, .detail_level = "l1"}));
  // This and the next query reuse texts of the invalidated edge, so the golden file shows what
  // invalidation changes.
  t.step("trace_cause after invalidation", engine->trace_cause({.outcome_description = "page load checks passed"}));
  t.step("intervention_query after invalidation", engine->intervention_query({.action = "cache product pages"}));

  const std::filesystem::path path = golden_path();
  // Only the exact value "1" rewrites the golden file before the comparison, which then passes
  // against what was just written.
  if (const char* update = std::getenv("QUORVANE_UPDATE_GOLDEN"); update && std::string_view(update) == "1") {
    // Binary mode keeps newlines as written on every platform, matching the binary read below.
    std::ofstream(path, std::ios::binary) << t.text;
  }
  std::ifstream in(path, std::ios::binary);
  // ASSERT stops the test here, because comparing against a missing file would only produce a
  // misleading diff.
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(t.text, golden.str());
}

}  // namespace
}  // namespace quorvane::memory
