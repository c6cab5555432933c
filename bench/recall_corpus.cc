#include "bench/recall_corpus.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "bench/corpus.h"
#include "core/store/embeddings.h"
#include "tests/support/fake_model_server.h"

namespace quorvane::bench {

RecallCorpus& recall_corpus(int edges, bool embedded) {
  // Keyed on both size and flag, so the plain and embedded corpora of one size are separate
  // databases; entries live for the whole process.
  static std::map<std::pair<int, bool>, std::unique_ptr<RecallCorpus>> cache;
  auto& slot = cache[{edges, embedded}];
  if (slot) return *slot;
  slot = std::make_unique<RecallCorpus>();
  slot->path = slot->dir.file("recall.db");
  auto opened = store::CausalStore::open(slot->path);
  auto c = opened->conn();
  store::Connection& db = c->get();
  fill(db, edges);

  TextGen gen;
  // A fixed seed makes the added facts identical on every run.
  gen.rng.seed(7);
  (void)db.exec("BEGIN");
  {
    auto fact = db.prepare(
        "INSERT OR IGNORE INTO agent_facts (key, value, scope, confidence, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, 1, 1)");
    // Adds edges - edges / 10 facts; e.g. 10,000 edges give i = 1,000..9,999, and `i` in each key
    // keeps the keys of this loop apart.
    for (int i = edges / 10; i < edges; ++i) {
      const int s = gen.pick(4);
      // 0, 1 and 2 choose user, agent and session; any other value chooses task:bench.
      const std::string scope = s == 0 ? "user" : s == 1 ? "agent" : s == 2 ? "session" : "task:bench";
      fact->bind_all(fmt::format("{}-{}", word(gen.rank()), i), gen.text(3 + gen.pick(4)), scope,
                     0.5 + gen.pick(50) / 100.0);
      (void)fact->run();
      // Reset lets the one prepared insert be bound again for the next fact.
      fact->reset();
    }
  }
  {
    auto chunks = db.prepare("SELECT id, text FROM chunks");
    // Rows are read out in full before indexing, so the selects are done stepping when index_chunk
    // writes.
    std::vector<std::pair<std::string, std::string>> rows;
    while (*chunks->step()) rows.emplace_back(*chunks->text(0), *chunks->text(1));
    // Fact ids get the "fact:" prefix so they stay apart from chunk ids in the token index.
    auto facts = db.prepare("SELECT id, key || ' ' || value FROM agent_facts");
    while (*facts->step()) rows.emplace_back(fmt::format("fact:{}", *facts->int64(0)), *facts->text(1));
    for (const auto& [id, text] : rows) (void)store::CausalStore::index_chunk(db, id, text);
  }
  if (embedded) {
    // Each edge is embedded from its cause and effect chunk texts joined by a blank.
    auto edge_rows = db.prepare(
        "SELECT ce.id, cf.text || ' ' || ct.text FROM causal_edges ce JOIN chunks cf ON cf.id = ce.from_id "
        "JOIN chunks ct ON ct.id = ce.to_id");
    auto put_edge = db.prepare(
        "INSERT INTO edge_embeddings (edge_id, model, vector, created_at) VALUES (?1, 'shared', ?2, 1)");
    std::vector<std::pair<std::int64_t, std::string>> rows;
    while (*edge_rows->step()) rows.emplace_back(*edge_rows->int64(0), *edge_rows->text(1));
    for (const auto& [id, text] : rows) {
      put_edge->bind(1, id).bind_blob(2, store::embedding_to_blob(
                                             test::FakeModelServer::hashed_embedding(text, kEmbeddingDim)));
      (void)put_edge->run();
      put_edge->reset();
    }
    rows.clear();
    // Facts are embedded as "key: value", while the token index holds them as "key value".
    auto fact_rows = db.prepare("SELECT id, key || ': ' || value FROM agent_facts");
    auto put_fact = db.prepare(
        "INSERT INTO agent_facts_embeddings (fact_id, model, vector, created_at) VALUES (?1, 'shared', ?2, 1)");
    while (*fact_rows->step()) rows.emplace_back(*fact_rows->int64(0), *fact_rows->text(1));
    for (const auto& [id, text] : rows) {
      put_fact->bind(1, id).bind_blob(2, store::embedding_to_blob(
                                             test::FakeModelServer::hashed_embedding(text, kEmbeddingDim)));
      (void)put_fact->run();
      put_fact->reset();
    }
  }
  (void)db.exec("COMMIT");
  (void)db.exec("ANALYZE");
  // A settled database: everything checkpointed into the main file.
  (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  slot->store = std::make_unique<store::CausalStore>(std::move(*opened));
  return *slot;
}

std::vector<std::string> query_set() {
  // The order is fixed: BM_UnifiedRecallPerQuery picks a query by its position 0..19.
  return {
      word(300),
      word(2000),
      word(4000),
      word(15000),
      fmt::format("{} {}", word(40), word(900)),
      fmt::format("why did {} fail after {}", word(120), word(3000)),
      fmt::format("We moved {} from {} to Redis", word(500), word(7000)),
      fmt::format("Switched the {} cache to Postgres", word(60)),
      fmt::format("what happened last week with {}", word(250)),
      fmt::format("{} in the last 3 days", word(1800)),
      "decided to " + word(300),
      fmt::format("outcome {} {}", word(10), word(11)),
      fmt::format("{} {}", word(0), word(6000)),
      fmt::format("{} {} {} {}", word(5), word(50), word(500), word(5000)),
      "zzqx unknownterm",
      "how do we deploy the service",
      fmt::format("Did the {} migration work yesterday", word(1500)),
      word(9000) + "Handler",
      fmt::format("{} {}", word(3), word(19999)),
      "nothing matches this query at all",
  };
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  // Nearest rank with rounding; e.g. 2,000 samples at p = 0.99 give 0.99 * 1999 + 0.5 = 1979.51,
  // index 1979, and p = 1.0 gives the maximum.
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace quorvane::bench
