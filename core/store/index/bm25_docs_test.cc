// The searches that score every live row use per-store document statistics;
// their results must stay those of a fresh BM25 over the rows as they are
// now, whoever changed them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "core/store/index/bm25.h"
#include "core/store/index/bm25_docs.h"
#include "core/store/store.h"
#include "core/text/tokenizer.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

using test::exec_sql;

// BM25 over every live edge (of the tag) read afresh: what the search must return.
std::vector<std::pair<std::string, double>> expected_edges(const CausalStore& store, std::string_view query,
                                                           const std::optional<std::string>& tag) {
  std::vector<std::pair<std::string, std::string>> docs;
  auto c = store.conn();
  auto st = c->get().prepare(
      "SELECT ce.id, cf.text || ' ' || ct.text FROM causal_edges ce JOIN chunks cf ON cf.id = ce.from_id "
      "JOIN chunks ct ON ct.id = ce.to_id WHERE ce.valid_to IS NULL AND (?1 IS NULL OR ce.task_tag = ?1) "
      "ORDER BY ce.id");
  st->bind(1, tag);
  while (*st->step()) docs.emplace_back(std::to_string(*st->int64(0)), *st->text(1));
  return Bm25Index::build(docs).score(tokenize(query, true), 100);
}

// BM25 over every live fact (of the scope) read afresh: what the search must return.
std::vector<std::pair<std::string, double>> expected_facts(const CausalStore& store, std::string_view query,
                                                           const std::optional<std::string>& scope,
                                                           std::size_t limit) {
  std::vector<std::pair<std::string, std::string>> docs;
  auto c = store.conn();
  auto st = c->get().prepare(
      "SELECT id, key || ' ' || value FROM agent_facts WHERE valid_to IS NULL AND (?1 IS NULL OR scope = ?1) "
      "ORDER BY id");
  st->bind(1, scope);
  while (*st->step()) docs.emplace_back(std::to_string(*st->int64(0)), *st->text(1));
  return Bm25Index::build(docs).score(tokenize(query, true), limit);
}

// The cache's scoring of every live row of `corpus` (of the filter), as (id text, score).
std::vector<std::pair<std::string, double>> live_scores(const CausalStore& store, Bm25DocCache::Corpus corpus,
                                                        const std::optional<std::string>& filter,
                                                        std::string_view query, std::size_t limit) {
  auto hits = store.bm25_docs().score_live(*store.pool(), corpus, filter, tokenize(query, true), limit);
  EXPECT_TRUE(hits.ok()) << (hits.ok() ? "" : hits.error().what());
  std::vector<std::pair<std::string, double>> out;
  if (hits.ok()) {
    for (const auto& h : *hits) out.emplace_back(std::to_string(h.id), h.score);
  }
  return out;
}

std::vector<std::pair<std::string, double>> got_edges(const CausalStore& store, std::string_view query,
                                                      const std::optional<std::string>& tag) {
  auto hits = store.search_causal_bm25(tag, query, 100);
  EXPECT_TRUE(hits.ok()) << (hits.ok() ? "" : hits.error().what());
  std::vector<std::pair<std::string, double>> out;
  if (hits.ok()) {
    for (const auto& [e, score] : *hits) out.emplace_back(std::to_string(e.id), score);
  }
  return out;
}

void add_edge(const CausalStore& store, const std::string& n, const std::string& decision,
              const std::string& outcome, std::optional<std::string> tag = {}) {
  test::insert_edge(store, {.from_id = "d" + n, .from_text = decision, .to_id = "o" + n, .to_text = outcome,
                               .task_tag = tag});
  auto c = store.conn();
  ASSERT_TRUE(CausalStore::index_chunk(c->get(), "d" + n, decision).ok());
  ASSERT_TRUE(CausalStore::index_chunk(c->get(), "o" + n, outcome).ok());
}

