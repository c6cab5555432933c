/*
 * Exercises safe_restore_database on real SQLite files in a temporary directory. It checks that
 * committed write-ahead-log frames of both source and target survive, that a target held open by
 * another connection is refused, and that aliases of the target are refused as the source. It also
 * checks that early refusals leave the directory as it was and that file modes carry over. Results
 * are checked by listing the directory and by counting rows through test::query_text.
 */
#include "cli/lib/safe_restore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A connection of the test's own, outside the store layer.
class Db {
 public:
  // Opens through the raw sqlite3 API, so these connections are independent of the store's own
  // connection code, as another program's would be.
  explicit Db(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  ~Db() { close(); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
  }
  // Closes without checkpointing, as a crashed process would leave the
  // file: committed frames stay in the write-ahead log only.
  void close_leaving_wal() {
    // With this flag set, closing skips the usual checkpoint, so the -wal file keeps its frames
    // after the close.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    close();
  }
  void close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A WAL database holding `rows` rows (value, note) in table t.
void make_db(const std::string& path, const std::string& note, int rows) {
  Db db(path);
  db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (v INTEGER, note TEXT)");
  // The note is pasted into the SQL unescaped, so it must not contain a quote.
  for (int i = 0; i < rows; ++i) db.exec("INSERT INTO t VALUES (" + std::to_string(i) + ", '" + note + "')");
}

std::string rows_of(const std::string& path) {
  // Gives "count:smallest note", for example "25:live" when all 25 rows carry the note live, or
  // "0:" for an empty table.
  return test::query_text(path, "SELECT COUNT(*) || ':' || COALESCE(MIN(note), '') FROM t");
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted so that listings compare equal whatever order the directory iterator yields.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SafeRestoreTest, NothingCommittedIsLostAndNoStaleLogIsReplayed) {
  TempDir dir;
  const std::string target = dir.file("quorvane.db"), source = dir.file("quorvane.consolidated-1"),
                    backup = dir.file("quorvane.bak.1");
  make_db(source, "consolidated", 3);
  {
    // The live store: 5 rows in its main file and 20 more committed only to
    // its write-ahead log, which a copy of the main file alone would lose.
    Db live(target);
    live.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (v INTEGER, note TEXT)");
    for (int i = 0; i < 5; ++i) live.exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 'live')");
    // The checkpoint moves the first 5 rows into the main file, and turning automatic checkpoints
    // off keeps the next 20 in the log only.
    live.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint=0");
    for (int i = 5; i < 25; ++i) live.exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 'live')");
    live.close_leaving_wal();
  }
  ASSERT_GT(fs::file_size(target + "-wal"), 0u);
  {
    // The consolidated copy, too, has committed frames in its log.
    Db copy(source);
    // Adds a fourth row that lives only in the source's log; the restored target must show 3 + 1 =
    // 4 rows.
    copy.exec("PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (99, 'consolidated')");
    copy.close_leaving_wal();
  }
  ASSERT_TRUE(fs::exists(source + "-wal"));

  std::string reported;
  auto r = safe_restore_database(source, target, backup, [&](const std::string& p) { reported = p; });
  ASSERT_TRUE(r.ok()) << r.error().chain();
  // Nothing but the three databases is left: no temporary file, no log.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"quorvane.bak.1", "quorvane.consolidated-1", "quorvane.db"}));
  EXPECT_EQ(r->backup_path, backup);
  EXPECT_EQ(reported, backup);
  EXPECT_FALSE(fs::exists(target + "-wal"));
  EXPECT_FALSE(fs::exists(target + "-shm"));
  // 5 rows from the main file plus 20 from the log: the backup of the target included its log
  // frames as well.
  EXPECT_EQ(rows_of(backup), "25:live");
  EXPECT_EQ(rows_of(target), "4:consolidated");
  EXPECT_EQ(test::query_text(target, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(test::query_text(backup, "PRAGMA integrity_check"), "ok");
}

TEST(SafeRestoreTest, RefusesATargetInUseAndChangesNothing) {
  TempDir dir;
  const std::string target = dir.file("q.db"), source = dir.file("c.db"), backup = dir.file("q.bak");
  make_db(source, "consolidated", 1);
  make_db(target, "live", 2);
  Db other(target);
  // Keeping this connection open is enough to make leaving write-ahead-log mode fail. Its extra
  // row is committed all the same.
  other.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (7, 'live')");
  const auto before = names_in(dir.path());
  auto r = safe_restore_database(source, target, backup);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(),
            "database " + target + " is in use by another connection; close the programs using it and retry");
  EXPECT_EQ(names_in(dir.path()), before);
  // A reader in the middle of a transaction keeps the checkpoint from completing.
  other.exec("BEGIN; SELECT COUNT(*) FROM t");
  // The open read transaction above pins a snapshot, so this writer's new frame lies beyond it.
  // The truncating checkpoint then cannot finish and reports busy.
  Db writer(target);
  writer.exec("INSERT INTO t VALUES (8, 'live')");
  writer.close();
  r = safe_restore_database(source, target, backup);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "database " + target +
                                   " is busy: another connection kept the checkpoint from completing; close the "
                                   "programs using it and retry");
  EXPECT_EQ(names_in(dir.path()), before);
  other.exec("COMMIT");
  other.close();
  // 2 rows from make_db plus rows 7 and 8 give 4: neither refusal touched the target's data.
  EXPECT_EQ(rows_of(target), "4:live");
}

