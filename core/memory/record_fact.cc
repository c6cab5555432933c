// MemoryEngine::record_fact: one flat key/value fact, with its token-index
// entry, its place in the live graph and its embedding.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/memory/bridge.h"
#include "core/memory/engine.h"
#include "core/store/rows.h"
#include "core/util/clock.h"

namespace quorvane::memory {
namespace {

constexpr double kDefaultFactConfidence = 0.8;
constexpr std::size_t kValueEchoChars = 60;

bool valid_scope(std::string_view scope) { return scope == "user" || scope == "session" || scope == "agent"; }

struct StoredFact {
  std::int64_t id = 0;
  std::vector<std::int64_t> retired;  // other values of the key moved out of the way
};

// The replacing path: the fact and its index rows as upsert_fact writes
// them, then every other live value of the same key and scope retired in
// favour of it, all in one transaction. The retiring update hands back the
// ids it changed, which is what the live graph must hide.
Result<StoredFact> store_replacing(const store::CausalStore& store, std::string_view key, std::string_view value,
                                   std::string_view scope, double confidence) {
  const std::int64_t now = unix_now();
  QV_ASSIGN(store::PooledConn pc, store.conn());
  store::Connection& db = pc.get();
  QV_ASSIGN(store::Transaction tx, store::Transaction::begin(db, /*immediate=*/true));
  {
    QV_ASSIGN(store::Statement st, db.cached("INSERT INTO agent_facts (key, value, scope, source, confidence, "
                                             "created_at, updated_at)\n"
                                             "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)\n"
                                             "             ON CONFLICT(key, value, scope) DO UPDATE SET\n"
                                             "                 updated_at = excluded.updated_at,\n"
                                             "                 confidence = excluded.confidence,\n"
                                             "                 source = excluded.source,\n"
                                             "                 valid_to = NULL,\n"
                                             "                 superseded_by = NULL"));
    st.bind_all(key, value, scope, "agent", confidence, now);
    QV_TRY(st.run());
  }
  StoredFact out;
  {
    QV_ASSIGN(store::Statement st,
              db.cached("SELECT id FROM agent_facts WHERE key = ?1 AND value = ?2 AND scope = ?3"));
    st.bind_all(key, value, scope);
    QV_ASSIGN(bool row, st.step());
    if (!row) return Error("Query returned no rows", SQLITE_DONE);
    QV_ASSIGN(out.id, st.int64(0));
  }
  QV_TRY(store::CausalStore::index_chunk(db, fmt::format("fact:{}", out.id), fmt::format("{} {}", key, value)));
  {
    // "+scope" keeps the planner on the key index: the scope index holds
    // half the table, which it would otherwise pick without statistics.
    QV_ASSIGN(store::Statement st, db.cached("UPDATE agent_facts SET valid_to = ?1, superseded_by = ?5\n"
                                             "             WHERE key = ?2 AND +scope = ?3 AND value != ?4 AND "
                                             "valid_to IS NULL\n"
                                             "             RETURNING id"));
    st.bind_all(now, key, scope, value, out.id);
    QV_ASSIGN(out.retired,
              store::collect_rows<std::int64_t>(st, [](const store::Statement& r) { return r.int64(0); }));
  }
  QV_TRY(tx.commit());
  return out;
}

}  // namespace

std::string MemoryEngine::record_fact(std::string_view key, std::string_view value,
                                      std::optional<std::string_view> scope, std::optional<double> confidence,
                                      std::optional<bool> replace_same_key) {
  const std::string_view sc = scope.value_or("user");
  if (!valid_scope(sc)) return fmt::format("❌ Invalid scope '{}' — use one of: user, session, agent", sc);
  const double c = std::clamp(confidence.value_or(kDefaultFactConfidence), 0.0, 1.0);

  StoredFact fact;
  if (replace_same_key.value_or(false)) {
    auto stored = store_replacing(store_, key, value, sc, c);
    if (!stored.ok()) return fmt::format("❌ Failed to record fact: {}", stored.error().what());
    fact = std::move(*stored);
  } else {
    auto id = store_.upsert_fact(key, value, sc, "agent", c);
    if (!id.ok()) return fmt::format("❌ Failed to record fact: {}", id.error().what());
    fact.id = *id;
  }

  add_fact_node(fact.id, key, value, c, sc);
  retire_fact_nodes(fact.retired);

  // Keys are written with underscores ("tech_stack"); the embedding reads them as words.
  std::string key_words(key);
  std::replace(key_words.begin(), key_words.end(), '_', ' ');
  auto vector = embed_document_blocking(fmt::format("{} {}", key_words, value));
  if (vector.ok() && vector->has_value()) {
    (void)store_.upsert_fact_embedding(fact.id, "shared", **vector);  // the fact stands without it
  }

  note_write();
  std::string answer = fmt::format("✅ Recorded fact: [{}] {} = \"{}\" (confidence: {:.2f}, id: {})", sc, key,
                                   truncate_chars(value, kValueEchoChars), c, fact.id);
  if (!fact.retired.empty()) {
    answer += fmt::format("\n\U0001F5D1\uFE0F Retired {} outdated fact(s) under the same key.", fact.retired.size());
  }
  return answer;
}

}  // namespace quorvane::memory
