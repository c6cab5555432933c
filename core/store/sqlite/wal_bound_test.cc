#include "core/store/sqlite/wal_bound.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/store/sqlite/pool.h"
#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

std::int64_t wal_bytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// Readers whose snapshots always overlap keep a passive checkpoint from ever
// restarting the log; the bound still holds it near its limit. Each reader
// holds its snapshot for a few milliseconds, as a recall's reads do: less
// than half the restarter's wait, which covers the readers that hold the
// last frames back and then those that started meanwhile.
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
  auto reader = [&](int offset_us) {
    std::this_thread::sleep_for(std::chrono::microseconds(offset_us));
    auto c = store->pool()->open_connection();
    if (!c.ok()) return;
    while (!stop.load()) {
      if (!c->exec("BEGIN").ok()) continue;
      (void)c->query_int64("SELECT COUNT(*) FROM chunks");
      std::this_thread::sleep_for(std::chrono::microseconds(3000));
      (void)c->exec("COMMIT");
    }
  };
  std::thread r1(reader, 0), r2(reader, 1500);
  std::int64_t max_wal = 0;
  {
    auto c = store->conn();
    ASSERT_TRUE(c.ok());
    auto st = c->get().prepare("INSERT INTO bulk VALUES (zeroblob(65536))");
    ASSERT_TRUE(st.ok());
    // 40 MiB at 64 MiB a second, faster than any agent writes: the
    // restarter copies the log on a thread of its own and never holds the
    // writer back, so a writer that outran the copy itself would outrun the
    // bound.
    for (int i = 0; i < 640; ++i) {
      ASSERT_TRUE(st->run().ok());
      st->reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      max_wal = std::max(max_wal, wal_bytes(path + "-wal"));
    }
  }
  stop.store(true);
  r1.join();
  r2.join();
  EXPECT_LT(max_wal, 2 * kJournalSizeLimit) << "largest log seen: " << max_wal;
}

// Without readers, a stream of small commits faster than the restarter's
// copies (and syncs) is slowed at the RESTART bound until the log starts
// again: it never grows far past it. Commits made as they are or as the
// short writes under the pool's write gate make them.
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
      GatedWrite gate(*store->pool());
      ASSERT_TRUE(st->run().ok());
    } else {
      ASSERT_TRUE(st->run().ok());
    }
    st->reset();
    max_wal = std::max(max_wal, wal_bytes(path + "-wal"));
  }
  EXPECT_LT(max_wal, std::int64_t{kRestartFrames} * 4096 * 9 / 8) << "largest log seen: " << max_wal;
  EXPECT_EQ(c->get().query_int64("SELECT COUNT(*) FROM bulk").value(), kCommits);
}

INSTANTIATE_TEST_SUITE_P(PlainOrUnderTheGate, WalBoundStream, testing::Bool());

using Clock = std::chrono::steady_clock;

void send(int fd, char c) { ASSERT_EQ(write(fd, &c, 1), 1); }

// Waits up to `ms` for one byte on `fd`: whether it came.
bool receive(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  return poll(&p, 1, ms) == 1 && read(fd, &c, 1) == 1;
}

