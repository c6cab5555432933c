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

}  // namespace quorvane::memory
