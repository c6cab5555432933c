/*
 * Fills a causal store with a small hand-written memory and can count it back. The memory holds
 * chunks, causal edges with forks and embeddings, meta and co-occurrence edges, facts, a
 * prediction ledger and one session log, all timed as offsets from kBase. seed_fixture_memory runs
 * the four insert helpers in order on one pooled connection inside one immediate transaction, and
 * commits only after all of them succeed. count_fixture reads the totals that tests compare
 * against. seed_scaled_memory builds a pseudo-random store of any size instead, and a fixed seed
 * makes it repeatable.
 */
#include "tests/support/fixture_db.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "core/store/index/simhash.h"

namespace quorvane::test {
namespace {

using store::Connection;
using store::Statement;

// The week before the fixture's "now".
constexpr std::int64_t kBase = kFixtureNow - 7 * 86400;

// One chunk row. Rows that give no q are written with a q_value of 0.5.
struct ChunkRow {
  const char* id;
  const char* text;
  std::int64_t at;  // seconds after kBase
  double q = 0.5;
};

// One causal edge. at and closed_at are offsets from kBase, but superseded_by is bound as it
// stands, as an edge id. A null tag, polarity or context leaves that optional empty.
struct EdgeRow {
  const char* from;
  const char* to;
  const char* relation;
  double confidence;
  std::int64_t at;  // seconds after kBase
  const char* tag;  // nullptr: untagged
  const char* polarity;
  std::optional<std::int64_t> closed_at;  // seconds after kBase
  std::optional<std::int64_t> superseded_by;
  const char* context = nullptr;
};

// Chunk ids come in decision/outcome pairs (dN, oN) that kEdges links. The d8 and o8 texts hold
// non-ASCII characters, and d9 holds a literal script tag.
constexpr ChunkRow kChunks[] = {
    {"d1", "Run the database migrations before deploying the API", 0, 0.35},
    {"o1", "Deploy failed with error: missing column user_email", 0},
    {"d2", "Add a migration for column user_email and redeploy", 30, 0.72},
    {"o2", "Deploy succeeded after the user_email migration", 30},
    {"o3", "Integration tests error: fixture file not found", 90},
    {"o4", "Release notes published for version 2.4", 120},
    {"d5", "Cache the session tokens in Redis", 7200},
    {"o5", "Login latency dropped by 40%", 7200},
    {"o6", "Token cache kept stale sessions alive after logout", 90000},
    {"d7", "Enable -Werror in CI builds", 100000},
    {"o7", "Compiler warnings slipping into releases", 100000},
    {"d8", "Überprüfe die Konfiguration des Cache-Servers — 缓存失效时间过短", 110000},
    {"o8", "Cache-Treffer stiegen deutlich — 命中率提高", 110000},
    {"d9", "Render the banner with </script><script>alert(1)</script> in the template", 120000},
    {"o9", "The page showed the text literally and no script ran", 120000},
    {"d10", "Open two editor tabs on the same file", 130000},
    {"o10", "Both tabs were open at the same time", 130000},
    {"d11", "Use the old CSV importer for the customer list", 140000},
    {"o11", "Import silently dropped rows with quoted commas", 140000},
    {"d12", "Retry flaky network calls three times", 160000},
    {"o12", "CI pipeline became stable", 160000},
    {"d13", "Disable the flaky network tests", 160100},
    {"o13", "CI pipeline stayed green but coverage fell", 160100},
};

// Thirteen edges. Two have closed_at set, d5→o5 at 86400 and d11→o11 at 150000, so count_fixture
// reports 11 live and 2 closed. The two ctx-deploy edges and the two ctx-ci edges are the pairs
// that insert_edges later records as forks.
const EdgeRow kEdges[] = {
    {"d1", "o1", "caused", 0.90, 0, "deploy", "negative", {}, {}, "ctx-deploy"},
    {"d2", "o2", "caused", 0.85, 30, "deploy", "positive", {}, {}, "ctx-deploy"},
    {"d2", "o3", "caused", 0.75, 90, "deploy", "negative"},
    {"o2", "o4", "enabled", 0.60, 120, "docs", "positive"},
    {"d5", "o5", "caused", 0.70, 7200, "perf", "positive", 86400, 6},
    {"d5", "o6", "caused", 0.65, 90000, "perf", "negative"},
    {"d7", "o7", "prevented", 0.80, 100000, "build", "positive"},
    {"d8", "o8", "enabled", 0.55, 110000, "infra", "positive"},
    {"d9", "o9", "no_effect", 0.50, 120000, nullptr, "neutral"},
    {"d10", "o10", "co_occurrence", 0.30, 130000, nullptr, nullptr},
    {"d11", "o11", "caused", 0.40, 140000, "build", "negative", 150000},
    {"d12", "o12", "caused", 0.72, 160000, "ci", "positive", {}, {}, "ctx-ci"},
    {"d13", "o13", "caused", 0.68, 160100, "ci", "mixed", {}, {}, "ctx-ci"},
};

struct FactRow {
  const char* key;
  const char* value;
  const char* scope;
  const char* source;
  double confidence;
  std::int64_t at;  // seconds after kBase
  std::optional<std::int64_t> closed_at;
};

// Five facts. Only the last one has a closed_at (5000), so 4 are live and 1 is closed.
const FactRow kFacts[] = {
    {"preference", "Prefers tabs over spaces in Go code", "user", "agent", 0.9, 1000},
    {"convention", "Migrations live in db/migrations and run before deploys", "task:deploy", "distill", 0.8, 2000},
    {"fact", "The staging database is reset every night at 02:00", "agent", "agent", 0.7, 3000},
    {"warning", "Never paste </script> into template strings", "user", "agent", 0.6, 4000},
    {"fact", "Builds use GCC 11", "agent", "agent", 0.5, 500, 5000},
};

struct PredictionRow {
  const char* option_a;
  const char* option_b;
  const char* tag;
  const char* method;
  std::optional<std::int64_t> resolved_at;
  std::optional<std::int64_t> correct;
};

// resolved_at is an offset from kBase. correct is 1, 0 or empty, and the last two predictions are
// still unresolved.
const PredictionRow kPredictions[] = {
    {"run migrations first", "deploy first", "deploy", "graph", 5000, 1},
    {"retry network calls", "disable the tests", "ci", "graph", 170000, 1},
    {"add the column by hand", "write a migration", "deploy", "llm", 6000, 0},
    {"keep the CSV importer", "write a new importer", nullptr, "llm", 150000, std::nullopt},
    {"cache tokens in Redis", "cache tokens in memory", "perf", "graph", std::nullopt, std::nullopt},
    {"pin the compiler", "track the latest compiler", nullptr, "llm", std::nullopt, std::nullopt},
};

// Turns an offset into an absolute time and keeps an empty offset empty. For example, 86400
// becomes kBase + 86400.
template <class T>
std::optional<std::int64_t> after_base(const std::optional<T>& offset) {
  if (!offset) return std::nullopt;
  return kBase + *offset;
}

std::optional<std::string> opt_text(const char* s) {
  if (s == nullptr) return std::nullopt;
  return std::string(s);
}

// Packs the floats as 4 raw bytes each, in the machine's byte order. Four values give a 16-byte
// blob.
std::vector<std::uint8_t> vector_blob(std::initializer_list<float> values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  std::size_t i = 0;
  for (float v : values) {
    std::memcpy(out.data() + i, &v, 4);  // little-endian on every supported machine
    i += 4;
  }
  return out;
}

// One prepared statement serves every row. It is reset after each run so that it can be bound
// again. Each chunk also gets a sparse code from its 128-bit simhash and is passed to index_chunk.
Status insert_chunks(Connection& c) {
  QV_ASSIGN(Statement st,
            c.prepare("INSERT INTO chunks (id, text, created_at, q_value, sparse_code) VALUES (?1, ?2, ?3, ?4, ?5)"));
  for (const ChunkRow& row : kChunks) {
    st.bind_all(std::string_view(row.id), std::string_view(row.text), kBase + row.at, row.q,
                store::sparse_code(store::simhash128(row.text)));
    QV_TRY(st.run());
    st.reset();
    QV_TRY(store::CausalStore::index_chunk(c, row.id, row.text));
  }
  return {};
}

Status insert_edges(Connection& c) {
  // ?5 fills both event_time and discovered_at, and ?10 fills both context_fingerprint and
  // context_text. discovered_by is fixed to 'llm_inferred'.
  QV_ASSIGN(Statement st, c.prepare("INSERT INTO causal_edges (from_id, to_id, relation, confidence, discovered_by, "
                                    "event_time, discovered_at, valid_to, task_tag, outcome_polarity, superseded_by, "
                                    "context_fingerprint, context_text) "
                                    "VALUES (?1, ?2, ?3, ?4, 'llm_inferred', ?5, ?5, ?6, ?7, ?8, ?9, ?10, ?10)"));
  for (const EdgeRow& row : kEdges) {
    st.bind_all(std::string_view(row.from), std::string_view(row.to), std::string_view(row.relation), row.confidence,
                kBase + row.at, after_base(row.closed_at), opt_text(row.tag), opt_text(row.polarity),
                row.superseded_by, opt_text(row.context));
    QV_TRY(st.run());
    st.reset();
  }
  // The literal edge ids assume that kEdges rows became causal_edges ids 1 to 13 in order. Under
  // that assumption the forks pair d1→o1 with d2→o2, and d12→o12 with d13→o13.
  QV_ASSIGN(Statement fork, c.prepare("INSERT INTO decision_forks (edge_id_a, edge_id_b, discovered_at) "
                                      "VALUES (1, 2, ?1), (12, 13, ?2)"));
  fork.bind_all(kBase + 30, kBase + 160100);
  QV_TRY(fork.run());
  QV_ASSIGN(Statement emb, c.prepare("INSERT INTO edge_embeddings (edge_id, model, vector, created_at) "
                                     "VALUES (?1, 'fixture-embed', ?2, ?3)"));
  // Only edges 1 and 2 get embeddings, and their two nearby vectors belong to the deploy fork
  // pair.
  const std::vector<std::uint8_t> vectors[] = {vector_blob({0.5f, 0.5f, 0.5f, 0.5f}),
                                               vector_blob({0.6f, 0.4f, 0.5f, 0.48f})};
  for (std::int64_t id = 1; id <= 2; ++id) {
    emb.bind(1, id).bind_blob(2, vectors[id - 1]).bind(3, kBase + 200);
    QV_TRY(emb.run());
    emb.reset();
  }
  QV_ASSIGN(Statement meta, c.prepare("INSERT INTO meta_causal_edges (from_id, to_id, relation, pattern, confidence, "
                                      "discovered_at) VALUES ('d1', 'd2', 'similar_to', 'deploy-migration', 0.6, ?1)"));
  meta.bind(1, kBase + 300);
  QV_TRY(meta.run());
  QV_ASSIGN(Statement cooc, c.prepare("INSERT INTO cooccurrence_edges (from_id, to_id, weight, updated_at) "
                                      "VALUES ('d9', 'd10', 0.25, ?1)"));
  cooc.bind(1, kBase + 130000);
  QV_TRY(cooc.run());
  return {};
}

Status insert_facts(Connection& c) {
  QV_ASSIGN(Statement st, c.prepare("INSERT INTO agent_facts (key, value, scope, source, confidence, created_at, "
                                    "updated_at, valid_to) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7)"));
  for (const FactRow& row : kFacts) {
    st.bind_all(std::string_view(row.key), std::string_view(row.value), std::string_view(row.scope),
                std::string_view(row.source), row.confidence, kBase + row.at, after_base(row.closed_at));
    QV_TRY(st.run());
    st.reset();
    // last_insert_rowid must be read right after this row's run and before the next insert. The
    // document text is key and value joined by a space, so the first fact is indexed as
    // "fact:<rowid>" with the text "preference Prefers tabs over spaces in Go code".
    const std::string doc = fmt::format("{} {}", row.key, row.value);
    QV_TRY(store::CausalStore::index_chunk(c, fmt::format("fact:{}", c.last_insert_rowid()), doc));
  }
  return {};
}

Status insert_ledger_and_sessions(Connection& c) {
  QV_ASSIGN(Statement st, c.prepare("INSERT INTO pending_predictions (created_at, option_a, option_b, task_tag, "
                                    "verdict, method, confidence, resolved_at, correct) "
                                    "VALUES (?1, ?2, ?3, ?4, 'prefer_a', ?5, 0.7, ?6, ?7)"));
  // Created times step by 100 seconds per prediction, from 4000 to 4500 after kBase. Verdict
  // 'prefer_a' and confidence 0.7 are the same for every row.
  std::int64_t at = 4000;
  for (const PredictionRow& row : kPredictions) {
    st.bind_all(kBase + at, std::string_view(row.option_a), std::string_view(row.option_b), opt_text(row.tag),
                std::string_view(row.method), after_base(row.resolved_at), row.correct);
    QV_TRY(st.run());
    st.reset();
    at += 100;
  }
  QV_ASSIGN(Statement turn, c.prepare("INSERT INTO session_logs (id, session_id, turn_index, speaker, text, "
                                      "event_time) VALUES (?1, 7, ?2, ?3, ?4, ?5)"));
  // Two turns of session 7 get ids "7:0" and "7:1", turn indexes 0 and 1, and times kBase+40 and
  // kBase+41.
  const std::array<std::pair<const char*, const char*>, 2> turns = {
      std::pair{"user", "The deploy failed again with a missing column."},
      std::pair{"assistant", "I added a migration for user_email and redeployed; it worked."}};
  for (std::int64_t i = 0; i < 2; ++i) {
    turn.bind_all(fmt::format("7:{}", i), i, std::string_view(turns[i].first), std::string_view(turns[i].second),
                  kBase + 40 + i);
    QV_TRY(turn.run());
    turn.reset();
  }
  return {};
}

// Pseudo-word number i, so that generated texts tokenize like prose.
std::string word(std::uint64_t i) {
  // Writes i in base 20, lowest digit first, one syllable per digit. So 21 gives "lolo", and 0
  // gives "ka", because the do-while always emits at least one syllable.
  static constexpr const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa",
                                               "qui", "dor", "fen", "gal", "hub", "jin", "wex", "yor", "bli", "cra"};
  std::string out;
  do {
    out += kSyllables[i % 20];
    i /= 20;
  } while (i > 0);
  return out;
}

std::string words(std::mt19937_64& rng, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    // Skewed towards common words: a few shared by many texts.
    const double u = static_cast<double>(rng() >> 11) * 0x1.0p-53;
    out += word(static_cast<std::uint64_t>(20000 * u * u * u));
  }
  return out;
}

}  // namespace

