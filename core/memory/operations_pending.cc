// Temporary bodies of the memory operations whose real ones are not on this
// branch yet, so the program links. Each answers plainly that it is not
// built; an operation leaves this file when its real body lands.
#include "core/memory/engine.h"

namespace quorvane::memory {
namespace {

std::string not_built() { return "❌ not built yet"; }

}  // namespace

std::string MemoryEngine::record_fact(std::string_view, std::string_view, std::optional<std::string_view>,
                                      std::optional<double>, std::optional<bool>) {
  return not_built();
}
std::string MemoryEngine::record_decision(std::string_view, std::string_view, std::string_view, std::string_view,
                                          std::optional<std::string_view>, std::optional<std::string_view>,
                                          const std::optional<std::vector<std::int64_t>>&) {
  return not_built();
}
std::string MemoryEngine::remember(std::string_view, std::optional<std::string_view>) { return not_built(); }
std::string MemoryEngine::prediction_report() { return not_built(); }
std::string MemoryEngine::search_facts(std::optional<std::string_view>, std::optional<std::string_view>,
                                       std::optional<std::uint64_t>) {
  return not_built();
}
std::string MemoryEngine::search_causal(std::optional<std::string_view>, std::optional<std::string_view>,
                                        std::optional<std::uint64_t>, std::optional<std::string_view>,
                                        std::optional<std::uint64_t>, std::optional<bool>) {
  return not_built();
}
std::string MemoryEngine::search_memory(std::string_view, std::optional<std::string_view>,
                                        std::optional<std::string_view>, std::optional<std::uint64_t>,
                                        std::optional<std::string_view>, std::optional<std::uint64_t>,
                                        std::optional<bool>) {
  return not_built();
}
std::string MemoryEngine::trace_cause(std::string_view) { return not_built(); }
std::string MemoryEngine::trace_cause_chain(const store::CausalStore&, std::string_view, std::optional<std::uint64_t>,
                                            std::optional<double>, std::optional<std::uint64_t>) {
  return not_built();
}
std::string MemoryEngine::search_patterns(const store::CausalStore&, std::optional<std::string_view>,
                                          std::optional<std::string_view>, std::optional<std::uint64_t>) {
  return not_built();
}
std::string MemoryEngine::causal_directory(const store::CausalStore&, std::optional<std::uint64_t>) {
  return not_built();
}
std::string MemoryEngine::intervention_query(std::string_view, std::optional<std::string_view>,
                                             std::optional<std::uint64_t>, std::optional<std::uint64_t>) {
  return not_built();
}
std::string MemoryEngine::counterfactual_query(std::string_view, std::string_view, std::optional<std::string_view>,
                                               std::uint64_t) {
  return not_built();
}
std::string MemoryEngine::invalidate_decision(std::int64_t, std::optional<std::string_view>) { return not_built(); }
std::string MemoryEngine::invalidate_pattern(std::int64_t, std::optional<std::string_view>) { return not_built(); }
std::string MemoryEngine::resolve_updates(std::optional<std::uint64_t>, std::optional<bool>) { return not_built(); }
std::string MemoryEngine::reconstruct_lesson(std::string_view, std::optional<std::uint64_t>,
                                             std::optional<std::uint64_t>) {
  return not_built();
}

}  // namespace quorvane::memory
