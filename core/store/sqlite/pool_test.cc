#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/store/chunk_ids.h"
#include "core/store/store.h"
#include "core/util/clock.h"
#include "tests/support/fixed_now.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

using test::EdgeSpec;
using test::TempDir;

std::string pragma(Connection& c, const char* name) {
  auto st = c.prepare(std::string("PRAGMA ") + name);
  EXPECT_TRUE(st.ok());
  auto row = st->step();
  EXPECT_TRUE(row.ok() && *row);
  return std::string(st->text_view(0));
}

TEST(Pool, NewFileIsCreatedMigratedAndLeavesOneIdleConnection) {
  TempDir dir;
  auto store = CausalStore::open(dir.file("new.db"));
  ASSERT_TRUE(store.ok()) << store.error().what();
  // The connection used while opening goes back to the pool, so one sits idle.
  EXPECT_EQ(store->pool()->idle_count(), 1u);
  // Read through the file path rather than the store, so it checks what the file holds.
  EXPECT_EQ(test::query_text(dir.file("new.db"), "PRAGMA user_version"), "19");
}

TEST(Pool, EveryFileConnectionGetsItsSettings) {
  TempDir dir;
  auto store = CausalStore::open(dir.file("a.db"));
  ASSERT_TRUE(store.ok());
  auto a = store->conn();
  auto b = store->conn();  // overlapping: a second, freshly opened connection
  ASSERT_TRUE(a.ok() && b.ok());
  // Both the reused connection and the newly opened one are checked, so the settings must be
  // applied on every open, not once per store.
  for (Connection* c : {&a->get(), &b->get()}) {
    EXPECT_EQ(pragma(*c, "journal_mode"), "wal");
    EXPECT_EQ(pragma(*c, "synchronous"), "1");  // NORMAL
    EXPECT_EQ(pragma(*c, "busy_timeout"), "5000");
    EXPECT_EQ(pragma(*c, "foreign_keys"), "1");
  }
}

TEST(Pool, ReusesTheMostRecentlyReturnedConnection) {
  TempDir dir;
  auto store = CausalStore::open(dir.file("a.db"));
  ASSERT_TRUE(store.ok());
  sqlite3* first;
  sqlite3* second;
  {
    auto a = store->conn();
    auto b = store->conn();
    // raw() identifies the underlying sqlite3 handle, so equal pointers below mean the same
    // connection was handed out again.
    first = a->get().raw();
    second = b->get().raw();
    EXPECT_NE(first, second);
  }  // b goes back first, then a: a is on top
  EXPECT_EQ(store->pool()->idle_count(), 2u);
  auto c = store->conn();
  // The idle list acts as a stack: a, returned last, is the first one reused.
  EXPECT_EQ(c->get().raw(), first);
}

TEST(Pool, IdleConnectionsAreCappedAt32ForFilesAnd4InMemory) {
  TempDir dir;
  auto file = CausalStore::open(dir.file("a.db"));
  auto mem = CausalStore::open_in_memory();
  ASSERT_TRUE(file.ok() && mem.ok());
  for (auto* store : {&*file, &*mem}) {
    std::vector<PooledConn> held;
    // 33 overlapping checkouts force 33 distinct connections, one more than the larger cap, so
    // returning them overflows both caps.
    for (int i = 0; i < 33; ++i) held.push_back(*store->conn());
    // Destroying the handles returns every connection; only 32 (file) or 4 (in-memory) remain idle
    // afterwards.
    held.clear();
    EXPECT_EQ(store->pool()->idle_count(), store->in_memory() ? 4u : 32u);
  }
}

TEST(Pool, LeakedTransactionIsRolledBackOnReturn) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  {
    auto c = store->conn();
    // BEGIN without COMMIT leaves the connection inside a transaction when the handle is dropped.
    ASSERT_TRUE(c->get().exec("BEGIN; INSERT INTO chunks (id, text, created_at) VALUES ('x', 'y', 1);").ok());
    EXPECT_TRUE(c->get().in_transaction());
  }
  auto c = store->conn();
  EXPECT_FALSE(c->get().in_transaction());
  // The row is gone, so the open transaction was rolled back on return, not committed.
  EXPECT_EQ(*c->get().query_int64("SELECT COUNT(*) FROM chunks"), 0);
}

