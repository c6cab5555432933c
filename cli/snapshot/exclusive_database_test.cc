/*
 * Tests backing up a live store whose last write is still in the log. Also tests
 * ExclusiveDatabase: refusal while another connection is open, blocked writers during the hold,
 * backup and replacement that keep the file's permissions, and the byte-copy path for a file that
 * is not a database. store_with_logged_write leaves its row only in the -wal file, so each check
 * shows whether log content survives.
 */
#include "cli/snapshot/exclusive_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cli/snapshot/backup.h"
#include "cli/snapshot/snapshot_test_util.h"
#include "core/store/store.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::snapshot {
namespace {

namespace fs = std::filesystem;
using quorvane::test::exec_sql;
using quorvane::test::query_text;
using quorvane::test::TempDir;

// A store whose last write stays in the write-ahead log while the store is open.
store::CausalStore store_with_logged_write(const std::string& path) {
  // wal_autocheckpoint=0 keeps SQLite from folding the log into the main file, so the inserted row
  // exists only in -wal while the store stays open.
  auto s = store::CausalStore::open(path);
  EXPECT_TRUE(s.ok());
  exec_sql(*s, "PRAGMA wal_autocheckpoint=0;"
               "INSERT INTO chunks (id, text, created_at) VALUES ('w1', 'written into the log', 1)");
  EXPECT_GT(fs::file_size(path + "-wal"), 0u);
  return std::move(*s);
}

// The backup must hold the row still in the live log, and the live store must stay usable
// afterwards.
TEST(BackupTest, CopyIncludesFramesStillInTheLog) {
  TempDir tmp;
  const std::string db = tmp.file("live.db");
  store::CausalStore s = store_with_logged_write(db);
  const std::string backup = tmp.file("qv/backups/pre-pull-1.db");
  const Status st = backup_database(s, db, backup);
  ASSERT_TRUE(st.ok()) << st.error().chain();
  EXPECT_EQ(query_text(backup, "SELECT text FROM chunks WHERE id = 'w1'"), "written into the log");
  // The live database is untouched and still usable.
  EXPECT_EQ(quorvane::test::query_one(s, "SELECT count(*) FROM chunks WHERE id = 'w1'"), "1");
}

// Acquiring fails while another store is open. Afterwards both that store and, once it is closed,
// a fresh connection still read the logged row, so the refused attempt lost nothing.
TEST(ExclusiveDatabaseTest, RefusedWhileAnotherConnectionIsOpen) {
  TempDir tmp;
  const std::string db = tmp.file("busy.db");
  std::optional<store::CausalStore> other = store_with_logged_write(db);
  auto held = ExclusiveDatabase::acquire(db);
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().what(), "database " + db + " is in use by another process; close it and try again");
  // Nothing is lost: the other connection and a fresh one still see the row.
  EXPECT_EQ(quorvane::test::query_one(*other, "SELECT text FROM chunks WHERE id = 'w1'"), "written into the log");
  other.reset();
  EXPECT_EQ(query_text(db, "SELECT text FROM chunks WHERE id = 'w1'"), "written into the log");
}

TEST(ExclusiveDatabaseTest, BacksUpAndReplacesTheFile) {
  TempDir tmp;
  const std::string db = tmp.file("memory.db");
  // The returned store is a temporary, so it closes here and the log is folded into the file.
  store_with_logged_write(db);  // closed again: the log is folded in
  // 0600 is set here so the checks below show that the backup and the replacement carry the
  // database's mode.
  fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);
  auto held = ExclusiveDatabase::acquire(db);
  ASSERT_TRUE(held.ok()) << held.error().chain();

  // While the hold lasts no other connection can commit a write.
  {
    // Opening the file for writing succeeds; only the commit fails, with "database is locked",
    // while the hold's read transaction lasts.
    auto writer = store::Connection::open(db, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(writer.ok());
    const Status write = writer->exec("INSERT INTO chunks (id, text, created_at) VALUES ('w2', 'late', 2)");
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error().what(), "database is locked");
  }

  const std::string backup = tmp.file("backups/pre-checkout-5.db");
  fs::create_directories(tmp.file("backups"));
  ASSERT_TRUE(held->backup_to(backup).ok());
  EXPECT_EQ(query_text(backup, "SELECT text FROM chunks WHERE id = 'w1'"), "written into the log");
  EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const std::string fresh = tmp.file(".memory.db.checkout-1");
  quorvane::test::make_db_from_sql(fresh, "CREATE TABLE t (x); INSERT INTO t VALUES ('new file');");
  // A leftover log is planted; after the replacement it must be gone, and the new table must read
  // back without any old log replayed onto it.
  quorvane::test::write_file(db + "-wal", "stale log of the old file");
  ASSERT_TRUE(held->replace_with(fresh).ok());
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(db + "-wal"));
  EXPECT_EQ(query_text(db, "SELECT x FROM t"), "new file");
  EXPECT_EQ(fs::status(db).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// 5000 'x' bytes are no database, yet acquire succeeds. The backup is a byte-identical copy, and
// replacement works as for a real database.
TEST(ExclusiveDatabaseTest, AFileThatIsNoDatabaseIsKeptAsItsBytes) {
  TempDir tmp;
  const std::string db = tmp.file("damaged.db");
  const std::string garbage(5000, 'x');
  quorvane::test::write_file(db, garbage);
  auto held = ExclusiveDatabase::acquire(db);
  ASSERT_TRUE(held.ok()) << held.error().chain();
  ASSERT_TRUE(held->backup_to(tmp.file("backup.db")).ok());
  EXPECT_EQ(quorvane::test::read_file(tmp.file("backup.db")), garbage);
  quorvane::test::make_db_from_sql(tmp.file("new.db"), "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  ASSERT_TRUE(held->replace_with(tmp.file("new.db")).ok());
  EXPECT_EQ(query_text(db, "SELECT x FROM t"), "1");
}

}  // namespace
}  // namespace quorvane::snapshot