TEST(Bm25Docs, EveryLiveEdgeScoringFollowsWritesFromAnyConnection) {
  test::TempDir dir;
  auto a = CausalStore::open(dir.file("docs.db"));
  auto b = CausalStore::open(dir.file("docs.db"));  // another handle: its own pool and caches
  ASSERT_TRUE(a.ok() && b.ok());
  add_edge(*a, "1", "tune the zebra cache", "latency fell", "ops");
  add_edge(*a, "2", "resize the pool", "zebra stalls gone");
  add_edge(*a, "3", "rewrite the parser", "tests passed", "ops");
  add_edge(*a, "4", "pin the compiler", "builds reproducible");
  // "zebra" is in two chunks: fewer than three candidates, so every live edge is a document.
  const std::string q = "zebra";
  for (const auto& tag : {std::optional<std::string>{}, std::optional<std::string>("ops")}) {
    EXPECT_EQ(got_edges(*a, q, tag), expected_edges(*a, q, tag));
  }
  ASSERT_EQ(got_edges(*a, q, std::nullopt).size(), 2u);

  // Another handle writes: a new edge (a document that changes N), a retired one.
  add_edge(*b, "5", "feed the pony", "it purred");
  ASSERT_TRUE(*b->invalidate_edge(2));
  EXPECT_EQ(got_edges(*a, q, std::nullopt), expected_edges(*a, q, std::nullopt));
  EXPECT_EQ(got_edges(*a, q, std::nullopt).size(), 1u);

  // This handle writes (same pool, possibly the same connection).
  ASSERT_TRUE(*a->invalidate_edge(5));
  exec_sql(*a, "UPDATE causal_edges SET task_tag = 'ops' WHERE id = 4");
  for (const auto& tag : {std::optional<std::string>{}, std::optional<std::string>("ops")}) {
    EXPECT_EQ(got_edges(*a, q, tag), expected_edges(*a, q, tag));
  }

  // An edge whose chunk is gone (legacy data) is no document.
  exec_sql(*a, "PRAGMA foreign_keys=OFF; INSERT INTO causal_edges (from_id, to_id, relation, event_time, "
               "discovered_at) VALUES ('d1', 'missing', 'caused', 1, 1); PRAGMA foreign_keys=ON;");
  EXPECT_EQ(got_edges(*a, q, std::nullopt), expected_edges(*a, q, std::nullopt));
}

TEST(Bm25Docs, CandidateEdgesAreScoredFromTheSameStatistics) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  for (int i = 0; i < 30; ++i) {
    add_edge(*store, std::to_string(i), "step " + std::to_string(i % 7) + " alpha", "result beta " + std::to_string(i));
  }
  // Enough candidate chunks for the filter: only edges touching them are documents.
  std::vector<std::pair<std::string, std::string>> docs;
  for (int i = 0; i < 30; ++i) {
    if (i % 7 == 3) docs.emplace_back(std::to_string(i + 1), "step 3 alpha result beta " + std::to_string(i));
  }
  const auto want = Bm25Index::build(docs).score(tokenize("3", true), 100);
  const auto got = got_edges(*store, "3", std::nullopt);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first);
    EXPECT_DOUBLE_EQ(got[i].second, want[i].second);
  }
}

TEST(Bm25Docs, FactsWithoutCandidatesScoreEveryLiveFactOfTheScope) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const auto f1 = *store->upsert_fact("db", "walrus cluster", "user", "agent", 0.5);
  const auto f2 = *store->upsert_fact("db", "walrus replica walrus", "user", "agent", 0.5);
  ASSERT_TRUE(store->upsert_fact("db", "walrus in agent scope", "agent", "agent", 0.5).ok());
  // Their index rows are gone: no candidate, every live fact is scored.
  exec_sql(*store, "DELETE FROM bm25_index");
  auto ids = [&](const std::optional<std::string>& scope) {
    auto facts = store->search_facts_bm25("walrus", scope, 10);
    std::vector<std::int64_t> out;
    for (const auto& f : *facts) out.push_back(f.id);
    return out;
  };
  EXPECT_EQ(ids(std::string("user")), (std::vector<std::int64_t>{f2, f1}));
  EXPECT_EQ(ids(std::nullopt).size(), 3u);
  ASSERT_TRUE(*store->invalidate_fact(f2));
  EXPECT_EQ(ids(std::string("user")), (std::vector<std::int64_t>{f1}));
  const auto f4 = *store->upsert_fact("db", "walrus walrus walrus", "user", "agent", 0.5);
  exec_sql(*store, "DELETE FROM bm25_index");
  EXPECT_EQ(ids(std::string("user")), (std::vector<std::int64_t>{f4, f1}));
}

