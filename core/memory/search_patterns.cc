// search_patterns: the cross-task patterns consolidation mined into meta
// edges, with their confidence and the warnings attached to them.
#include <fmt/format.h>

#include <iterator>
#include <limits>

#include "core/memory/engine.h"
#include "core/util/json_parse.h"

namespace quorvane::memory {
namespace {

// Maps the four known relation names to labels with an emoji prefix; any other relation is
// returned unchanged. The result may view the caller's string, so it must not outlive it.
std::string_view relation_label(std::string_view relation) {
  if (relation == "refines") return "🔧 refines";
  if (relation == "repeated") return "🔁 repeated";
  if (relation == "similar_to") return "🔗 similar_to";
  if (relation == "contradicts") return "⚡ contradicts";
  return relation;
}

// The task tags of a stored strata array joined with ", "; "?" when absent
// or not a JSON array of strings.
std::string strata_text(const std::optional<std::string>& strata) {
  if (!strata) return "?";
  // The depth limit of 2 leaves room for an array of strings and nothing nested deeper; a repeated
  // key keeps its last value.
  auto parsed = parse_json_exact(*strata, JsonLimits{.max_depth = 2, .duplicates = JsonDuplicates::kKeepLast});
  if (!parsed.ok() || !parsed->is_array()) return "?";
  std::string out;
  for (const nlohmann::json& tag : *parsed) {
    // A single non-string element turns the whole result into "?" rather than a partial list.
    if (!tag.is_string()) return "?";
    if (!out.empty()) out += ", ";
    out += tag.get_ref<const std::string&>();
  }
  return out;
}

}  // namespace

std::string MemoryEngine::search_patterns(const store::CausalStore& store, const SearchPatternsRequest& request) {
  const std::optional<std::string_view>& query = request.query;
  const std::optional<std::string_view>& task_tag = request.task_tag;
  // Caps the unsigned request limit at the largest int64 so the cast below cannot wrap negative.
  // For example, a limit of 2^64−1 becomes 2^63−1.
  constexpr auto kMaxRows = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t limit = std::min(request.limit, kMaxRows);
  auto metas = store.search_meta_edges(query ? std::optional<std::string>(*query) : std::nullopt,
                                       task_tag ? std::optional<std::string>(*task_tag) : std::nullopt,
                                       static_cast<std::int64_t>(limit));
  if (!metas.ok()) return fmt::format("❌ Pattern search failed: {}", metas.error().what());
  if (metas->empty()) return "📭 No cross-task patterns found matching your query.";

  std::string out = fmt::format("Found {} cross-task pattern(s):\n\n", metas->size());
  std::uint64_t i = 0;
  for (const store::MetaEdge& m : *metas) {
    // Numbering starts at 1 through the pre-increment. A missing pattern prints an empty line.
    // Confidence is shown as a whole percent, so 0.85 becomes "85%".
    fmt::format_to(std::back_inserter(out), "{}. \"{}\" --[{}]--> \"{}\" (#{})\n   {}\n   confidence: {:.0f}%\n", ++i,
                   m.from_text, relation_label(m.relation), m.to_text, m.id, m.pattern.value_or(""),
                   m.confidence * 100.0);
    // Absent confounded and simpson flags count as false, so a warning line appears only when a
    // flag is stored as true.
    if (m.confounded.value_or(false)) {
      fmt::format_to(std::back_inserter(out), "   ⚠️ confounded: 仅见于 task_tag={}，可能是该领域特有\n",
                     strata_text(m.strata));
    }
    if (m.simpson.value_or(false)) out += "   ⚠️ Simpson warning: 该模式在不同 task_tag 分层中 outcome 方向相反\n";
    out += "\n";
  }
  return out;
}

}  // namespace quorvane::memory
