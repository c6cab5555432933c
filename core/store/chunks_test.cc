#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "core/store/index/chunk_cache.h"
#include "core/store/index/simhash.h"
#include "core/store/store.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

using test::exec_sql;
using test::query_one;
using test::StderrCapture;

constexpr std::string_view kNearLine =
    "chunk reuse: near-duplicate of {} (hamming ≤ 2) — exact text differs, keeping separate node\n";

std::string near_line(std::string_view id) {
  std::string line(kNearLine);
  line.replace(line.find("{}"), 2, id);
  return line;
}

Result<std::string> insert(const CausalStore& store, std::string_view text, std::int64_t created_at = 170,
                           std::string_view hint = "d") {
  QV_ASSIGN(PooledConn c, store.conn());
  return store.insert_chunk(c.get(), text, created_at, hint);
}

// A chunk row written behind the store's back, with a sparse code.
void put_chunk(const CausalStore& store, const std::string& id, const std::string& text, std::int64_t created_at,
               const std::string& code_sql) {
  exec_sql(store, "INSERT INTO chunks (id, text, created_at, sparse_code) VALUES ('" + id + "', '" + text + "', " +
                      std::to_string(created_at) + ", " + code_sql + ")");
}

std::string code_of(std::string_view text) { return "'" + sparse_code(simhash128(text)) + "'"; }

TEST(Chunks, SameTextIsReusedAndIndexedOnce) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  auto first = insert(*store, "switch the cache to Redis");
  ASSERT_TRUE(first.ok()) << first.error().what();
  auto second = insert(*store, "switch the cache to Redis", 999, "o");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(query_one(*store, "SELECT COUNT(*) FROM chunks"), "1");
  EXPECT_EQ(query_one(*store, "SELECT COUNT(*) FROM bm25_index"), "3");  // switch, cache, redis
  EXPECT_EQ(query_one(*store, "SELECT sparse_code FROM chunks"), sparse_code(simhash128("switch the cache to Redis")));
  EXPECT_EQ(query_one(*store, "SELECT created_at FROM chunks"), "170");

  // Older duplicates (concurrent writers, older data): the first created wins.
  put_chunk(*store, "x-new", "deploy on friday", 50, "NULL");
  put_chunk(*store, "x-old", "deploy on friday", 40, "NULL");
  EXPECT_EQ(*insert(*store, "deploy on friday"), "x-old");
  const std::uint64_t seq = test::seeded_chunk_seq();
  auto cased = insert(*store, "Deploy on friday");  // equality is exact: case matters
  EXPECT_EQ(*cased, "d170" + std::to_string(seq));
}

TEST(Chunks, IdsTakeTheHintsFirstCharacterTimeAndAFreshNumber) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  struct Case {
    std::string_view hint;
    std::int64_t created_at;
    std::string prefix;
  };
  const Case cases[] = {{"", 170, "c170"}, {"d17099", 170, "d170"}, {"日本", 3, "日3"}, {"o", -5, "o-5"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::uint64_t before = test::seeded_chunk_seq();
    auto id = insert(*store, "text number " + std::to_string(n++), c.created_at, c.hint);
    ASSERT_TRUE(id.ok()) << id.error().what();
    // The number is drawn inside the call, never taken from the hint.
    EXPECT_EQ(*id, c.prefix + std::to_string(before)) << c.hint;
  }
}

TEST(Chunks, TakenIdsAreSkippedPastTheHighestStoredNumber) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  // A long run of taken ids (an earlier run, a shared sequence, deletions):
  // four blind retries would give up; the write must not.
  const std::uint64_t next = test::seeded_chunk_seq();
  for (std::uint64_t s = next; s < next + 40; ++s) {
    put_chunk(*store, "d500" + std::to_string(s), "old " + std::to_string(s), 500, "NULL");
  }
  auto id = insert(*store, "a fresh decision", 500, "d");
  ASSERT_TRUE(id.ok()) << id.error().what();
  EXPECT_EQ(*id, "d500" + std::to_string(next + 40));
  EXPECT_GT(test::seeded_chunk_seq(), next + 40);

  // Two (time, number) pairs can spell one id: time 17 with 123 and 171 with 23.
  raise_chunk_seq(test::seeded_chunk_seq() + 1000);
  const std::uint64_t seq = test::seeded_chunk_seq();
  put_chunk(*store, "d17" + std::to_string(seq), "spelled alike", 171, "NULL");
  auto other = insert(*store, "another decision", 17, "d");
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, "d17" + std::to_string(seq));
  EXPECT_EQ(other->rfind("d17", 0), 0u);
}

