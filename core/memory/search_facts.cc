// search_facts: the flat facts alone. A query is searched by embedding
// similarity, else by BM25 over the token index; no query lists the most
// recently updated facts.
#include <fmt/format.h>

#include <limits>

#include "core/memory/bridge.h"
#include "core/memory/engine.h"
#include "core/memory/fact_scope.h"
#include "core/util/text.h"

namespace quorvane::memory {
namespace {

// "{index}. [{scope}] {key} = \"{value}\" (confidence: {pct}%)\n", the
// percentage with no decimals, halves to even.
void append_fact_lines(std::string& out, const std::vector<store::AgentFact>& facts) {
  std::uint64_t i = 0;
  for (const store::AgentFact& f : facts) {
    fmt::format_to(std::back_inserter(out), "{}. [{}] {} = \"{}\" (confidence: {:.0f}%)\n", ++i, f.scope, f.key,
                   f.value, f.confidence * 100.0);
  }
}

std::int64_t as_row_limit(std::uint64_t limit) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(limit > kMax ? kMax : limit);
}

}  // namespace

std::string MemoryEngine::search_facts(const SearchFactsRequest& request) {
  const std::optional<std::string_view>& query = request.query;
  const std::optional<std::string_view>& scope = request.scope;
  if (scope && !is_fact_scope(*scope)) return invalid_scope_text(*scope);
  const std::uint64_t limit = request.limit;
  const std::optional<std::string> scope_filter = scope ? std::optional<std::string>(*scope) : std::nullopt;

  if (!query || trim(*query).empty()) {
    auto facts = store_.latest_facts(scope_filter, as_row_limit(limit));
    if (!facts.ok()) return fmt::format("❌ Fact listing failed: {}", facts.error().what());
    if (facts->empty()) return "[list] 📭 No facts recorded yet.";
    std::string out = fmt::format("[list] {} most recent fact(s):\n\n", facts->size());
    append_fact_lines(out, *facts);
    return out;
  }

  // Embedding and semantic-search failures are not reported: BM25 answers.
  if (auto vec = embed_query_blocking(*query); vec.ok() && vec->has_value()) {
    auto hits = store_.search_facts_semantic(**vec, scope_filter, limit);
    if (hits.ok() && !hits->empty()) {
      std::string out = fmt::format("[semantic] Found {} fact(s):\n\n", hits->size());
      std::uint64_t i = 0;
      for (const auto& [f, similarity] : *hits) {
        fmt::format_to(std::back_inserter(out),
                       "{}. [{}] {} = \"{}\"\n   similarity: {:.0f}%, confidence: {:.0f}%\n\n", ++i, f.scope, f.key,
                       f.value, similarity * 100.0, f.confidence * 100.0);
      }
      return out;
    }
  }

  auto facts = store_.search_facts_bm25(*query, scope_filter, limit);
  if (!facts.ok()) return fmt::format("❌ Fact search failed: {}", facts.error().what());
  if (facts->empty()) return "[bm25] 📭 No facts found matching your query.";
  std::string out = fmt::format("[bm25] Found {} fact(s):\n\n", facts->size());
  append_fact_lines(out, *facts);
  return out;
}

}  // namespace quorvane::memory