TEST(Pool, AccessBumpsCountOncePerCheckoutAtCheckoutTime) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const auto e1 = test::insert_edge(*store, {.from_id = "d1", .from_text = "a", .to_id = "o1", .to_text = "b"});
  const auto e2 = test::insert_edge(*store, {.from_id = "d2", .from_text = "c", .to_id = "o2", .to_text = "d"});
  const std::int64_t ids[] = {e1, e1, e1, 9999};  // three hits of one edge, one deleted/missing id
  // Only recorded here; nothing reaches the table until a connection is checked out.
  store->record_access(ids);
  store->record_access({});  // nothing to add; the recorded ids stay
  {
    // Pins the clock so last_accessed_at can be compared with an exact value.
    test::FixedNow now(1'700'000'123);
    // The checkout itself applies the pending bumps; the handle is dropped unused.
    auto c = store->conn();
  }
  // e1 appears three times yet rises by one, and the missing id 9999 does not fail the batch.
  EXPECT_EQ(test::query_one(*store, "SELECT access_count FROM causal_edges WHERE id = " + std::to_string(e1)), "1");
  EXPECT_EQ(test::query_one(*store, "SELECT last_accessed_at FROM causal_edges WHERE id = " + std::to_string(e1)),
            "1700000123");
  EXPECT_EQ(test::query_one(*store, "SELECT access_count FROM causal_edges WHERE id = " + std::to_string(e2)), "0");
  // The set was emptied: another checkout bumps nothing.
  store->record_access({});
  { auto c = store->conn(); }
  EXPECT_EQ(test::query_one(*store, "SELECT access_count FROM causal_edges WHERE id = " + std::to_string(e1)), "1");
}

TEST(Pool, FailedBumpDropsTheWholeBatchAndTheCheckoutStillWorks) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const auto e1 = test::insert_edge(*store, {.from_id = "d1", .from_text = "a", .to_id = "o1", .to_text = "b"});
  const auto e2 = test::insert_edge(*store, {.from_id = "d2", .from_text = "c", .to_id = "o2", .to_text = "d"});
  // The trigger aborts any UPDATE of e2, so applying the batch {e1, e2} fails partway.
  test::exec_sql(*store, "CREATE TRIGGER refuse BEFORE UPDATE ON causal_edges WHEN NEW.id = " +
                                std::to_string(e2) + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::int64_t ids[] = {e1, e2};
  store->record_access(ids);
  {
    auto c = store->conn();
    ASSERT_TRUE(c.ok());
    // The checkout still succeeds and hands out a connection with no transaction left open.
    EXPECT_FALSE(c->get().in_transaction());
    // A sum of 0 means e1's bump was undone together with e2's failed one: the batch lands whole
    // or not at all.
    EXPECT_EQ(*c->get().query_int64("SELECT SUM(access_count) FROM causal_edges"), 0);
  }
  // With the trigger gone, a retry would now succeed, so the unchanged sum below shows the failed
  // batch was dropped.
  test::exec_sql(*store, "DROP TRIGGER refuse");
  { auto again = store->conn(); }
  EXPECT_EQ(test::query_one(*store, "SELECT SUM(access_count) FROM causal_edges"), "0");  // not retried
}

TEST(Pool, FileOpenSeedsTheChunkSequenceAboveStructuredIds) {
  TempDir dir;
  const std::string path = dir.file("seq.db");
  {
    auto store = CausalStore::open(path);
    ASSERT_TRUE(store.ok());
    std::string sql = "INSERT INTO chunks (id, text, created_at) VALUES ('plain', 'p', 1)";
    for (int i = 0; i < 41; ++i) {
      // Cycles three prefixes: i=0 gives d10, i=1 gives o11, i=2 gives distill:1:2, up to i=40
      // giving o140; with 'plain' that is 42 rows.
      sql += i % 3 == 0 ? ", ('d1" : i % 3 == 1 ? ", ('o1" : ", ('distill:1:";
      sql += std::to_string(i) + "', 't', 1)";
    }
    test::exec_sql(*store, sql);
  }
  // The count runs beside the open; a chunk numbered at once waits for it.
  auto store = CausalStore::open(path);
  ASSERT_TRUE(store.ok());
  auto conn = store->conn();
  ASSERT_TRUE(conn.ok());
  auto id = insert_numbered_chunk(conn->get(), "x", "after the open", 1, std::nullopt);
  ASSERT_TRUE(id.ok()) << id.error().what();
  // The id is a one-letter prefix and a number; it must be at least 42, the count of rows already
  // in chunks.
  EXPECT_GE(std::stoull(id->substr(1)), 42u);
  EXPECT_GE(test::seeded_chunk_seq(), 42u);
}