TEST(SafeRestoreTest, RefusesTheSameFileUnderAnotherName) {
  TempDir dir;
  const std::string target = dir.file("q.db");
  make_db(target, "live", 2);
  fs::create_directory(dir.file("sub"));
  fs::create_symlink(target, dir.file("link.db"));
  fs::create_hard_link(target, dir.file("hard.db"));
  // The same path, a path through sub/.., a symbolic link and a hard link all resolve to the
  // target's device and inode.
  for (const std::string& source : {target, dir.file("sub/../q.db"), dir.file("link.db"), dir.file("hard.db")}) {
    auto r = safe_restore_database(source, target, dir.file("q.bak"));
    ASSERT_FALSE(r.ok()) << source;
    EXPECT_EQ(r.error().chain(),
              source + " and " + target + " are the same file — refusing to restore a store onto itself");
  }
  EXPECT_EQ(rows_of(target), "2:live");
  // The refusal comes before any backup is made.
  EXPECT_FALSE(fs::exists(dir.file("q.bak")));
}

TEST(SafeRestoreTest, RefusalsBeforeAnythingIsTouched) {
  TempDir dir;
  const std::string target = dir.file("q.db"), backup = dir.file("q.bak");
  make_db(target, "live", 2);

  auto r = safe_restore_database(dir.file("missing.db"), target, backup);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "restore source not found: " + dir.file("missing.db"));

  const std::string junk = dir.file("junk.db");
  {
    std::FILE* f = std::fopen(junk.c_str(), "w");
    // Plain text that the backup step rejects, so this refusal comes from reading the source.
    std::fputs("this is not a database, just some text that is long enough to have a header", f);
    std::fclose(f);
  }
  r = safe_restore_database(junk, target, backup);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "cannot read " + junk + ": file is not a database");

  // An empty file at the backup path is enough to be refused.
  std::fclose(std::fopen(backup.c_str(), "w"));
  make_db(dir.file("c.db"), "consolidated", 1);
  r = safe_restore_database(dir.file("c.db"), target, backup);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "backup target " + backup + " already exists — refusing to overwrite");

  // Only the files the test made remain, so none of the three refusals left a temporary file
  // behind.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"c.db", "junk.db", "q.bak", "q.db"}));
  EXPECT_EQ(rows_of(target), "2:live");
}

TEST(SafeRestoreTest, ModesAndAMissingTarget) {
  TempDir dir;
  const std::string source = dir.file("c.db");
  make_db(source, "consolidated", 1);
  ::chmod(source.c_str(), 0644);

  // No target: no backup, the restored file takes the source's mode.
  const std::string fresh = dir.file("fresh.db");
  // The source was set to 0644 explicitly so the expected mode does not depend on the umask. With
  // no target, no backup is made and the new file takes that mode.
  auto r = safe_restore_database(source, fresh, dir.file("fresh.bak"));
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_FALSE(r->backup_path.has_value());
  EXPECT_FALSE(fs::exists(dir.file("fresh.bak")));
  EXPECT_EQ(rows_of(fresh), "1:consolidated");
  // Masking with perms::all keeps only the nine permission bits, dropping the file type and
  // special bits.
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms(0644));

  // An owner-only store stays owner-only, and so is its backup.
  const std::string target = dir.file("q.db");
  make_db(target, "live", 2);
  ::chmod(target.c_str(), 0600);
  // The target's 0600, not the source's 0644, must carry over to both the restored file and its
  // backup.
  r = safe_restore_database(source, target, dir.file("q.bak"));
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::status(dir.file("q.bak")).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(rows_of(target), "1:consolidated");
  EXPECT_EQ(rows_of(dir.file("q.bak")), "2:live");
}

}  // namespace
}  // namespace quorvane::cli
