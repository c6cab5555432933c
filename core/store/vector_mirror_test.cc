/*
 * Checks that the vector mirror returns the same rows, scores and errors as the plain SQLite scans
 * the semantic searches ran before it. reference_scan rebuilds each corpus row by row with
 * StoredCosine. mirror_scan reads the mirror's view and re-scores each scored row exactly,
 * checking it against the row's bounds. same_rows compares the two lists in order. The fixture
 * fills stores with random rows, vectors and damage, and the tests also rank searches against a
 * TopK over the reference rows, follow writes from a second handle and from a backup-restored
 * file, and count mirror reloads.
 */
#include "core/store/vector_mirror.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <variant>

#include "core/memory/edge_vectors.h"
#include "core/retrieval/edge_search.h"
#include "core/store/embeddings.h"
#include "core/store/store.h"
#include "core/store/vector_scan.h"
#include "core/text/tokenizer.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

// Comparing bit patterns is stricter than ==. 0.0 and -0.0 differ, and any two NaNs count as
// equal.
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// One row of a scan: its id, and its score, nothing (left out) or the error
// text reading it gave.
struct ScanRow {
  std::string id;
  // Alternative 0 holds a score, 1 marks a skipped row and 2 holds error text; same_rows relies on
  // these indexes.
  std::variant<double, std::monostate, std::string> what;
};

bool same_rows(const std::vector<ScanRow>& a, const std::vector<ScanRow>& b, std::string& why) {
  if (a.size() != b.size()) {
    why = "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The payload is compared only when both rows hold the same alternative, so two skipped rows
    // match on their id alone.
    const bool eq = a[i].id == b[i].id && a[i].what.index() == b[i].what.index() &&
                    (a[i].what.index() != 0 || same(std::get<0>(a[i].what), std::get<0>(b[i].what))) &&
                    (a[i].what.index() != 2 || std::get<2>(a[i].what) == std::get<2>(b[i].what));
    if (!eq) {
      // The message names the row and ids even when the mismatch is in the score or the error
      // text.
      why = "row " + std::to_string(i) + " id " + a[i].id + " vs " + b[i].id;
      return false;
    }
  }
  return true;
}

// The scans the semantic searches ran over SQLite before the mirror, row by row.
const char* const kReferenceSql[] = {
    "SELECT f.id, f.key, f.value, f.scope, f.source, f.confidence, f.created_at, f.updated_at, e.vector\n"
    "  FROM agent_facts f JOIN agent_facts_embeddings e ON e.fact_id = f.id\n"
    " WHERE f.valid_to IS NULL AND (?1 IS NULL OR f.scope = ?1)",
    "SELECT ce.id, ee.vector FROM causal_edges ce\n"
    "  JOIN chunks cf ON cf.id = ce.from_id JOIN chunks ct ON ct.id = ce.to_id\n"
    "  JOIN edge_embeddings ee ON ee.edge_id = ce.id\n"
    " WHERE +ce.valid_to IS NULL AND (?1 IS NULL OR ce.task_tag = ?1) ORDER BY ce.id",
    "SELECT c.id, e.vector FROM chunks c JOIN chunk_embeddings e ON e.chunk_id = c.id",
};