// Child: a plain connection of another process that opens a read
// transaction, says so on `said`, holds it until a byte comes on `told`,
// then ends it.
[[noreturn]] void hold_snapshot(const std::string& path, int told, int said) {
  alarm(60);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) _exit(2);
  if (sqlite3_exec(db, "BEGIN; SELECT COUNT(*) FROM agent_facts", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(3);
  if (write(said, "h", 1) != 1) _exit(4);
  if (!receive(told, 60'000)) _exit(5);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  _exit(0);
}

// Child: another agent recording facts through its own store until a byte
// comes on `told`; then reports "written failed locked" on `said`.
[[noreturn]] void write_facts(const std::string& path, int told, int said) {
  alarm(60);
  auto store = CausalStore::open(path);
  if (!store.ok()) _exit(2);
  int written = 0, failed = 0, locked = 0;
  for (int i = 0;; ++i) {
    pollfd p{told, POLLIN, 0};
    if (poll(&p, 1, 0) == 1) break;
    auto id = store->upsert_fact("other-agent", "fact " + std::to_string(i), "agent", "agent", 0.5);
    if (id.ok()) {
      ++written;
    } else {
      ++failed;
      if (id.error().what().find("locked") != std::string::npos) ++locked;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const std::string line = std::to_string(written) + " " + std::to_string(failed) + " " + std::to_string(locked);
  if (write(said, line.data(), line.size()) < 0) _exit(3);
  _exit(0);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// A reader of another process holds one snapshot for seconds while this
// process and another one record facts. The log cannot be copied past that
// snapshot or restarted meanwhile, so it grows; but no writer waits for the
// reader: the restarter holds the write lock at most once for it (and for a
// few milliseconds), the other process never times out on the busy timeout,
// and once the reader lets go the log is restarted and its file truncated.
TEST(WalBound, WritersCarryOnBesideAReaderHoldingASnapshot) {
  constexpr int kHoldMs = 3000;
  test::TempDir dir;
  const std::string path = dir.file("held.db");
  const std::string wal = path + "-wal";
  ASSERT_TRUE(CausalStore::open(path).ok());

  int to_reader[2], from_reader[2], to_writer[2], from_writer[2];
  ASSERT_EQ(pipe(to_reader), 0);
  ASSERT_EQ(pipe(from_reader), 0);
  ASSERT_EQ(pipe(to_writer), 0);
  ASSERT_EQ(pipe(from_writer), 0);
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) hold_snapshot(path, to_reader[0], from_reader[1]);
  ASSERT_TRUE(receive(from_reader[0], 10'000)) << "the reader did not start";
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) write_facts(path, to_writer[0], from_writer[1]);

  auto store = CausalStore::open(path);
  ASSERT_TRUE(store.ok()) << store.error().what();
  LogRestarter& restarter = *store->pool()->log_restarter();
  std::vector<double> held_ms, after_ms;
  std::int64_t largest_held = 0;
  int failed = 0, n = 0;
  auto write_one = [&](std::vector<double>& latencies) {
    const auto start = Clock::now();
    if (!store->upsert_fact("agent", "fact " + std::to_string(n++), "agent", "agent", 0.5).ok()) ++failed;
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  };
  for (const auto end = Clock::now() + std::chrono::milliseconds(kHoldMs); Clock::now() < end;) {
    write_one(held_ms);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    largest_held = std::max(largest_held, wal_bytes(wal));
  }
  const LogRestarter::Counts while_held = restarter.counts();
  send(to_reader[1], 'r');
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;

  // Once the reader let go: writes go on until the file was truncated, and
  // then for another half second, in which it stays within the bound.
  std::int64_t largest_after = 0;
  bool truncated = false;
  for (const auto give_up = Clock::now() + std::chrono::seconds(30); !truncated && Clock::now() < give_up;) {
    write_one(after_ms);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    truncated = wal_bytes(wal) <= kJournalSizeLimit;
  }
  for (const auto end = Clock::now() + std::chrono::milliseconds(1000); Clock::now() < end;) {
    write_one(after_ms);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    largest_after = std::max(largest_after, wal_bytes(wal));
  }
  send(to_writer[1], 's');
  char line[128] = {};
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  const ssize_t got = read(from_writer[0], line, sizeof line - 1);
  int other_written = 0, other_failed = -1, other_locked = -1;
  ASSERT_GT(got, 0);
  ASSERT_EQ(std::sscanf(line, "%d %d %d", &other_written, &other_failed, &other_locked), 3) << line;
  for (int fd : {to_reader[0], to_reader[1], from_reader[0], from_reader[1], to_writer[0], to_writer[1],
                 from_writer[0], from_writer[1]}) {
    close(fd);
  }

  std::printf(
      "while held (%d ms): %zu commits here, write p50 %.2f ms, p99 %.2f ms, max %.2f ms; log up to %.1f MiB; "
      "restarter: %llu passes, %llu held the write lock\n"
      "after: %zu commits, p50 %.2f ms, p99 %.2f ms, max %.2f ms; log file then at most %.1f MiB; "
      "restarts here %llu\nother process: %d written, %d failed\n",
      kHoldMs, held_ms.size(), percentile(held_ms, 0.5), percentile(held_ms, 0.99), percentile(held_ms, 1.0),
      static_cast<double>(largest_held) / (1 << 20), static_cast<unsigned long long>(while_held.passes),
      static_cast<unsigned long long>(while_held.locked), after_ms.size(), percentile(after_ms, 0.5),
      percentile(after_ms, 0.99), percentile(after_ms, 1.0), static_cast<double>(largest_after) / (1 << 20),
      static_cast<unsigned long long>(restarter.counts().restarts), other_written, other_failed);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(other_failed, 0);
  EXPECT_EQ(other_locked, 0);
  EXPECT_GT(other_written, 0);
  // The reader kept the log from being restarted, and the restarter waited
  // for it (holding the write lock) once at most.
  EXPECT_GT(largest_held, kJournalSizeLimit);
  EXPECT_LE(while_held.locked, 1u);
  // Restarted (by this process's restarter or the other's) and truncated.
  EXPECT_TRUE(truncated);
  EXPECT_LT(largest_after, 2 * kJournalSizeLimit);
}

}  // namespace
}  // namespace quorvane::store
