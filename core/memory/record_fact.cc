// MemoryEngine::record_fact: one flat key/value fact, with its token-index
// entry, its place in the live graph and its embedding.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/memory/bridge.h"
#include "core/memory/engine.h"

namespace quorvane::memory {
namespace {

// Longest value echo, in characters, not bytes: a 61-character value is shown as its first 59
// characters and "…".
constexpr std::size_t kValueEchoChars = 60;

// Exact, case-sensitive match, so "User" and " user" are refused.
bool valid_scope(std::string_view scope) { return scope == "user" || scope == "session" || scope == "agent"; }

}  // namespace

std::string MemoryEngine::record_fact(const RecordFactRequest& request) {
  const std::string_view key = request.key;
  const std::string_view value = request.value;
  const std::string_view sc = request.scope;
  if (!valid_scope(sc)) return fmt::format("❌ Invalid scope '{}' — use one of: user, session, agent", sc);
  // Checked before clamping because std::clamp would return NaN unchanged, and infinities would
  // quietly become 0 or 1.
  if (!std::isfinite(request.confidence)) {
    return fmt::format("❌ Invalid confidence {} — must be a finite number (values outside 0–1 are clamped)",
                       request.confidence);
  }
  // 1.7 becomes 1.0, -0.2 becomes 0.0, and 1e308 becomes 1.0.
  const double c = std::clamp(request.confidence, 0.0, 1.0);

  store::CausalStore::ReplacedFact fact;  // nothing retired on the plain path
  // Replacing retires other live values under the same key and scope and lists them in
  // fact.retired; the plain path upserts, so the same key, value and scope land on one row.
  if (request.replace_same_key) {
    auto stored = store_.replace_fact(key, value, sc, "agent", c);
    if (!stored.ok()) return fmt::format("❌ Failed to record fact: {}", stored.error().what());
    fact = std::move(*stored);
  } else {
    auto id = store_.upsert_fact(key, value, sc, "agent", c);
    if (!id.ok()) return fmt::format("❌ Failed to record fact: {}", id.error().what());
    fact.id = *id;
  }

  // The graph changes only after the store has accepted the write, so a failed store call leaves
  // the graph and the write count untouched.
  graph_cache_.add_fact_node(fact.id, key, value, c, sc);
  graph_cache_.retire_fact_nodes(fact.retired);

  // Keys are written with underscores ("tech_stack"); the embedding reads them as words.
  std::string key_words(key);
  std::replace(key_words.begin(), key_words.end(), '_', ' ');
  auto vector = embed_document_blocking(fmt::format("{} {}", key_words, value));
  // A failed or absent embedding leaves the fact without a vector; the call still succeeds.
  if (vector.ok() && vector->has_value()) {
    (void)store_.upsert_fact_embedding(fact.id, "shared", **vector);  // the fact stands without it
  }

  // One counted write per successful call, on either path.
  note_write();
  std::string answer = fmt::format("✅ Recorded fact: [{}] {} = \"{}\" (confidence: {:.2f}, id: {})", sc, key,
                                   truncate_chars(value, kValueEchoChars), c, fact.id);
  if (!fact.retired.empty()) {
    answer += fmt::format("\n\U0001F5D1\uFE0F Retired {} outdated fact(s) under the same key.", fact.retired.size());
  }
  return answer;
}

}  // namespace quorvane::memory