std::vector<ScanRow> reference_scan(Connection& db, VectorMirror::Corpus corpus,
                                    const std::optional<std::string>& filter, std::span<const float> query) {
  // The cast relies on the Corpus values 0, 1 and 2 lining up with the facts, edges and chunks
  // statements of kReferenceSql.
  const auto c = static_cast<std::size_t>(corpus);
  auto st = db.prepare(kReferenceSql[c]);
  EXPECT_TRUE(st.ok());
  // Only the facts and edges statements take ?1. Binding NULL makes "?1 IS NULL" true, so every
  // row passes the filter.
  if (c < 2) {
    if (filter) {
      st->bind(1, *filter);
    } else {
      st->bind_null(1);
    }
  }
  // e.vector is the ninth column of the facts statement and the second of the others.
  const int col = c == 0 ? 8 : 1;
  StoredCosine cosine(query);
  std::vector<ScanRow> out;
  while (*st->step()) {
    ScanRow row;
    row.id = st->column_type(0) == SQLITE_TEXT ? std::string(st->text_view(0)) : std::to_string(*st->int64(0));
    // Column 5 is confidence and column 1 is key. mirror_scan maps its non-blob fact errors to the
    // same "fact row" marker, so the two lists compare.
    if (c == 0 && (st->column_type(5) == SQLITE_TEXT || st->column_type(1) != SQLITE_TEXT)) {
      row.what = std::string("fact row");  // the fact search fails on it
    } else if (auto score = cosine.of(*st, col); !score.ok()) {
      row.what = score.error().what();
    } else if (!*score) {
      row.what = std::monostate{};
    } else {
      row.what = **score;
    }
    out.push_back(std::move(row));
  }
  return out;
}

// The mirror's rows with exact scores, each checked against its bounds.
std::vector<ScanRow> mirror_scan(const CausalStore& store, VectorMirror::Corpus corpus,
                                 const std::optional<std::string>& filter, std::span<const float> query) {
  // The view holds rows outside the filter too; matches() leaves them out here.
  auto view = store.vector_mirror().scan(*store.pool(), corpus, filter, query);
  EXPECT_TRUE(view.ok()) << view.error().what();
  auto c = store.conn();
  EXPECT_TRUE(c.ok());
  std::vector<ScanRow> out;
  for (std::size_t r = 0; r < view->size(); ++r) {
    if (!view->matches(r)) continue;
    ScanRow row;
    // Chunk ids are text names. Fact and edge ids are turned into decimal text, as reference_scan
    // does for integer id columns.
    row.id = corpus == VectorMirror::Corpus::kChunks ? view->name(r) : std::to_string(view->id(r));
    switch (view->kind(r)) {
      case VectorMirror::RowKind::kScored: {
        // The exact score has to fall within the row's [lo, hi] bounds. A NaN score is accepted
        // only when both bounds are infinite.
        auto exact = view->exact(c->get(), r);
        EXPECT_TRUE(exact.ok() && exact->has_value());
        const double score = **exact;
        if (std::isnan(score)) {
          EXPECT_TRUE(std::isinf(view->lo(r)) && std::isinf(view->hi(r))) << row.id;
        } else {
          EXPECT_LE(view->lo(r), score) << row.id;
          EXPECT_GE(view->hi(r), score) << row.id;
        }
        row.what = score;
        break;
      }
      case VectorMirror::RowKind::kSkipped:
        row.what = std::monostate{};
        break;
      case VectorMirror::RowKind::kDamaged:
        // Damaged fact rows whose error is not about the blob become "fact row" to match
        // reference_scan. Blob errors keep their own text.
        row.what = corpus == VectorMirror::Corpus::kFacts && view->error(r).what().find("Blob") == std::string::npos
                       ? std::string("fact row")
                       : view->error(r).what();
        break;
    }
    out.push_back(std::move(row));
  }
  return out;
}

// A random vector blob: mostly `dim` floats, sometimes another length, an
// odd byte count, empty, all zeros, or holding NaN or infinity.
std::vector<std::uint8_t> random_blob(std::mt19937& rng, std::size_t dim) {
  std::normal_distribution<float> g;
  std::size_t n = dim;
  // The branch is chosen by rng() % 12: 0 gives dim/2+1 floats, 1 gives raw bytes, 2 gives an
  // empty vector, and the other nine give dim floats. With dim 1, case 0 still gives 1 float, a
  // normal length.
  switch (rng() % 12) {
    case 0: n = dim / 2 + 1; break;
    case 1: {
      // The size 4*dim+1, +2 or +3 is never a multiple of 4, so the bytes cannot split into whole
      // floats.
      std::vector<std::uint8_t> odd(4 * dim + 1 + rng() % 3, 7);
      return odd;
    }
    case 2: n = 0; break;
    default: break;
  }
  std::vector<float> v(n);
  for (float& f : v) f = g(rng);
  // About one non-empty vector in 12 becomes all zeros. NaN and infinity each land in about one in
  // 20, and both can land in the same vector.
  if (n > 0 && rng() % 12 == 0) std::fill(v.begin(), v.end(), 0.0f);
  if (n > 0 && rng() % 20 == 0) v[rng() % n] = std::numeric_limits<float>::quiet_NaN();
  if (n > 0 && rng() % 20 == 0) v[rng() % n] = std::numeric_limits<float>::infinity();
  return embedding_to_blob(v);
}

class VectorMirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each SetUp call opens a new file, m0.db, m1.db and so on. Calling SetUp again inside a test
    // therefore replaces store_ with a fresh, empty store.
    path_ = dir_.file(fmt::format("m{}.db", files_++));
    auto s = CausalStore::open(path_);
    ASSERT_TRUE(s.ok()) << s.error().what();
    store_ = std::make_unique<CausalStore>(std::move(*s));
  }

  void exec(CausalStore& s, const std::string& sql) {
    auto c = s.conn();
    ASSERT_TRUE(c.ok());
    auto st = c->get().exec(sql);
    // An ASSERT in a void helper returns only from the helper; the test body carries on after a
    // failure.
    ASSERT_TRUE(st.ok()) << st.error().what() << "\n" << sql;
  }

  // Adds `n` facts and `n` edges (with their chunks and chunk vectors) with
  // random scopes, task tags, retirements and vectors, starting at `first`.
  void add_rows(std::mt19937& rng, int first, int n, std::size_t dim) { add_rows_to(*store_, rng, first, n, dim); }
  void add_rows_to(CausalStore& store, std::mt19937& rng, int first, int n, std::size_t dim) {
    auto c = store.conn();
    ASSERT_TRUE(c.ok());
    Connection& db = c->get();
    // All inserts of one call share one transaction.
    ASSERT_TRUE(db.exec("BEGIN").ok());
    const char* scopes[] = {"user", "agent", "session", "task:x"};
    for (int i = first; i < first + n; ++i) {
      auto fact = db.prepare(
          "INSERT INTO agent_facts (id, key, value, scope, created_at, updated_at, valid_to) "
          "VALUES (?1, ?2, 'v', ?3, 1, 1, ?4)");
      // Ids start at first, so callers pass a start past the range they used before, as 41 after
      // 1..40.
      fact->bind(1, std::int64_t{i}).bind(2, "k" + std::to_string(i)).bind(3, scopes[rng() % 4]);
      // About one fact in 7 is retired with valid_to 5.
      if (rng() % 7 == 0) {
        fact->bind(4, std::int64_t{5});
      } else {
        fact->bind_null(4);
      }
      ASSERT_TRUE(fact->run().ok());
      for (const char* side : {"a", "b"}) {
        auto chunk = db.prepare("INSERT INTO chunks (id, text, created_at) VALUES (?1, ?2, 1)");
        // Chunks a<i> and b<i> are the two ends of edge i. Every third i mentions Redis, which the
        // boosted search test counts on.
        chunk->bind(1, side + std::to_string(i))
            .bind(2, fmt::format("note {}{} about {}", side, i, i % 3 == 0 ? "Redis" : "Postgres"));
        ASSERT_TRUE(chunk->run().ok());
      }
      auto edge = db.prepare(
          "INSERT INTO causal_edges (id, from_id, to_id, relation, event_time, discovered_at, task_tag, valid_to) "
          "VALUES (?1, ?2, ?3, 'caused', 1, 1, ?4, ?5)");
      edge->bind(1, std::int64_t{i}).bind(2, "a" + std::to_string(i)).bind(3, "b" + std::to_string(i));
      // About one edge in 3 has no tag; the rest get t1 or t2.
      if (rng() % 3 == 0) {
        edge->bind_null(4);
      } else {
        edge->bind(4, rng() % 2 ? "t1" : "t2");
      }
      if (rng() % 7 == 0) {
        edge->bind(5, std::int64_t{5});
      } else {
        edge->bind_null(5);
      }
      ASSERT_TRUE(edge->run().ok());
      const char* vector_sql[] = {
          "INSERT INTO agent_facts_embeddings (fact_id, model, vector, created_at) VALUES (?1, 'm', ?2, 1)",
          "INSERT INTO edge_embeddings (edge_id, model, vector, created_at) VALUES (?1, 'm', ?2, 1)",
          "INSERT INTO chunk_embeddings (chunk_id, model, vector, created_at) VALUES (?1, 'm', ?2, 1)"};
      for (int t = 0; t < 3; ++t) {
        // Each of the three vectors of a row is left out about one time in 10. The chunk vector
        // goes to a<i> only.
        if (rng() % 10 == 0) continue;  // a row without a vector
        auto v = db.prepare(vector_sql[t]);
        if (t == 2) {
          v->bind(1, "a" + std::to_string(i));
        } else {
          v->bind(1, std::int64_t{i});
        }
        v->bind_blob(2, random_blob(rng, dim));
        ASSERT_TRUE(v->run().ok());
      }
    }
    ASSERT_TRUE(db.exec("COMMIT").ok());
  }

  // Every corpus and filter scanned through the mirror equals the SQLite scan.
  void expect_scans_match(std::span<const float> query) {
    auto c = store_->conn();
    ASSERT_TRUE(c.ok());
    // The fact filters include "nobody" and the edge filters include "t3", which no added row has
    // until a test sets it.
    const std::optional<std::string> filters[3][4] = {
        {std::nullopt, "user", "task:x", "nobody"}, {std::nullopt, "t1", "t2", "t3"}, {std::nullopt}};
    for (int corpus = 0; corpus < 3; ++corpus) {
      for (const auto& filter : filters[corpus]) {
        if (corpus == 2 && filter) continue;
        const auto cp = static_cast<VectorMirror::Corpus>(corpus);
        std::string why;
        EXPECT_TRUE(same_rows(mirror_scan(*store_, cp, filter, query), reference_scan(c->get(), cp, filter, query), why))
            << "corpus " << corpus << " filter " << filter.value_or("-") << ": " << why;
      }
    }
  }

  test::TempDir dir_;
  int files_ = 0;
  std::string path_;
  std::unique_ptr<CausalStore> store_;
};

