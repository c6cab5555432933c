// BM25 fact and edge search over 1k, 10k and 100k rows, beside SQLite FTS5's
// bm25() over the same documents (the index a user would otherwise reach
// for). Both sides return the top 10 rows of a 2-3 word query whose words
// are OR-ed, reading the full rows.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <memory>

#include "bench/memory_corpus.h"
#include "core/store/rows.h"
#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

// One seeded database per row count, kept for the whole process by the cache in corpus(). `dir` is
// declared before `store`, so the directory exists before the store is emplaced and outlives it on
// destruction. `queries[i]` and `fts_queries[i]` hold the same words, so both engines answer the
// same question.
struct Corpus {
  test::TempDir dir;
  std::optional<CausalStore> store;
  std::vector<std::string> queries;      // plain text for our searches
  std::vector<std::string> fts_queries;  // the same words OR-ed for FTS5
};

// Setup has no benchmark State to report to, so a failed statement throws rather than leaving a
// half-filled corpus to be measured.
void must(const Status& s) {
  if (!s.ok()) throw std::runtime_error(s.error().what());
}

// The first call for a given `n` builds the database and later calls return the cached one, so all
// five benchmarks at one size share a single file. Setup runs in this order: n facts, then n edges
// (each edge with two fresh chunks), then the FTS5 mirrors, then the query list.
Corpus& corpus(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Corpus>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Corpus>();
  Corpus& c = *slot;
  c.store.emplace(*CausalStore::open(c.dir.file("bm25.db")));
  bench::MemoryCorpus words(42);
  auto pc = *c.store->conn();
  Connection& db = pc.get();
  must(db.exec("BEGIN"));
  {
    auto fact = *db.prepare("INSERT OR IGNORE INTO agent_facts (key, value, scope, created_at, updated_at) "
                            "VALUES (?1, ?2, 'user', 1, 1)");
    for (std::size_t i = 0; i < n; ++i) {
      const std::string key = words.word(words.next(40));
      const std::string value = words.text(6 + words.next(6));
      fact.bind_all(key, value);
      must(fact.run());
      fact.reset();
      // The rowid is read right after run(), so the token-index id names the fact just inserted,
      // e.g. "fact:17".
      must(CausalStore::index_chunk(db, "fact:" + std::to_string(db.last_insert_rowid()), key + " " + value));
    }
    auto chunk = *db.prepare("INSERT INTO chunks (id, text, created_at) VALUES (?1, ?2, 1)");
    auto edge = *db.prepare("INSERT INTO causal_edges (from_id, to_id, relation, confidence, event_time, "
                            "discovered_at) VALUES (?1, ?2, 'caused', ?3, 1, 1)");
    for (std::size_t i = 0; i < n; ++i) {
      // Chunk ids are "bd<i>" for the cause and "bo<i>" for the effect, e.g. bd5 → bo5 for i = 5.
      // This makes every id distinct, so the plain INSERT into chunks does not collide.
      const std::string d = "bd" + std::to_string(i), o = "bo" + std::to_string(i);
      for (const auto& [id, text] : {std::pair{d, words.text(4 + words.next(5))},
                                     std::pair{o, words.text(4 + words.next(5))}}) {
        chunk.bind_all(id, text);
        must(chunk.run());
        chunk.reset();
        must(CausalStore::index_chunk(db, id, text));
      }
      // For example, next(50) = 20 gives a confidence of 0.70.
      edge.bind_all(d, o, 0.5 + static_cast<double>(words.next(50)) / 100.0);
      must(edge.run());
      edge.reset();
    }
  }
  // Each FTS5 row reuses its source row's id as rowid, so the benchmark queries can join back to
  // the full fact or edge. The documents are the same texts the token index received: key + value
  // for facts, and cause text + effect text for edges.
  must(db.exec("CREATE VIRTUAL TABLE fts_facts USING fts5(doc);"
               "INSERT INTO fts_facts (rowid, doc) SELECT id, key || ' ' || value FROM agent_facts;"
               "CREATE VIRTUAL TABLE fts_edges USING fts5(doc);"
               "INSERT INTO fts_edges (rowid, doc) SELECT ce.id, cf.text || ' ' || ct.text FROM causal_edges ce "
               "JOIN chunks cf ON cf.id = ce.from_id JOIN chunks ct ON ct.id = ce.to_id;"
               "COMMIT; ANALYZE;"));
  // Queries of two or three words of moderate frequency (ranks 10 to 1,000).
  bench::MemoryCorpus picker(7);
  // The picker's seed (7) differs from the data's seed (42) and does not depend on `n`. The 64
  // queries are therefore identical at every size.
  for (int i = 0; i < 64; ++i) {
    std::string q, fts;
    // Each query has 2 + next(2) words, i.e. two or three. For example, the words "alpha beta"
    // give q "alpha beta" and fts "alpha OR beta".
    for (int w = 0, k = 2 + static_cast<int>(picker.next(2)); w < k; ++w) {
      const std::string& word = picker.word(10 + picker.next(990));
      q += (w ? " " : "") + word;
      fts += (w ? " OR " : "") + word;
    }
    c.queries.push_back(q);
    c.fts_queries.push_back(fts);
  }
  return c;
}

