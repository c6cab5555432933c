#include "core/store/wal_bound.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/store/pool.h"
#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

std::int64_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// Readers whose snapshots always overlap keep a passive checkpoint from ever
// restarting the log; the bound still holds it near its limit.
TEST(WalBound, LogStaysBoundedUnderOverlappingReaders) {
  test::TempDir dir;
  const std::string path = dir.file("wal.db");
  auto store = CausalStore::open(path);
  ASSERT_TRUE(store.ok()) << store.error().what();
  {
    auto c = store->conn();
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->get().exec("CREATE TABLE IF NOT EXISTS bulk (b BLOB)").ok());
  }
  std::atomic<bool> stop{false};
  auto reader = [&](int offset_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(offset_ms));
    auto c = store->pool()->open_connection();
    if (!c.ok()) return;
    while (!stop.load()) {
      if (!c->exec("BEGIN").ok()) continue;
      (void)c->query_int64("SELECT COUNT(*) FROM chunks");
      std::this_thread::sleep_for(std::chrono::milliseconds(6));
      (void)c->exec("COMMIT");
    }
  };
  std::thread r1(reader, 0), r2(reader, 3);
  std::int64_t max_wal = 0;
  {
    auto c = store->conn();
    ASSERT_TRUE(c.ok());
    auto st = c->get().prepare("INSERT INTO bulk VALUES (zeroblob(65536))");
    ASSERT_TRUE(st.ok());
    for (int i = 0; i < 640; ++i) {  // 40 MiB
      ASSERT_TRUE(st->run().ok());
      st->reset();
      max_wal = std::max(max_wal, file_size(path + "-wal"));
    }
  }
  stop.store(true);
  r1.join();
  r2.join();
  EXPECT_LT(max_wal, 2 * kJournalSizeLimit) << "largest log seen: " << max_wal;
}

// Without readers, the passive checkpoints (in the background, with the
// commits' own copy of the last short tail) let the log start again from its
// beginning long before the RESTART bound.
// Small commits one after another, made as they are or as the short writes
// under the pool's write gate make them (their passive checkpoints put off
// until the gate is released): the log still restarts well before the
// RESTART bound.
class WalBoundStream : public testing::TestWithParam<bool> {};

TEST_P(WalBoundStream, LogRestartsUnderAStreamOfSmallCommits) {
  test::TempDir dir;
  const std::string path = dir.file("stream.db");
  auto store = CausalStore::open(path);
  ASSERT_TRUE(store.ok()) << store.error().what();
  auto c = store->conn();
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c->get().exec("CREATE TABLE IF NOT EXISTS bulk (b BLOB)").ok());
  auto st = c->get().prepare("INSERT INTO bulk VALUES (zeroblob(3000))");
  ASSERT_TRUE(st.ok());
  std::int64_t max_wal = 0;
  constexpr int kCommits = 6000;  // about twice the frames of the RESTART bound
  for (int i = 0; i < kCommits; ++i) {
    if (GetParam()) {
      GatedWrite gate(*store->pool(), c->get());
      ASSERT_TRUE(st->run().ok());
    } else {
      ASSERT_TRUE(st->run().ok());
    }
    st->reset();
    max_wal = std::max(max_wal, file_size(path + "-wal"));
  }
  EXPECT_LT(max_wal, std::int64_t{kRestartFrames} * 4096 * 7 / 8) << "largest log seen: " << max_wal;
  EXPECT_EQ(c->get().query_int64("SELECT COUNT(*) FROM bulk").value(), kCommits);
}

INSTANTIATE_TEST_SUITE_P(InCommitOrAfterTheGate, WalBoundStream, testing::Bool());

}  // namespace
}  // namespace quorvane::store