TEST_F(VectorMirrorTest, ScansEqualTheSqliteScansOnRandomStores) {
  std::mt19937 rng(99);
  // SetUp runs again for each dim, so every dim starts on its own empty file.
  for (std::size_t dim : {1u, 5u, 8u, 13u, 64u}) {
    SetUp();
    add_rows(rng, 1, 40, dim);
    // A damaged vector, a damaged fact row, an edge whose chunk is gone.
    exec(*store_, "UPDATE edge_embeddings SET vector = 'text' WHERE edge_id = 3");
    exec(*store_, "UPDATE agent_facts SET confidence = 'high' WHERE id = 4");
    // With b5 gone, edge 5 fails the reference join on both chunks and leaves the edge corpus.
    exec(*store_, "PRAGMA foreign_keys = OFF; DELETE FROM chunks WHERE id = 'b5'; PRAGMA foreign_keys = ON");
    std::normal_distribution<float> g;
    // Besides a matching query, a query one longer and an empty one are tried.
    for (std::size_t qdim : {dim, dim + 1, std::size_t{0}}) {
      std::vector<float> query(qdim);
      for (float& f : query) f = g(rng);
      expect_scans_match(query);
    }
    // New rows are appended; the scans still match.
    add_rows(rng, 41, 30, dim);
    std::vector<float> query(dim);
    for (float& f : query) f = g(rng);
    expect_scans_match(query);
  }
}