// Facts scored over every live fact (their index rows are gone: no candidates).
std::vector<std::int64_t> fact_ids(const CausalStore& store, std::string_view query) {
  exec_sql(store, "DELETE FROM bm25_index");
  auto facts = store.search_facts_bm25(query, std::nullopt, 10);
  EXPECT_TRUE(facts.ok()) << (facts.ok() ? "" : facts.error().what());
  std::vector<std::int64_t> out;
  if (facts.ok()) {
    for (const auto& f : *facts) out.push_back(f.id);
  }
  return out;
}

TEST(Bm25Docs, CommitsThatTouchNoIndexedRowReloadNothingAndRewritesShowAtOnce) {
  test::TempDir dir;
  const std::string path = dir.file("reload.db");
  auto a = CausalStore::open(path);
  auto b = CausalStore::open(path);  // another handle
  ASSERT_TRUE(a.ok() && b.ok());
  const auto f1 = *a->upsert_fact("db", "walrus cluster", "user", "agent", 0.5);
  const auto f2 = *a->upsert_fact("db", "walrus replica walrus", "user", "agent", 0.5);
  const auto f3 = *a->upsert_fact("editor", "helix", "user", "agent", 0.5);
  add_edge(*a, "1", "tune the zebra cache", "latency fell");
  add_edge(*a, "2", "feed the pony", "it purred");
  ASSERT_EQ(fact_ids(*a, "walrus"), (std::vector<std::int64_t>{f2, f1}));
  ASSERT_EQ(got_edges(*a, "zebra", std::nullopt).size(), 1u);
  const auto warm = a->bm25_docs().counters();

  // Audit rows, access counts, co-occurrence rows, q values, confidences.
  exec_sql(*b,
           "INSERT INTO recall_audit (created_at, query, server, mode, seeds_json, activated_nodes, max_hop, "
           "results_json, latency_ms, result_count) VALUES (1, 'q', 's', 'm', '[]', 0, 0, '[]', 0.5, 0);"
           "UPDATE causal_edges SET access_count = access_count + 1, last_accessed_at = 5;"
           "INSERT INTO cooccurrence_edges (from_id, to_id, weight, updated_at) VALUES ('d1', 'o2', 0.2, 1);"
           "UPDATE chunks SET q_value = 0.7; UPDATE agent_facts SET confidence = 0.6;");
  EXPECT_EQ(fact_ids(*a, "walrus"), (std::vector<std::int64_t>{f2, f1}));
  EXPECT_EQ(got_edges(*a, "zebra", std::nullopt), expected_edges(*a, "zebra", std::nullopt));
  const auto after = a->bm25_docs().counters();
  EXPECT_EQ(after.live_set_builds, warm.live_set_builds);
  EXPECT_EQ(after.doc_resets, warm.doc_resets);
  EXPECT_EQ(after.docs_read, warm.docs_read);

  // Appended rows are read alone, without a reload.
  const auto f4 = *b->upsert_fact("db", "walrus walrus walrus", "user", "agent", 0.5);
  EXPECT_EQ(fact_ids(*a, "walrus"), (std::vector<std::int64_t>{f4, f2, f1}));
  EXPECT_EQ(a->bm25_docs().counters().live_set_builds, warm.live_set_builds);
  EXPECT_EQ(a->bm25_docs().counters().docs_read, warm.docs_read + 1);

  // Retired elsewhere: gone from the very next search.
  ASSERT_TRUE(*b->invalidate_fact(f2));
  EXPECT_EQ(fact_ids(*a, "walrus"), (std::vector<std::int64_t>{f4, f1}));
  exec_sql(*b, "UPDATE causal_edges SET valid_to = 9 WHERE id = 1");
  EXPECT_TRUE(got_edges(*a, "zebra", std::nullopt).empty());

  // Rewritten in place by a raw write of another handle: found at once.
  exec_sql(*b, "UPDATE agent_facts SET value = 'walrus herd' WHERE id = " + std::to_string(f3));
  EXPECT_EQ(fact_ids(*a, "herd"), (std::vector<std::int64_t>{f3}));
  exec_sql(*b, "UPDATE chunks SET text = 'zebra stripes' WHERE id = 'o2'");
  EXPECT_EQ(got_edges(*a, "zebra", std::nullopt), expected_edges(*a, "zebra", std::nullopt));
  EXPECT_EQ(got_edges(*a, "zebra", std::nullopt).size(), 1u);
  // Deleted: gone.
  exec_sql(*b, "DELETE FROM agent_facts WHERE id = " + std::to_string(f4));
  EXPECT_EQ(fact_ids(*a, "walrus"), (std::vector<std::int64_t>{f1, f3}));
}

