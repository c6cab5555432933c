/*
 * Fills a database file with a seeded synthetic memory. Each loop pass writes a decision chunk, an
 * outcome chunk and a causal edge between them. Now and then an edge is shaped as an exact
 * duplicate, a reused decision or a near-repeat of an earlier decision text. A run of facts
 * follows. All of it goes into one transaction, and every time is an offset back from
 * kConsolidationBenchNow, so the content never depends on the clock.
 */
#include "bench/consolidation_corpus.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "bench/corpus.h"
#include "core/store/store.h"

namespace quorvane::bench {

void write_consolidation_corpus(const std::string& path, const ConsolidationCorpusSpec& spec) {
  auto store = store::CausalStore::open(path);
  // A store that fails to open ends the call with nothing written and no error reported.
  if (!store.ok()) return;
  auto c = store->conn();
  store::Connection& db = c->get();
  TextGen gen;
  // Seed 11 replaces TextGen's default seed, so this corpus draws other texts than the shared
  // benchmark corpus.
  gen.rng.seed(11);
  // Repeated entries weight the draws: two of five origins are llm_inferred, two of five relations
  // are caused, and one outcome in six gets no ending word.
  static constexpr const char* kOrigins[] = {"llm_inferred", "llm_inferred", "rule", "temporal", "user_feedback"};
  static constexpr const char* kOutcomeEnds[] = {" passed", " failed", " error", " done", "", " ok"};
  static constexpr const char* kRelations[] = {"caused", "caused", "enabled", "prevented", "no_effect"};
  const std::int64_t now = kConsolidationBenchNow;
  (void)db.exec("BEGIN");
  // OR IGNORE is needed because duplicate and same-decision edges reuse an earlier chunk id; the
  // earlier chunk and its text are kept.
  auto chunk = db.prepare("INSERT OR IGNORE INTO chunks (id, text, created_at) VALUES (?1, ?2, ?3)");
  auto edge = db.prepare(
      "INSERT INTO causal_edges (from_id, to_id, relation, confidence, discovered_by, event_time, discovered_at, "
      "valid_to, task_tag, last_accessed_at, influenced_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, ?8, ?9, ?10)");
  std::vector<std::string> decision_texts;  // the decision text drawn for edge i
  decision_texts.reserve(static_cast<std::size_t>(spec.edges));
  for (int i = 0; i < spec.edges; ++i) {
    // Event times fall between one minute and about 90 days before now: a pick of 86400 gives now
    // - 86460.
    const std::int64_t t = now - 60 - gen.pick(90 * 86400);
    std::string d = fmt::format("d{}", i), o = fmt::format("o{}", i);
    // shape picks the edge kind out of 100: 0-1 is an exact duplicate, 2-5 reuses a decision
    // chunk, 6-15 is a near-repeat text, and the rest are fresh.
    const int shape = gen.pick(100);
    std::string decision = "decided to " + gen.text(5 + gen.pick(6));
    // The i > 0 guards keep pick(i) from getting a zero bound, where its modulo would divide by
    // zero.
    if (i > 0 && shape < 2) {
      // A duplicate of an earlier edge: same chunks (and so the same texts).
      const int k = gen.pick(i);
      d = fmt::format("d{}", k);
      o = fmt::format("o{}", k);
    } else if (i > 0 && shape < 6) {
      d = fmt::format("d{}", gen.pick(i));  // the same decision, another outcome
    } else if (i > 0 && shape < 16) {
      // A near-repeat of an earlier decision: one more word.
      decision = decision_texts[static_cast<std::size_t>(gen.pick(i))] + " " + word(gen.rank());
    }
    if (decision_texts.size() <= static_cast<std::size_t>(i)) decision_texts.push_back(decision);
    chunk->bind_all(d, decision, t);
    (void)chunk->run();
    chunk->reset();
    chunk->bind_all(o, "outcome " + gen.text(3 + gen.pick(5)) + kOutcomeEnds[gen.pick(6)], t);
    (void)chunk->run();
    chunk->reset();
    std::optional<std::int64_t> valid_to;
    std::optional<std::string> cites;
    // The first spec.closed edges get a valid_to up to 30 days back. Edges spec.closed to
    // 3*spec.closed-1 get an influenced_by list naming one number from 1 to spec.closed. For
    // example, closed = 100 gives edges 100 to 299 a value such as [37].
    if (i < spec.closed) valid_to = now - gen.pick(30 * 86400);
    if (spec.closed > 0 && i >= spec.closed && i < 3 * spec.closed) cites = fmt::format("[{}]", 1 + gen.pick(spec.closed));
    std::optional<std::string> tag;
    if (gen.pick(10) < 7) tag = fmt::format("task{}", gen.pick(50));
    std::optional<std::int64_t> accessed;
    if (gen.pick(5) == 0) accessed = now - gen.pick(14 * 86400);
    // Confidence runs from 0.05 to 0.941 in steps of 0.009, so a pick of 50 gives 0.5. The event
    // time ?6 also fills discovered_at.
    edge->bind_all(d, o, kRelations[gen.pick(5)], 0.05 + 0.9 * gen.pick(100) / 100.0, kOrigins[gen.pick(5)], t,
                   valid_to, tag, accessed, cites);
    (void)edge->run();
    edge->reset();
  }
  auto fact = db.prepare(
      "INSERT OR IGNORE INTO agent_facts (key, value, scope, confidence, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?5)");
  static constexpr const char* kScopes[] = {"user", "agent", "session"};
  for (int i = 0; i < spec.facts; ++i) {
    // The index suffix keeps every fact key distinct even when the rank word repeats. created_at
    // and updated_at share one time up to 120 days back.
    fact->bind_all(fmt::format("{} {}", word(gen.rank()), i), gen.text(3 + gen.pick(5)), kScopes[gen.pick(3)],
                   0.1 + gen.pick(90) / 100.0, now - gen.pick(120 * 86400));
    (void)fact->run();
    fact->reset();
  }
  (void)db.exec("COMMIT");
  (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace quorvane::bench