TEST_F(VectorMirrorTest, SearchesRankAsTheSqliteScans) {
  std::mt19937 rng(5);
  const std::size_t dim = 16;
  add_rows(rng, 1, 120, dim);
  // Equal vectors tie: the earlier row ranks first.
  exec(*store_,
       "UPDATE agent_facts_embeddings SET vector = (SELECT vector FROM agent_facts_embeddings ORDER BY fact_id LIMIT 1) "
       "WHERE fact_id IN (7, 9, 30)");
  // Edges 6, 12, 40 and 41 copy the vector of the lowest edge id, so their scores tie exactly.
  exec(*store_,
       "UPDATE edge_embeddings SET vector = (SELECT vector FROM edge_embeddings ORDER BY edge_id LIMIT 1) "
       "WHERE edge_id IN (6, 12, 40, 41)");
  std::normal_distribution<float> g;
  std::vector<float> random_query(dim);
  for (float& f : random_query) f = g(rng);
  // The duplicated vectors as the query: their ties sit at the top.
  std::vector<float> tied_query(dim, 1.0f);
  {
    // tied_query becomes that first edge vector when it decodes to dim floats; otherwise it stays
    // all ones.
    auto st = store_->conn()->get().prepare("SELECT vector FROM edge_embeddings ORDER BY edge_id LIMIT 1");
    ASSERT_TRUE(*st->step());
    auto v = blob_to_embedding(*st->blob(0));
    if (v.ok() && v->size() == dim) tied_query = *v;
  }
  auto c = store_->conn();
  ASSERT_TRUE(c.ok());
  std::vector<float> query;
  // The limits include 0 and 500, which is above the 120 rows, as well as small cutoffs that split
  // the tied rows.
  for (const auto& [q, limit] : std::vector<std::pair<std::vector<float>, std::uint64_t>>{
           {random_query, 0}, {random_query, 1}, {random_query, 5}, {random_query, 16}, {random_query, 500},
           {tied_query, 1}, {tied_query, 3}, {tied_query, 16}}) {
    query = q;
    for (const std::optional<std::string>& scope : {std::optional<std::string>{}, std::optional<std::string>("agent")}) {
      // The expected ranking is a TopK over the reference scores; only scored rows compete.
      TopK<std::string> want(limit);
      for (auto& row : reference_scan(c->get(), VectorMirror::Corpus::kFacts, scope, query)) {
        if (row.what.index() == 0) want.push(std::get<0>(row.what), row.id);
      }
      // The search has to return the same ids in the same order with bit-identical scores.
      auto got = store_->search_facts_semantic(query, scope, limit);
      ASSERT_TRUE(got.ok()) << got.error().what();
      auto expected = std::move(want).take();
      ASSERT_EQ(got->size(), expected.size()) << limit;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::to_string((*got)[i].first.id), expected[i].first);
        EXPECT_TRUE(same((*got)[i].second, expected[i].second));
      }
    }
    TopK<std::string> want_edges(limit);
    for (auto& row : reference_scan(c->get(), VectorMirror::Corpus::kEdges, std::nullopt, query)) {
      if (row.what.index() == 0) want_edges.push(std::get<0>(row.what), row.id);
    }
    auto expected = std::move(want_edges).take();
    // Both edge paths, the loader and the search, are checked against the same expected list.
    auto loaded = memory::load_edges_with_vectors(*store_, query, limit);
    ASSERT_TRUE(loaded.ok()) << loaded.error().what();
    // Entity terms of an empty query text match nothing: the scores are the cosines.
    auto searched = retrieval::search_edges_semantic(*store_, query, "", std::nullopt, limit);
    ASSERT_TRUE(searched.ok()) << searched.error().what();
    ASSERT_EQ(loaded->size(), expected.size());
    ASSERT_EQ(searched->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(std::to_string((*loaded)[i].first.id), expected[i].first);
      EXPECT_TRUE(same((*loaded)[i].second, expected[i].second));
      EXPECT_EQ(std::to_string((*searched)[i].first.id), expected[i].first);
      EXPECT_TRUE(same((*searched)[i].second, expected[i].second));
    }

    // With entity terms: edges naming Redis score half again as much.
    const std::string text = "we moved to Redis";
    const auto terms = tokenize_query_terms(text);
    TopK<std::string> want_boosted(limit);
    for (auto& row : reference_scan(c->get(), VectorMirror::Corpus::kEdges, std::nullopt, query)) {
      if (row.what.index() != 0) continue;
      // The edge's terms come from the text of its two chunks joined by a space.
      auto st = c->get().prepare(
          "SELECT cf.text || ' ' || ct.text FROM causal_edges ce JOIN chunks cf ON cf.id = ce.from_id "
          "JOIN chunks ct ON ct.id = ce.to_id WHERE ce.id = ?1");
      st->bind(1, static_cast<std::int64_t>(std::stoll(row.id)));
      ASSERT_TRUE(*st->step());
      const auto edge_terms = tokenize_query_terms(*st->text(0));
      const auto n = static_cast<double>(retrieval::entity_matches(terms, edge_terms));
      // An edge with no matching term keeps its cosine unchanged; each match adds
      // kDefaultEntityBoost times the cosine.
      want_boosted.push((n * retrieval::kDefaultEntityBoost + 1.0) * std::get<0>(row.what), row.id);
    }
    const auto boosted = std::move(want_boosted).take();
    auto got_boosted = retrieval::search_edges_semantic(*store_, query, text, std::nullopt, limit);
    ASSERT_TRUE(got_boosted.ok()) << got_boosted.error().what();
    ASSERT_EQ(got_boosted->size(), boosted.size());
    for (std::size_t i = 0; i < boosted.size(); ++i) {
      EXPECT_EQ(std::to_string((*got_boosted)[i].first.id), boosted[i].first);
      EXPECT_TRUE(same((*got_boosted)[i].second, boosted[i].second));
    }
  }
  // A damaged live fact row fails the fact search; a damaged edge vector the edge searches.
  exec(*store_, "UPDATE agent_facts SET key = X'00' WHERE id = (SELECT min(fact_id) FROM agent_facts_embeddings "
                "JOIN agent_facts ON id = fact_id WHERE valid_to IS NULL)");
  // query still holds the last case of the loop, a tied query.
  EXPECT_FALSE(store_->search_facts_semantic(query, std::nullopt, 3).ok());
  // The integer 12 is not a blob, and the loader reports that exact error below.
  exec(*store_, "UPDATE edge_embeddings SET vector = 12 WHERE edge_id = (SELECT max(edge_id) FROM edge_embeddings "
                "JOIN causal_edges ON id = edge_id WHERE valid_to IS NULL)");
  auto loaded = memory::load_edges_with_vectors(*store_, query, 3);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().what(), "Query failed: Invalid column type at index 1: expected a blob");
  EXPECT_FALSE(retrieval::search_edges_semantic(*store_, query, "", std::nullopt, 3).ok());
}