TEST(Pool, InMemoryStoreSharesOneDatabaseAcrossOverlappingCheckouts) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const auto seq_before = test::seeded_chunk_seq();
  auto a = store->conn();
  auto b = store->conn();
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(a->get().exec("INSERT INTO chunks (id, text, created_at) VALUES ('x', 'shared', 1)").ok());
  // a and b are distinct connections, yet b sees a's row and the schema: the store's connections
  // share one database.
  EXPECT_EQ(*b->get().query_int64("SELECT COUNT(*) FROM chunks"), 1);  // schema and data visible
  // WAL needs a file, so the in-memory database reports another journal mode; foreign keys are
  // still on.
  EXPECT_NE(pragma(b->get(), "journal_mode"), "wal");
  EXPECT_EQ(pragma(b->get(), "foreign_keys"), "1");
  // An in-memory open leaves the sequence seeded by file opens as it was.
  EXPECT_EQ(test::seeded_chunk_seq(), seq_before);
  // Two in-memory stores are separate databases.
  auto other = CausalStore::open_in_memory();
  auto o = other->conn();
  // The new store's chunks table is empty although the first store's holds a row.
  EXPECT_EQ(*o->get().query_int64("SELECT COUNT(*) FROM chunks"), 0);
}

// Writes from many threads at once: each returns its own outcome, a failing
// write (here every seventh, which breaks a NOT NULL) leaves no row of its
// own and takes none of the others' with it, and every other row lands.
TEST(Pool, BatchedWritesKeepEachWritesOutcome) {
  TempDir dir;
  auto store = CausalStore::open(dir.file("batched.db"));
  ASSERT_TRUE(store.ok());
  test::exec_sql(*store, "CREATE TABLE rows (thread INTEGER NOT NULL, n INTEGER NOT NULL)");
  constexpr int kThreads = 8;
  constexpr int kWrites = 60;
  std::atomic<int> wrong_outcomes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kWrites; ++n) {
        // About one write in seven is meant to fail, by global index t*60+n: thread 0 write 0 (0),
        // thread 1 write 3 (63).
        const bool fails = (t * kWrites + n) % 7 == 0;
        // Writes from concurrent callers may share one connection and batch, yet each call must
        // return the status of its own write.
        const Status s = store->pool()->batched_writes().run(
            [&] { return store->pool()->open_connection(); },
            [&](Connection& c) -> Status {
              // Two rows, the second of which fails for the writes meant to.
              QV_TRY(c.exec(fmt::format("INSERT INTO rows VALUES ({}, {})", t, n)));
              return c.exec(fails ? "INSERT INTO rows VALUES (NULL, 0)" : fmt::format("INSERT INTO rows VALUES ({}, {})", t, n));
            });
        // Counts a meant-to-fail write that succeeded and a good write that reported failure.
        if (s.ok() == fails) ++wrong_outcomes;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong_outcomes.load(), 0);
  int expected = 0;
  // 480 writes, 69 of them with an index divisible by 7 (0 to 476), give (480 - 69) * 2 = 822
  // rows.
  for (int i = 0; i < kThreads * kWrites; ++i) expected += i % 7 == 0 ? 0 : 2;
  EXPECT_EQ(test::query_text(dir.file("batched.db"), "SELECT COUNT(*) FROM rows"), std::to_string(expected));
  // No row of a failed write remains, so its successful first insert was undone with it.
  EXPECT_EQ(test::query_text(dir.file("batched.db"), "SELECT COUNT(*) FROM rows WHERE (thread * 60 + n) % 7 = 0"), "0");
}

// When the leader cannot get a connection, every write of its batch gets
// that error, and the next batch works.
TEST(Pool, BatchedWritesReportAFailedCheckout) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  bool ran = false;
  // The opener fails, so the write callback never runs and the opener's error is returned
  // unchanged.
  const Status failed = store->pool()->batched_writes().run(
      []() -> Result<Connection> { return Error("no connection"); },
      [&](Connection&) -> Status {
        ran = true;
        return {};
      });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().what(), "no connection");
  EXPECT_FALSE(ran);
  // A later batch with a working opener succeeds, so the failed checkout left the batcher usable.
  EXPECT_TRUE(store->pool()->batched_writes().run([&] { return store->pool()->open_connection(); }, [](Connection& c) {
                     return c.exec("CREATE TABLE t (x)");
                   }).ok());
}

}  // namespace
}  // namespace quorvane::store