// The four helpers must run in this order on the same connection. The fork and embedding rows use
// the edge ids that insert_edges has just created.
Status seed_fixture_memory(const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn pc, store.conn());
  Connection& c = pc.get();
  QV_ASSIGN(store::Transaction tx, store::Transaction::begin(c, /*immediate=*/true));
  QV_TRY(insert_chunks(c));
  QV_TRY(insert_edges(c));
  QV_TRY(insert_facts(c));
  QV_TRY(insert_ledger_and_sessions(c));
  return tx.commit();
}

// Opens the store at path and seeds it through the same path that in-memory tests use.
Status write_fixture_db(const std::string& path) {
  QV_ASSIGN(store::CausalStore store, store::CausalStore::open(path));
  return seed_fixture_memory(store);
}

Result<FixtureCounts> count_fixture(const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn pc, store.conn());
  Connection& c = pc.get();
  FixtureCounts n;
  // Each count is its own query. The first one that fails returns its error, and no partial counts
  // come back.
  QV_ASSIGN(n.chunks, c.query_int64("SELECT COUNT(*) FROM chunks"));
  QV_ASSIGN(n.live_edges, c.query_int64("SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NULL"));
  QV_ASSIGN(n.closed_edges, c.query_int64("SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NOT NULL"));
  QV_ASSIGN(n.live_facts, c.query_int64("SELECT COUNT(*) FROM agent_facts WHERE valid_to IS NULL"));
  QV_ASSIGN(n.closed_facts, c.query_int64("SELECT COUNT(*) FROM agent_facts WHERE valid_to IS NOT NULL"));
  // UNION drops duplicate ids, so a node on several live edges counts once. In the fixture, 11
  // live edges touch 20 distinct ids, and o2 is counted once although it sits on two edges.
  QV_ASSIGN(n.live_edge_nodes, c.query_int64("SELECT COUNT(*) FROM (SELECT from_id FROM causal_edges WHERE valid_to "
                                             "IS NULL UNION SELECT to_id FROM causal_edges WHERE valid_to IS NULL)"));
  return n;
}