TEST_F(VectorMirrorTest, FollowsChangesFromAnotherHandle) {
  std::mt19937 rng(11);
  const std::size_t dim = 8;
  add_rows(rng, 1, 30, dim);
  // A second handle on the same file; its writes must reach the mirror of store_.
  auto other = CausalStore::open(path_);
  ASSERT_TRUE(other.ok());
  std::normal_distribution<float> g;
  std::vector<float> query(dim);
  for (float& f : query) f = g(rng);
  expect_scans_match(query);

  const std::vector<float> same_as_query = query;
  // blob_sql is a hex literal of the query's own blob, so rows written with it score exactly like
  // the query.
  const std::string blob_sql = "X'" + [&] {
    std::string hex;
    for (std::uint8_t b : embedding_to_blob(same_as_query)) hex += fmt::format("{:02X}", b);
    return hex;
  }() + "'";
  const std::string cases[] = {
      // New rows.
      "INSERT INTO agent_facts (id, key, value, created_at, updated_at) VALUES (1000, 'n', 'v', 1, 1);"
      "INSERT INTO agent_facts_embeddings VALUES (1000, 'm', " + blob_sql + ", 1)",
      // A vector filled in for an old row, as the embed command does.
      "DELETE FROM agent_facts_embeddings WHERE fact_id = 2;"
      "INSERT INTO agent_facts_embeddings VALUES (2, 'm', " + blob_sql + ", 1)",
      // A vector rewritten in place.
      "UPDATE edge_embeddings SET vector = " + blob_sql + " WHERE edge_id = 6",
      "UPDATE chunk_embeddings SET vector = " + blob_sql + " WHERE chunk_id = 'a7'",
      // Rows retired, moved or deleted.
      "UPDATE agent_facts SET valid_to = 9 WHERE id = 1000",
      "UPDATE causal_edges SET task_tag = 't3' WHERE id = 8",
      "DELETE FROM edge_embeddings WHERE edge_id = 6",
      "PRAGMA foreign_keys = OFF; DELETE FROM chunks WHERE id = 'b9'; PRAGMA foreign_keys = ON",
  };
  // Each case is written through the other handle and then checked through store_, so the mirror
  // has to pick up every change.
  for (const std::string& sql : cases) {
    exec(*other, sql);
    expect_scans_match(query);
  }
}