TEST(Chunks, NearDuplicatesAreReportedAndStillStored) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  put_chunk(*store, "old1", "Restart the payment service", 1, code_of("Restart the payment service"));
  put_chunk(*store, "bad-hex", "Restart the payment service.", 1, "'not hex at all'");
  put_chunk(*store, "short", "restart payment", 1, code_of("restart payment service"));  // < 20 characters
  put_chunk(*store, "no-code", "Restart payment service, now", 1, "NULL");

  StderrCapture err;
  auto id = insert(*store, "restart payment service");  // 23 characters, same tokens as old1
  ASSERT_TRUE(id.ok()) << id.error().what();
  EXPECT_NE(*id, "old1");
  EXPECT_EQ(err.text(), near_line("old1"));
  EXPECT_EQ(query_one(*store, "SELECT COUNT(*) FROM chunks"), "5");

  // Texts under 20 characters are not compared at all.
  StderrCapture quiet;
  ASSERT_TRUE(insert(*store, "restart payment!").ok());
  EXPECT_EQ(quiet.text(), "");
}

TEST(Chunks, EveryCloseRowGetsALineInTableOrder) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const SimHash base = simhash128("rotate the signing keys weekly");
  auto hex = [](SimHash c) { return "'" + sparse_code(c) + "'"; };
  put_chunk(*store, "z-first", "some text of twenty chars", 1, hex(base ^ (SimHash{1} << 5)));
  put_chunk(*store, "a-second", "other text of twenty chars", 1, hex(base ^ (SimHash{1} << 70) ^ (SimHash{1} << 127)));
  put_chunk(*store, "far", "third text of twenty chars", 1, hex(base ^ 7));
  std::string upper = sparse_code(base);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  put_chunk(*store, "m-third", "fourth text of twenty chars", 1, "'+" + upper + "'");
  StderrCapture err;
  ASSERT_TRUE(insert(*store, "rotate the signing keys weekly").ok());
  EXPECT_EQ(err.text(), near_line("z-first") + near_line("a-second") + near_line("m-third"));
}

TEST(Chunks, StopWordTextsKeepTheirWholeTextHashAndNoIndexRows) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  auto id = insert(*store, "The ... and the !!");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(query_one(*store, "SELECT sparse_code FROM chunks"), sparse_code(simhash128("the ... and the !!")));
  EXPECT_EQ(query_one(*store, "SELECT COUNT(*) FROM bm25_index"), "0");
}

TEST(Chunks, AnUnreadableCodeFailsLongInsertsOnly) {
  auto store = CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  put_chunk(*store, "blob", "a text of more than twenty characters", 1, "x'00ff'");
  auto failed = insert(*store, "another text of more than twenty characters");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().what().rfind("Invalid column type Blob at index: 1, name: sparse_code", 0), 0u)
      << failed.error().what();
  EXPECT_EQ(query_one(*store, "SELECT COUNT(*) FROM chunks"), "1");  // nothing written
  EXPECT_TRUE(insert(*store, "short text").ok());

  exec_sql(*store, "UPDATE chunks SET sparse_code = 'ff' WHERE id = 'blob'");
  EXPECT_TRUE(insert(*store, "another text of more than twenty characters").ok());
}