// Random writes from this handle and another, of every kind the cache
// follows; after each, every live-scoring search must equal a fresh BM25
// over the rows as they are. Run twice: with searches that read a corpus
// whole themselves, and with searches that answer by reading rows while the
// whole load runs in the background (whatever it has put in place by then).
class Bm25DocsRandom : public testing::TestWithParam<bool> {};

TEST_P(Bm25DocsRandom, RandomWritesKeepEveryLiveScoringEqualToAFreshOne) {
  test::TempDir dir;
  const std::string path = dir.file("random.db");
  auto a = CausalStore::open(path);
  auto b = CausalStore::open(path);
  ASSERT_TRUE(a.ok() && b.ok());
  const bool scans = GetParam();
  if (scans) a->bm25_docs().set_scan_above(0);
  std::mt19937 rng(20261215);
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "zebra", "pony", "cache", "pool"};
  auto text = [&](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += (i ? " " : "") + words[rng() % words.size()];
    return t;
  };
  const std::vector<std::string> scopes = {"user", "agent", "team:x"};
  int edges = 0;
  for (int step = 0; step < 150; ++step) {
    const CausalStore& w = rng() % 2 ? *a : *b;
    const std::string id = std::to_string(1 + rng() % std::max(1, edges + 5));
    switch (rng() % 8) {
      case 0:
      case 1:
        ASSERT_TRUE(w.upsert_fact(words[rng() % words.size()], text(1 + rng() % 4), scopes[rng() % scopes.size()],
                                  "agent", 0.5)
                        .ok());
        break;
      case 2:
        add_edge(w, std::to_string(edges++), text(1 + rng() % 3), text(1 + rng() % 3), rng() % 2 ? "ops" : "dev");
        break;
      case 3:
        exec_sql(w, "UPDATE agent_facts SET valid_to = 1 WHERE id = " + id);
        exec_sql(w, "UPDATE causal_edges SET valid_to = 1 WHERE id = " + id);
        break;
      case 4:
        exec_sql(w, "UPDATE OR IGNORE agent_facts SET value = '" + text(2) + "' WHERE id = " + id);
        break;
      case 5:
        exec_sql(w, "UPDATE OR IGNORE agent_facts SET scope = '" + scopes[rng() % scopes.size()] + "', valid_to = NULL "
                    "WHERE id = " + id);
        exec_sql(w, "UPDATE causal_edges SET task_tag = 'ops', valid_to = NULL WHERE id = " + id);
        break;
      case 6:
        exec_sql(w, "DELETE FROM agent_facts_embeddings WHERE fact_id = " + id + "; DELETE FROM agent_facts WHERE id = " +
                        id);
        break;
      default:
        exec_sql(w, "UPDATE chunks SET text = '" + text(2) + "' WHERE id = 'o" + std::to_string(rng() % (edges + 1)) +
                        "'");
        break;
    }
    const std::string q = text(1 + rng() % 2);
    for (const auto& scope : {std::optional<std::string>{}, std::optional<std::string>(scopes[rng() % scopes.size()])}) {
      SCOPED_TRACE(fmt::format("step {}, query {}, scope {}", step, q, scope.value_or("-")));
      EXPECT_EQ(live_scores(*a, Bm25DocCache::Corpus::kFacts, scope, q, 100), expected_facts(*a, q, scope, 100));
    }
    for (const auto& tag : {std::optional<std::string>{}, std::optional<std::string>("ops")}) {
      SCOPED_TRACE(fmt::format("step {}, query {}, tag {}", step, q, tag.value_or("-")));
      EXPECT_EQ(live_scores(*a, Bm25DocCache::Corpus::kEdges, tag, q, 100), expected_edges(*a, q, tag));
    }
  }
  EXPECT_EQ(a->bm25_docs().counters().row_scans > 0, scans);
}

INSTANTIATE_TEST_SUITE_P(ReadWholeOrScan, Bm25DocsRandom, testing::Bool());

