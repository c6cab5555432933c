// The fixture of the vector mirror tests: stores of random facts, edges and
// chunks with vectors (some damaged), and the scans over SQLite that the
// mirror's scans must equal. Used by the mirror's own tests and by the tests
// of the semantic searches built on it. Header-only; test code alone.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/store/embeddings.h"
#include "core/store/store.h"
#include "core/store/index/vector_mirror.h"
#include "core/store/index/vector_scan.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store::mirror_test {


// NaN equals NaN whatever its bits; any other pair must match bit for bit, so 0.0 and -0.0 differ
// and the mirror's scores must equal the SQLite ones exactly, not approximately.
inline bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// One row of a scan: its id, and its score, nothing (left out) or the error
// text reading it gave.
struct ScanRow {
  std::string id;
  // Alternative 0 holds a score, 1 a row left out, 2 an error text; same_rows compares by this
  // index.
  std::variant<double, std::monostate, std::string> what;
};

// Rows are compared in order, so the mirror must keep the reference scan's row order; `why`
// receives the first difference only.
inline bool same_rows(const std::vector<ScanRow>& a, const std::vector<ScanRow>& b, std::string& why) {
  if (a.size() != b.size()) {
    why = "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Ids and alternatives must agree; scores are compared with same, error texts by equality, and
    // two left-out rows by their index alone.
    const bool eq = a[i].id == b[i].id && a[i].what.index() == b[i].what.index() &&
                    (a[i].what.index() != 0 || same(std::get<0>(a[i].what), std::get<0>(b[i].what))) &&
                    (a[i].what.index() != 2 || std::get<2>(a[i].what) == std::get<2>(b[i].what));
    if (!eq) {
      why = "row " + std::to_string(i) + " id " + a[i].id + " vs " + b[i].id;
      return false;
    }
  }
  return true;
}

// The scans the semantic searches ran over SQLite before the mirror, row by row.
inline const char* const kReferenceSql[] = {
    "SELECT f.id, f.key, f.value, f.scope, f.source, f.confidence, f.created_at, f.updated_at, e.vector\n"
    "  FROM agent_facts f JOIN agent_facts_embeddings e ON e.fact_id = f.id\n"
    " WHERE f.valid_to IS NULL AND (?1 IS NULL OR f.scope = ?1)",
    "SELECT ce.id, ee.vector FROM causal_edges ce\n"
    "  JOIN chunks cf ON cf.id = ce.from_id JOIN chunks ct ON ct.id = ce.to_id\n"
    "  JOIN edge_embeddings ee ON ee.edge_id = ce.id\n"
    " WHERE +ce.valid_to IS NULL AND (?1 IS NULL OR ce.task_tag = ?1) ORDER BY ce.id",
    "SELECT c.id, e.vector FROM chunks c JOIN chunk_embeddings e ON e.chunk_id = c.id",
};

