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

constexpr std::uint64_t kDefaultLimit = 10;
constexpr std::string_view kDefaultDetail = "l2";

bool is_detail_level(std::string_view d) { return d == "l0" || d == "l1" || d == "l2"; }

}  // namespace

std::string MemoryEngine::search_memory(std::string_view query, std::optional<std::string_view> task_tag,
                                        std::optional<std::string_view> scope, std::optional<std::uint64_t> limit,
                                        std::optional<std::string_view> detail_level,
                                        std::optional<std::uint64_t> max_tokens, std::optional<bool> explain) {
  if (scope && !is_fact_scope(*scope)) return invalid_scope_text(*scope);
  const std::string_view detail = detail_level.value_or(kDefaultDetail);
  if (!is_detail_level(detail)) return fmt::format("❌ Invalid detail_level '{}' — use one of: l0, l1, l2", detail);

  const UnifiedRecall recall =
      unified_recall(query, task_tag ? std::optional<std::string>(*task_tag) : std::nullopt,
                     scope ? std::optional<std::string>(*scope) : std::nullopt, limit.value_or(kDefaultLimit));
  return render_unified_answer(recall, classify_query_intent(query), detail, max_tokens.value_or(0),
                               explain.value_or(false));
}

}  // namespace quorvane::memory
