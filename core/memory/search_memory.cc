// search_memory: every layer of the memory at once. Unified recall fuses
// facts and causal lessons into one ranking; the answer keeps the layer the
// query's wording asks for and renders it at the requested detail level.
#include <fmt/format.h>

#include "core/memory/engine.h"
#include "core/memory/fact_scope.h"
#include "core/memory/query_intent.h"
#include "core/memory/unified_answer.h"

namespace quorvane::memory {
namespace {

bool is_detail_level(std::string_view d) { return d == "l0" || d == "l1" || d == "l2"; }

}  // namespace

std::string MemoryEngine::search_memory(const SearchMemoryRequest& request) {
  const std::string_view query = request.query;
  const std::optional<std::string_view>& task_tag = request.task_tag;
  const std::optional<std::string_view>& scope = request.scope;
  if (scope && !is_fact_scope(*scope)) return invalid_scope_text(*scope);
  const std::string_view detail = request.detail_level;
  if (!is_detail_level(detail)) return fmt::format("❌ Invalid detail_level '{}' — use one of: l0, l1, l2", detail);

  const UnifiedRecall recall =
      unified_recall(query, task_tag ? std::optional<std::string>(*task_tag) : std::nullopt,
                     scope ? std::optional<std::string>(*scope) : std::nullopt, request.limit);
  return render_unified_answer(recall, classify_query_intent(query), detail, request.max_tokens, request.explain);
}

}  // namespace quorvane::memory
