#include "core/store/index/vector_mirror.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/store/store.h"
#include "core/store/index/vector_mirror_test_util.h"

namespace quorvane::store {
namespace {

using namespace mirror_test;

TEST_F(VectorMirrorTest, ScansEqualTheSqliteScansOnRandomStores) {
  std::mt19937 rng(99);
  for (std::size_t dim : {1u, 5u, 8u, 13u, 64u}) {
    SetUp();
    add_rows(rng, 1, 40, dim);
    // A damaged vector, a damaged fact row, an edge whose chunk is gone.
    exec(*store_, "UPDATE edge_embeddings SET vector = 'text' WHERE edge_id = 3");
    exec(*store_, "UPDATE agent_facts SET confidence = 'high' WHERE id = 4");
    exec(*store_, "PRAGMA foreign_keys = OFF; DELETE FROM chunks WHERE id = 'b5'; PRAGMA foreign_keys = ON");
    std::normal_distribution<float> g;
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
TEST_F(VectorMirrorTest, FollowsChangesFromAnotherHandle) {
  std::mt19937 rng(11);
  const std::size_t dim = 8;
  add_rows(rng, 1, 30, dim);
  auto other = CausalStore::open(path_);
  ASSERT_TRUE(other.ok());
  std::normal_distribution<float> g;
  std::vector<float> query(dim);
  for (float& f : query) f = g(rng);
  expect_scans_match(query);

  const std::vector<float> same_as_query = query;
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
  ASSERT_TRUE(dest->exec("PRAGMA busy_timeout=5000").ok());
  sqlite3_backup* backup = sqlite3_backup_init(dest->raw(), "main", src->raw(), "main");
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  expect_scans_match(query);
}

TEST_F(VectorMirrorTest, AppendsAndUnwatchedWritesCostNoReload) {
  std::mt19937 rng(8);
  add_rows(rng, 1, 20, 4);
  const std::vector<float> query = {1.0f, -2.0f, 3.0f, 0.5f};
  expect_scans_match(query);
  VectorMirror& mirror = store_->vector_mirror();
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
  EXPECT_EQ(mirror.reloads(), loaded);
  // A retired fact reloads the facts alone.
  exec(*other, "UPDATE agent_facts SET valid_to = 3 WHERE id = (SELECT max(fact_id) FROM agent_facts_embeddings)");
  expect_scans_match(query);
  EXPECT_EQ(mirror.reloads(), loaded + 1);
}

}  // namespace
}  // namespace quorvane::store