// Searches run against a warm store: the per-store document statistics are
// loaded by the first search that scores every live row (see BM_Bm25Cold).
void BM_Bm25Facts(benchmark::State& state) {
  // Every query runs once untimed first, so the timed loop measures warm searches only.
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  for (const auto& q : c.queries) (void)c.store->search_facts_bm25(q, std::nullopt, 10);
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    // The loop cycles through the 64 queries in order, wrapping with the modulo.
    auto r = c.store->search_facts_bm25(c.queries[i++ % c.queries.size()], std::nullopt, 10);
    if (!r.ok()) state.SkipWithError(r.error().what().c_str());
    hits += r->size();
  }
  state.counters["hits/query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Bm25Facts)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_Fts5Facts(benchmark::State& state) {
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  auto pc = *c.store->conn();
  // The statement is prepared once and rebound each round. FTS5's bm25() is lower for better
  // matches, so ascending order puts the best first. The `valid_to IS NULL` filter keeps only live
  // rows.
  auto st = *pc->prepare(
      "SELECT f.id, f.key, f.value, f.scope, f.source, f.confidence, f.created_at, f.updated_at, "
      "bm25(fts_facts) FROM fts_facts JOIN agent_facts f ON f.id = fts_facts.rowid "
      "WHERE fts_facts MATCH ?1 AND f.valid_to IS NULL ORDER BY bm25(fts_facts) LIMIT 10");
  std::size_t i = 0;
  for (auto _ : state) {
    st.bind(1, c.fts_queries[i++ % c.fts_queries.size()]);
    auto facts = collect_rows<AgentFact>(st, [](const Statement& r) { return fact_from_row(r); });
    if (!facts.ok()) state.SkipWithError(facts.error().what().c_str());
    benchmark::DoNotOptimize(facts);
    // Resetting after collecting the rows lets the next round rebind ?1.
    st.reset();
  }
}
BENCHMARK(BM_Fts5Facts)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_Bm25Edges(benchmark::State& state) {
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  for (const auto& q : c.queries) (void)c.store->search_causal_bm25(std::nullopt, q, 10);
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    auto r = c.store->search_causal_bm25(std::nullopt, c.queries[i++ % c.queries.size()], 10);
    if (!r.ok()) state.SkipWithError(r.error().what().c_str());
    hits += r->size();
  }
  state.counters["hits/query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Bm25Edges)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_Fts5Edges(benchmark::State& state) {
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  auto pc = *c.store->conn();
  // The query selects EDGE_COLUMNS so that collect_edges can decode the rows the same way it
  // decodes the store's own results.
  auto st = *pc->prepare(fmt::format("SELECT {} FROM fts_edges JOIN causal_edges ce ON ce.id = fts_edges.rowid "
                                     "JOIN chunks cf ON cf.id = ce.from_id JOIN chunks ct ON ct.id = ce.to_id "
                                     "WHERE fts_edges MATCH ?1 AND ce.valid_to IS NULL "
                                     "ORDER BY bm25(fts_edges) LIMIT 10",
                                     EDGE_COLUMNS));
  std::size_t i = 0;
  for (auto _ : state) {
    st.bind(1, c.fts_queries[i++ % c.fts_queries.size()]);
    auto edges = collect_edges(st);
    if (!edges.ok()) state.SkipWithError(edges.error().what().c_str());
    benchmark::DoNotOptimize(edges);
    st.reset();
  }
}
BENCHMARK(BM_Fts5Edges)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The first searches on a freshly opened store: a fact search and an edge
// search, timed from the open (the "open_ms" counter: the open alone,
// "facts_ms": the open and the fact search). The documents are read whole in the
// background meanwhile; closing the store stops that load and waits for it
// (the "close_ms" counter).
void BM_Bm25Cold(benchmark::State& state) {
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  double close_ms = 0, facts_ms = 0, open_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A new store is opened on the cached file each round, so nothing from an earlier search is
    // loaded yet.
    std::optional<CausalStore> fresh = *CausalStore::open(c.dir.file("bm25.db"));
    open_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // This search measures the cold cost of the statistics load. The edge search that follows runs
    // on the same fresh store.
    if (auto r = fresh->search_facts_bm25(c.queries[0], std::nullopt, 10); !r.ok()) {
      state.SkipWithError(r.error().what().c_str());
    }
    facts_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (auto r = fresh->search_causal_bm25(std::nullopt, c.queries[0], 10); !r.ok()) {
      state.SkipWithError(r.error().what().c_str());
    }
    const auto searched = std::chrono::steady_clock::now();
    // Destroying the store closes it; close is timed separately, outside the iteration time.
    fresh.reset();
    const auto closed = std::chrono::steady_clock::now();
    // The iteration time is open plus both searches. With UseManualTime, this value replaces the
    // benchmark's own clock.
    state.SetIterationTime(std::chrono::duration<double>(searched - start).count());
    close_ms += std::chrono::duration<double, std::milli>(closed - searched).count();
  }
  // Each counter is a per-round mean in milliseconds.
  state.counters["close_ms"] = close_ms / static_cast<double>(state.iterations());
  state.counters["facts_ms"] = facts_ms / static_cast<double>(state.iterations());
  state.counters["open_ms"] = open_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Bm25Cold)->Arg(1'000)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::store