// The mirror behind the lookups must answer as a table scan would, whoever
// wrote the rows.
// The first decision a handle records reads the whole chunks table into its
// mirror; it does so before it asks for the write lock, so that a writer
// holding the lock meanwhile does not wait for that load (nor the load for it).
TEST(Chunks, TheFirstRecordingLoadsTheMirrorBeforeTheWriteLock) {
  test::TempDir dir;
  const std::string path = dir.file("m.db");
  auto writer = CausalStore::open(path);
  ASSERT_TRUE(writer.ok());
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(insert(*writer, "earlier chunk number " + std::to_string(i)).ok());
  auto store = CausalStore::open(path);
  ASSERT_TRUE(store.ok());
  ASSERT_EQ(store->chunk_cache().size(), 0u);

  auto holder = store->pool()->open_connection();
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").ok());
  std::thread recording([&] {
    auto r = store->record_decision_full({.decision = "use the new cache", .outcome = "reads got faster"});
    EXPECT_TRUE(r.ok()) << r.error().what();
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (store->chunk_cache().size() < 200 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(store->chunk_cache().size(), 200u) << "the mirror waited for the write lock";
  ASSERT_TRUE(holder->exec("COMMIT").ok());
  recording.join();
  EXPECT_EQ(query_one(*store, "SELECT COUNT(*) FROM causal_edges"), "1");
}

TEST(Chunks, LookupsFollowRowsWrittenElsewhere) {
  test::TempDir dir;
  const std::string path = dir.file("m.db");
  auto store = CausalStore::open(path);
  auto other = CausalStore::open(path);  // another handle: its own pool and mirror
  ASSERT_TRUE(store.ok() && other.ok());
  const std::string text = "migrate the billing database";
  ASSERT_TRUE(insert(*store, "warm up the mirror first").ok());

  // Written by another handle after the mirror was loaded.
  auto theirs = insert(*other, text);
  ASSERT_TRUE(theirs.ok());
  EXPECT_EQ(*insert(*store, text), *theirs);
  {
    StderrCapture err;
    ASSERT_TRUE(insert(*store, "Migrate the billing database!").ok());
    EXPECT_EQ(err.text(), near_line(*theirs));
  }

  // Deleted elsewhere: no longer reused, no longer reported.
  exec_sql(*other, "DELETE FROM bm25_index; DELETE FROM chunks");
  {
    StderrCapture err;
    auto fresh = insert(*store, text);
    ASSERT_TRUE(fresh.ok());
    EXPECT_NE(*fresh, *theirs);
    EXPECT_EQ(err.text(), "");
  }

  // Rolled back: the row never existed, even though the mirror saw it.
  {
    auto c = store->conn();
    ASSERT_TRUE(c->get().exec("BEGIN").ok());
    ASSERT_TRUE(store->insert_chunk(c->get(), "a rolled back chunk text", 1, "d").ok());
    ASSERT_TRUE(c->get().exec("ROLLBACK").ok());
  }
  {
    StderrCapture err;
    auto again = insert(*store, "A rolled back chunk text!");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(err.text(), "");
  }

  // A raw SQL insert on the store's own connection is seen too.
  put_chunk(*store, "raw", "raw chunk written by hand", 1, code_of("raw chunk written by hand"));
  std::string mine;
  {
    StderrCapture err;
    auto id = insert(*store, "Raw chunk written by hand.");
    ASSERT_TRUE(id.ok());
    mine = *id;
    EXPECT_EQ(err.text(), near_line("raw"));
  }
  // A reported row whose code was rewritten in place is not reported.
  exec_sql(*other, "UPDATE chunks SET sparse_code = '0' WHERE id = 'raw'");
  {
    StderrCapture err;
    ASSERT_TRUE(insert(*store, "RAW chunk written by hand").ok());
    EXPECT_EQ(err.text(), near_line(mine));
  }
}

// A text rewritten in place by another handle is found under its new text at
// once (and no longer under the old one).
TEST(Chunks, ATextRewrittenElsewhereIsFoundUnderItsNewText) {
  test::TempDir dir;
  const std::string path = dir.file("r.db");
  auto store = CausalStore::open(path);
  auto other = CausalStore::open(path);
  ASSERT_TRUE(store.ok() && other.ok());
  auto old_id = insert(*store, "deploy the canary build");
  ASSERT_TRUE(old_id.ok());
  ASSERT_EQ(*insert(*store, "deploy the canary build"), *old_id);  // the mirror holds it now
  const auto reloads = store->chunk_cache().reloads();
  exec_sql(*other, "UPDATE chunks SET text = 'roll back the canary build' WHERE id = '" + *old_id + "'");
  EXPECT_EQ(*insert(*store, "roll back the canary build"), *old_id);
  EXPECT_NE(*insert(*store, "deploy the canary build"), *old_id);
  EXPECT_GT(store->chunk_cache().reloads(), reloads);
  // A q value update is no rewrite: the mirror stays.
  const auto after = store->chunk_cache().reloads();
  exec_sql(*other, "UPDATE chunks SET q_value = 0.9");
  EXPECT_EQ(*insert(*store, "roll back the canary build"), *old_id);
  EXPECT_EQ(store->chunk_cache().reloads(), after);
}

}  // namespace
}  // namespace quorvane::store