// Every value comes from rng in a fixed order of draws, so the same edge count always gives the
// same data. Adding, removing or reordering a pick() or words() call changes everything drawn
// after it.
Status seed_scaled_memory(const store::CausalStore& store, std::int64_t edges) {
  std::mt19937_64 rng(20250314);
  auto pick = [&rng](std::uint64_t bound) { return rng() % bound; };
  QV_ASSIGN(store::PooledConn pc, store.conn());
  Connection& c = pc.get();
  QV_ASSIGN(store::Transaction tx, store::Transaction::begin(c, /*immediate=*/true));
  QV_ASSIGN(Statement chunk, c.prepare("INSERT INTO chunks (id, text, created_at) VALUES (?1, ?2, ?3)"));
  QV_ASSIGN(Statement edge, c.prepare("INSERT INTO causal_edges (from_id, to_id, relation, confidence, discovered_by, "
                                      "event_time, discovered_at, valid_to, task_tag) "
                                      "VALUES (?1, ?2, ?3, ?4, 'bench', ?5, ?5, ?6, ?7)"));
  // caused appears three times out of six entries, so about half of the edges are causal.
  static constexpr const char* kRelations[] = {"caused", "caused", "caused", "enabled", "prevented", "no_effect"};
  for (std::int64_t i = 0; i < edges; ++i) {
    const std::int64_t t = kBase + i;
    const std::string d = fmt::format("d{}", i + 1), o = fmt::format("o{}", i + 1);
    // For each i, chunks d{i+1} and o{i+1} share the time kBase + i. Decision texts have 5 to 10
    // words and outcome texts 5 to 12.
    chunk.bind_all(d, "decided to " + words(rng, 5 + static_cast<int>(pick(6))), t);
    QV_TRY(chunk.run());
    chunk.reset();
    chunk.bind_all(o, "outcome " + words(rng, 5 + static_cast<int>(pick(8))), t);
    QV_TRY(chunk.run());
    chunk.reset();
    // Confidence is 0.3 + 0.007·k for k in 0..99, which spans 0.3 to 0.993. Parameters 6 and 7 are
    // bound separately below on every row, so nothing left over from the previous row is reused.
    edge.bind_all(d, o, std::string_view(kRelations[pick(6)]), 0.3 + 0.007 * static_cast<double>(pick(100)), t);
    // Every twentieth edge (i = 19, 39, …) is closed 10 seconds after its event, so 1000 edges
    // give 50 closed ones.
    if (i % 20 == 19) {
      edge.bind(6, t + 10);
    } else {
      edge.bind_null(6);
    }
    // Roughly 70% of edges get a tag, task0 to task49, and the rest stay untagged.
    if (pick(10) < 7) {
      edge.bind(7, fmt::format("task{}", pick(50)));
    } else {
      edge.bind_null(7);
    }
    QV_TRY(edge.run());
    edge.reset();
  }
  // OR IGNORE skips facts that conflict with an earlier row, so there may be fewer than edges/10
  // facts.
  QV_ASSIGN(Statement fact, c.prepare("INSERT OR IGNORE INTO agent_facts (key, value, scope, confidence, created_at, "
                                      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)"));
  static constexpr const char* kScopes[] = {"user", "agent", "session", "task:task7"};
  for (std::int64_t i = 0; i < edges / 10; ++i) {
    fact.bind_all(word(pick(20000)), words(rng, 3 + static_cast<int>(pick(4))), std::string_view(kScopes[pick(4)]),
                  0.5 + 0.01 * static_cast<double>(pick(50)), kBase + i);
    QV_TRY(fact.run());
    fact.reset();
  }
  // pick(n) takes rng() % n, which must not run with n = 0. This guard keeps it from being reached
  // when no edges were made.
  if (edges > 0) {
    const auto n = static_cast<std::uint64_t>(edges);
    QV_ASSIGN(Statement cooc, c.prepare("INSERT OR IGNORE INTO cooccurrence_edges (from_id, to_id, weight, "
                                        "updated_at) VALUES (?1, ?2, 0.3, ?3)"));
    for (std::int64_t i = 0; i < edges / 20; ++i) {
      // The random ends may pair unrelated decisions and outcomes, and OR IGNORE absorbs any
      // conflicting pair.
      cooc.bind_all(fmt::format("d{}", pick(n) + 1), fmt::format("o{}", pick(n) + 1), kBase + i);
      QV_TRY(cooc.run());
      cooc.reset();
    }
    QV_ASSIGN(Statement meta, c.prepare("INSERT INTO meta_causal_edges (from_id, to_id, relation, confidence, "
                                        "discovered_at) VALUES (?1, ?2, 'similar_to', 0.6, ?3)"));
    for (std::int64_t i = 0; i < edges / 50; ++i) {
      // Both ends are decisions and may even be the same id. edges/50 rows are written, for
      // example 20 for 1000 edges.
      meta.bind_all(fmt::format("d{}", pick(n) + 1), fmt::format("d{}", pick(n) + 1), kBase + i);
      QV_TRY(meta.run());
      meta.reset();
    }
  }
  return tx.commit();
}

}  // namespace quorvane::test
