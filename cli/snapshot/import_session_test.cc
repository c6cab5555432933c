// The import session's batches and epochs, and the stored-edge index that
// relies on them.
#include "cli/snapshot/import_session.h"

#include <gtest/gtest.h>

#include "cli/snapshot/stored_edges.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::snapshot {
namespace {

using quorvane::test::exec_sql;
using quorvane::test::insert_edge;
using quorvane::test::query_one;

class ImportSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store::CausalStore::open(dir_.file("s.db"));
    ASSERT_TRUE(s.ok());
    store_ = std::make_unique<store::CausalStore>(std::move(*s));
  }
  // Fills the open batch so that it commits.
  static void end_batch(ImportSession& session) {
    for (std::size_t i = 0; i < ImportSession::kBatchRecords; ++i) ASSERT_TRUE(session.record_done().ok());
  }

  quorvane::test::TempDir dir_;
  std::unique_ptr<store::CausalStore> store_;
};

TEST_F(ImportSessionTest, EpochMovesOnlyWhenAnotherConnectionWrote) {
  ImportSession session(*store_, /*write=*/true);
  auto c = session.conn();
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE((*c)->exec("INSERT INTO chunks (id, text, created_at) VALUES ('a', 'A', 1)").ok());
  const auto first = session.epoch();
  end_batch(session);
  // Our own commit is no one else's write.
  ASSERT_TRUE(session.conn().ok());
  EXPECT_EQ(session.epoch(), first);
  end_batch(session);
  // The committed row is visible to others between batches.
  EXPECT_EQ(query_one(*store_, "SELECT text FROM chunks WHERE id = 'a'"), "A");
  exec_sql(*store_, "INSERT INTO chunks (id, text, created_at) VALUES ('b', 'B', 1)");
  ASSERT_TRUE(session.conn().ok());
  EXPECT_NE(session.epoch(), first);
  ASSERT_TRUE(session.finish().ok());
}

TEST_F(ImportSessionTest, ErrorsKeepTheBatchAndTheCacheSizeIsRestored) {
  const std::string before = query_one(*store_, "PRAGMA cache_size");
  {
    ImportSession session(*store_, /*write=*/true);
    auto c = session.conn();
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE((*c)->exec("INSERT INTO chunks (id, text, created_at) VALUES ('a', 'A', 1)").ok());
    EXPECT_FALSE((*c)->exec("INSERT INTO chunks (id, text, created_at) VALUES ('a', 'again', 1)").ok());
    session.finish_after_error();
  }
  EXPECT_EQ(query_one(*store_, "SELECT count(*) FROM chunks"), "1");
  EXPECT_EQ(query_one(*store_, "PRAGMA cache_size"), before);
}

TEST_F(ImportSessionTest, StoredEdgeIndexMatchesTextsAndFollowsTheEpoch) {
  insert_edge(*store_, {.from_id = "d1", .from_text = "D", .to_id = "o1", .to_text = "O", .event_time = 5});
  ImportSession session(*store_, /*write=*/true);
  StoredEdgeIndex edges(StoredEdgeIndex::Table::kCausalEdges);
  auto find = [&](std::string_view from, std::string_view to, std::string_view rel, std::int64_t t,
                  std::optional<StoredEdgeIndex::Validity> validity = std::nullopt) {
    auto c = session.conn();
    EXPECT_TRUE(c.ok());
    auto r = edges.find(**c, session.epoch(), from, to, rel, t, validity);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  };
  EXPECT_EQ(find("D", "O", "caused", 5), 1);
  EXPECT_EQ(find("D", "O", "caused", 6), std::nullopt);
  EXPECT_EQ(find("D", "O", "enabled", 5), std::nullopt);
  EXPECT_EQ(find("O", "D", "caused", 5), std::nullopt);
  // Asked for a validity, only a row of that validity matches.
  EXPECT_EQ(find("D", "O", "caused", 5, StoredEdgeIndex::Validity{}), 1);
  EXPECT_EQ(find("D", "O", "caused", 5, StoredEdgeIndex::Validity{9}), std::nullopt);

  // A row this import writes is entered directly.
  auto c = session.conn();
  ASSERT_TRUE((*c)->exec("INSERT INTO causal_edges (from_id, to_id, relation, event_time, discovered_at)"
                         " VALUES ('d1', 'o1', 'caused', 6, 6)")
                  .ok());
  edges.add((*c)->last_insert_rowid(), "D", "O", "caused", 6);
  EXPECT_EQ(find("D", "O", "caused", 6), 2);
  end_batch(session);

  // Rows of other writers are read once the epoch moves; deleted rows never match.
  insert_edge(*store_, {.from_id = "d2", .from_text = "D2", .to_id = "o2", .to_text = "O2", .event_time = 7});
  exec_sql(*store_, "DELETE FROM causal_edges WHERE id = 1");
  EXPECT_EQ(find("D2", "O2", "caused", 7), 3);
  EXPECT_EQ(find("D", "O", "caused", 5), std::nullopt);
  ASSERT_TRUE(session.finish().ok());
}

}  // namespace
}  // namespace quorvane::snapshot