// Filters are applied in SQL: a null ?1 passes every row, so the mirror's own filtering is checked
// against it.
inline std::vector<ScanRow> reference_scan(Connection& db, VectorMirror::Corpus corpus,
                                    const std::optional<std::string>& filter, std::span<const float> query) {
  const auto c = static_cast<std::size_t>(corpus);
  auto st = db.prepare(kReferenceSql[c]);
  EXPECT_TRUE(st.ok());
  // Only the fact and edge queries take a parameter; the chunk query has none.
  if (c < 2) {
    if (filter) {
      st->bind(1, *filter);
    } else {
      st->bind_null(1);
    }
  }
  // The vector column: 8 for facts, 1 for edges and chunks, as kVectorCol gives.
  const int col = c == 0 ? 8 : 1;
  StoredCosine cosine(query);
  std::vector<ScanRow> out;
  while (*st->step()) {
    ScanRow row;
    // Chunk ids are text and the others integers printed in decimal, matching the mirror's name(r)
    // or to_string(id(r)).
    row.id = st->column_type(0) == SQLITE_TEXT ? std::string(st->text_view(0)) : std::to_string(*st->int64(0));
    // A text confidence or a non-text key is labelled "fact row"; mirror_scan maps its non-blob
    // fact errors to the same label.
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
inline std::vector<ScanRow> mirror_scan(const CausalStore& store, VectorMirror::Corpus corpus,
                                 const std::optional<std::string>& filter, std::span<const float> query) {
  // The view holds the mirror shared until this function returns.
  auto view = store.vector_mirror().scan(*store.pool(), corpus, filter, query);
  EXPECT_TRUE(view.ok()) << view.error().what();
  auto c = store.conn();
  EXPECT_TRUE(c.ok());
  std::vector<ScanRow> out;
  for (std::size_t r = 0; r < view->size(); ++r) {
    // Rows failing the filter are dropped here, as the reference query drops them in SQL.
    if (!view->matches(r)) continue;
    ScanRow row;
    row.id = corpus == VectorMirror::Corpus::kChunks ? view->name(r) : std::to_string(view->id(r));
    switch (view->kind(r)) {
      case VectorMirror::RowKind::kScored: {
        auto exact = view->exact(c->get(), r);
        // Nothing changes between scan and exact, so every scored row must still yield a score.
        EXPECT_TRUE(exact.ok() && exact->has_value());
        const double score = **exact;
        // A NaN score requires infinite bounds on both sides; any other score must lie within [lo,
        // hi].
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
        // Fact errors from anything other than the blob read become "fact row"; blob errors keep
        // their text, which the reference gets from cosine.of.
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
inline std::vector<std::uint8_t> random_blob(std::mt19937& rng, std::size_t dim) {
  std::normal_distribution<float> g;
  std::size_t n = dim;
  // Nine cases in twelve give `dim` floats. Case 0 gives dim/2+1 floats; for dim 8 that is 5, but
  // for dim 1 it is 1, the same length. Case 1 gives 4*dim+1 to 4*dim+3 bytes of 7, never a whole
  // float count, so the row is skipped. Case 2 is empty.
  switch (rng() % 12) {
    case 0: n = dim / 2 + 1; break;
    case 1: {
      std::vector<std::uint8_t> odd(4 * dim + 1 + rng() % 3, 7);
      return odd;
    }
    case 2: n = 0; break;
    default: break;
  }
  std::vector<float> v(n);
  for (float& f : v) f = g(rng);
  // Zeros (1 in 12), a NaN (1 in 20) and an infinity (1 in 20) are drawn independently, so one
  // vector may hold several.
  if (n > 0 && rng() % 12 == 0) std::fill(v.begin(), v.end(), 0.0f);
  if (n > 0 && rng() % 20 == 0) v[rng() % n] = std::numeric_limits<float>::quiet_NaN();
  if (n > 0 && rng() % 20 == 0) v[rng() % n] = std::numeric_limits<float>::infinity();
  return embedding_to_blob(v);
}

class VectorMirrorTest : public ::testing::Test {
 protected:
  // Each call opens a new file (m0.db, m1.db, ...), so tests that call SetUp again get a fresh
  // store.
  void SetUp() override {
    path_ = dir_.file(fmt::format("m{}.db", files_++));
    auto s = CausalStore::open(path_);
    ASSERT_TRUE(s.ok()) << s.error().what();
    store_ = std::make_unique<CausalStore>(std::move(*s));
  }

  // Runs on a pooled connection of `s`; a failure reports the SQL that failed.
  void exec(CausalStore& s, const std::string& sql) {
    auto c = s.conn();
    ASSERT_TRUE(c.ok());
    auto st = c->get().exec(sql);
    ASSERT_TRUE(st.ok()) << st.error().what() << "\n" << sql;
  }

  // Adds `n` facts and `n` edges (with their chunks and chunk vectors) with
  // random scopes, task tags, retirements and vectors, starting at `first`.
  void add_rows(std::mt19937& rng, int first, int n, std::size_t dim) { add_rows_to(*store_, rng, first, n, dim); }
  // All rows are written in one transaction. Row i gets fact i, chunks a{i} and b{i}, and edge i
  // from a{i} to b{i}. Facts and edges are retired one time in seven (valid_to 5); an edge's task
  // tag is null one time in three, otherwise t1 or t2.
  void add_rows_to(CausalStore& store, std::mt19937& rng, int first, int n, std::size_t dim) {
    auto c = store.conn();
    ASSERT_TRUE(c.ok());
    Connection& db = c->get();
    ASSERT_TRUE(db.exec("BEGIN").ok());
    const char* scopes[] = {"user", "agent", "session", "task:x"};
    for (int i = first; i < first + n; ++i) {
      auto fact = db.prepare(
          "INSERT INTO agent_facts (id, key, value, scope, created_at, updated_at, valid_to) "
          "VALUES (?1, ?2, 'v', ?3, 1, 1, ?4)");
      fact->bind(1, std::int64_t{i}).bind(2, "k" + std::to_string(i)).bind(3, scopes[rng() % 4]);
      if (rng() % 7 == 0) {
        fact->bind(4, std::int64_t{5});
      } else {
        fact->bind_null(4);
      }
      ASSERT_TRUE(fact->run().ok());
      for (const char* side : {"a", "b"}) {
        auto chunk = db.prepare("INSERT INTO chunks (id, text, created_at) VALUES (?1, ?2, 1)");
        chunk->bind(1, side + std::to_string(i))
            .bind(2, fmt::format("note {}{} about {}", side, i, i % 3 == 0 ? "Redis" : "Postgres"));
        ASSERT_TRUE(chunk->run().ok());
      }
      auto edge = db.prepare(
          "INSERT INTO causal_edges (id, from_id, to_id, relation, event_time, discovered_at, task_tag, valid_to) "
          "VALUES (?1, ?2, ?3, 'caused', 1, 1, ?4, ?5)");
      edge->bind(1, std::int64_t{i}).bind(2, "a" + std::to_string(i)).bind(3, "b" + std::to_string(i));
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
        // Each of the three vectors is left out one time in ten, so some live rows have no vector
        // and drop out of the joins.
        if (rng() % 10 == 0) continue;  // a row without a vector
        auto v = db.prepare(vector_sql[t]);
        // Only a-side chunks get vectors; b chunks only serve as edge endpoints.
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
    // "nobody" is a scope no fact holds, and t3 is a tag no edge holds until a test moves one
    // there. The unlisted chunk entries are nullopt, so chunks are scanned four times unfiltered.
    const std::optional<std::string> filters[3][4] = {
        {std::nullopt, "user", "task:x", "nobody"}, {std::nullopt, "t1", "t2", "t3"}, {std::nullopt}};
    for (int corpus = 0; corpus < 3; ++corpus) {
      for (const auto& filter : filters[corpus]) {
        // A chunk filter would be ignored by the mirror and cannot be bound by the chunk reference
        // query.
        if (corpus == 2 && filter) continue;
        const auto cp = static_cast<VectorMirror::Corpus>(corpus);
        std::string why;
        // The mirror scans first, so it catches up before the reference reads the same committed
        // state.
        EXPECT_TRUE(same_rows(mirror_scan(*store_, cp, filter, query), reference_scan(c->get(), cp, filter, query), why))
            << "corpus " << corpus << " filter " << filter.value_or("-") << ": " << why;
      }
    }
  }

  // Owns the database files of every store the fixture opens.
  test::TempDir dir_;
  // Counts the files opened, naming each new one.
  int files_ = 0;
  // The current store's file; other handles open it to write from outside.
  std::string path_;
  std::unique_ptr<CausalStore> store_;
};

}  // namespace quorvane::store::mirror_test