// Enough facts (12000) for the load and the reading of rows to be split over
// threads, in random scopes, every eleventh retired; with `extremes`, also
// row ids below 1 and the largest there is, as only raw writes make.
void fill_large(const CausalStore& store, bool extremes) {
  std::mt19937 rng(7);
  const std::vector<std::string> words = {"alpha", "beta",  "gamma", "delta", "zebra", "pony",
                                          "cache", "pool",  "raft",  "paxos", "quorum", "lease"};
  auto c = store.conn();
  ASSERT_TRUE(c->get().exec("BEGIN").ok());
  auto st = c->get().prepare(
      "INSERT INTO agent_facts (key, value, scope, created_at, updated_at, valid_to) VALUES (?1, ?2, ?3, 1, 1, ?4)");
  for (int i = 0; i < 12000; ++i) {
    std::string value;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 6); k < n; ++k) value += words[rng() % words.size()] + " ";
    value += "camelCase" + words[rng() % words.size()] + std::to_string(i);
    st->bind(1, words[rng() % words.size()]).bind(2, value).bind(3, i % 3 ? "user" : "agent");
    if (i % 11 == 0) {
      st->bind(4, std::int64_t{5});
    } else {
      st->bind_null(4);
    }
    ASSERT_TRUE(st->run().ok());
    st->reset();
  }
  if (extremes) {
    ASSERT_TRUE(c->get().exec("INSERT INTO agent_facts (id, key, value, scope, created_at, updated_at) "
                              "VALUES (-7, 'zebra', 'zebra lease below one', 'agent', 1, 1), "
                              "(9223372036854775807, 'paxos', 'zebra at the very end', 'agent', 1, 1)").ok());
  }
  ASSERT_TRUE(c->get().exec("COMMIT").ok());
}

// The first search of a large store reads the rows on several threads, each
// claiming blocks of ids as it goes: every row is scored once.
TEST(Bm25Docs, AScanSplitIntoBlocksScoresAsAFreshOne) {
  test::TempDir dir;
  auto store = CausalStore::open(dir.file("blocks.db"));
  ASSERT_TRUE(store.ok());
  fill_large(*store, false);
  auto other = CausalStore::open(dir.file("blocks.db"));
  ASSERT_TRUE(other.ok());
  for (const std::string q : {"zebra", "paxos lease case", "camelcasepony11"}) {
    for (const auto& scope : {std::optional<std::string>{}, std::optional<std::string>("user")}) {
      SCOPED_TRACE(q + " / " + scope.value_or("-"));
      EXPECT_EQ(live_scores(*other, Bm25DocCache::Corpus::kFacts, scope, q, 20),
                expected_facts(*store, q, scope, 20));
    }
  }
  EXPECT_GE(other->bm25_docs().counters().row_scans, 1u);
}

// Enough documents for the load and the reading of rows to be split over
// threads: both must score exactly as a fresh BM25 does.
TEST(Bm25Docs, ALoadSplitOverThreadsScoresAsAFreshOne) {
  test::TempDir dir;
  auto store = CausalStore::open(dir.file("large.db"));
  ASSERT_TRUE(store.ok());
  fill_large(*store, true);
  auto check = [&](const CausalStore& s) {
    for (const std::string q : {"zebra", "paxos lease case"}) {
      for (const auto& scope : {std::optional<std::string>{}, std::optional<std::string>("agent")}) {
        SCOPED_TRACE(q + " / " + scope.value_or("-"));
        EXPECT_EQ(live_scores(s, Bm25DocCache::Corpus::kFacts, scope, q, 20), expected_facts(*store, q, scope, 20));
      }
    }
  };
  // A store this large is not read whole by a search: the first answers by
  // reading the rows (on several threads) and starts the whole load.
  check(*store);
  Bm25DocCache& cache = store->bm25_docs();
  EXPECT_GE(cache.counters().row_scans, 1u);
  cache.wait_for_load();
  const auto loaded = cache.counters();
  EXPECT_EQ(loaded.docs_read, 12000u - 12000u / 11 + 1);  // the live facts
  check(*store);
  EXPECT_EQ(cache.counters().row_scans, loaded.row_scans);
  EXPECT_EQ(cache.counters().docs_read, loaded.docs_read);

  // A rewrite makes the documents unusable: searches read rows again until
  // the reload is in place.
  exec_sql(*store, "UPDATE agent_facts SET value = 'zebra zebra lease' WHERE id = 40");
  check(*store);
  EXPECT_GT(cache.counters().row_scans, loaded.row_scans);
  cache.wait_for_load();
  check(*store);

  // A handle closed while its load runs stops and waits for it.
  auto other = CausalStore::open(dir.file("large.db"));
  ASSERT_TRUE(other.ok());
  check(*other);
}

}  // namespace
}  // namespace quorvane::store
