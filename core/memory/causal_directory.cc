// causal_directory: a short pointer list of the newest decisions and their
// outcomes, meant to be pinned in an agent's system prompt.
#include <fmt/format.h>

#include <iterator>
#include <limits>

#include "core/memory/engine.h"

namespace quorvane::memory {
std::string MemoryEngine::causal_directory(const store::CausalStore& store, const CausalDirectoryRequest& request) {
  constexpr auto kMaxRows = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t limit = std::min(request.limit, kMaxRows);
  auto rows = store.recent_edges(static_cast<std::int64_t>(limit));
  // A store failure is a failure, not an empty directory.
  if (!rows.ok()) return fmt::format("❌ Causal directory failed: {}", rows.error().what());
  if (rows->empty()) return "📭 No decisions recorded yet — the quorvane directory is empty.";
  std::string listing = "# Your recent decisions (quorvane)\n\n";
  for (const store::CausalStore::RecentEdge& r : *rows) {
    fmt::format_to(std::back_inserter(listing), "- [{}] {} →({})→ {}\n", r.task_tag.value_or("?"), r.decision_text,
                   r.relation, r.outcome_text);
  }
  return fmt::format("{}\nUse trace_cause/search_causal/intervention_query with these decision texts for details.\n",
                     listing);
}

}  // namespace quorvane::memory