TEST_F(VectorMirrorTest, FollowsAReplacedFile) {
  std::mt19937 rng(3);
  add_rows(rng, 1, 20, 4);
  const std::vector<float> query = {1.0f, 2.0f, 3.0f, 4.0f};
  expect_scans_match(query);
  // Another file with other vectors under the same ids is copied over this
  // one through the backup API, as a restore does.
  const std::string other_path = dir_.file("other.db");
  {
    auto other = CausalStore::open(other_path);
    ASSERT_TRUE(other.ok());
    add_rows_to(*other, rng, 1, 20, 4);
  }
  auto dest = Connection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI);
  auto src = Connection::open(other_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI);
  ASSERT_TRUE(dest.ok() && src.ok());
  // The busy timeout lets dest wait on locks held by connections of store_ instead of failing at
  // once.
  ASSERT_TRUE(dest->exec("PRAGMA busy_timeout=5000").ok());
  sqlite3_backup* backup = sqlite3_backup_init(dest->raw(), "main", src->raw(), "main");
  ASSERT_NE(backup, nullptr);
  // A step of -1 copies every page at once.
  EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  // The ids are the same but the vectors differ, so matching scans show the mirror noticed the
  // replaced file.
  expect_scans_match(query);
}

TEST_F(VectorMirrorTest, AppendsAndUnwatchedWritesCostNoReload) {
  std::mt19937 rng(8);
  add_rows(rng, 1, 20, 4);
  const std::vector<float> query = {1.0f, -2.0f, 3.0f, 0.5f};
  expect_scans_match(query);
  VectorMirror& mirror = store_->vector_mirror();
  // This is the reload count after the first full scan.
  const std::uint64_t loaded = mirror.reloads();
  auto other = CausalStore::open(path_);
  ASSERT_TRUE(other.ok());
  // An audit row and an access-count bump from another handle, then new rows.
  exec(*other,
       "INSERT INTO recall_audit (created_at, query, server, mode, seeds_json, activated_nodes, max_hop, "
       "results_json, latency_ms, result_count) VALUES (1, 'q', 's', 'm', '[]', 0, 0, '[]', 1.0, 0);"
       "UPDATE causal_edges SET access_count = access_count + 1");
  expect_scans_match(query);
  add_rows_to(*other, rng, 21, 10, 4);
  expect_scans_match(query);
  // Neither the unwatched writes nor the appended rows caused a reload.
  EXPECT_EQ(mirror.reloads(), loaded);
  // A retired fact reloads the facts alone.
  exec(*other, "UPDATE agent_facts SET valid_to = 3 WHERE id = (SELECT max(fact_id) FROM agent_facts_embeddings)");
  expect_scans_match(query);
  // Retiring a fact costs exactly one reload.
  EXPECT_EQ(mirror.reloads(), loaded + 1);
}

}  // namespace
}  // namespace quorvane::store
