/*
 * Drives the migrate and restore commands through run_migrate and run_restore with in-memory
 * streams, and tests parse_db_dry_run_options directly. Outcome gathers the error chain, or "" on
 * success, and the text of each stream. For migrate, err is always empty because run_migrate takes
 * no error stream. The databases are fresh temp paths, hand-built SQL files set at chosen
 * user_versions, and the fixture database for restore. Restore's effect is checked through
 * edge_state rather than through the printed text alone.
 */
#include "cli/commands/migrate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/commands/db_options.h"
#include "tests/support/fixture_db.h"
#include "tests/support/mem_stream.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli {
namespace {

using test::MemStream;
using test::TempDir;

struct Outcome {
  std::string error;
  std::string out;
  std::string err;
};

Outcome migrate(const CommandArgs& args) {
  MemStream out;
  Status st = run_migrate(args, out);
  return {st.ok() ? "" : st.error().chain(), out.text(), ""};
}

Outcome restore(const CommandArgs& args) {
  MemStream out, err;
  Status st = run_restore(args, out, err);
  return {st.ok() ? "" : st.error().chain(), out.text(), err.text()};
}

TEST(DbDryRunOptionsTest, Scanning) {
  const std::string usage = "Usage: x";
  // "--odd-name" is taken as the first --db value because an option's value is the next word
  // whatever it holds. The later "--db b.db" then replaces it, and a repeated --dry-run stays
  // true.
  auto ok = parse_db_dry_run_options({"--dry-run", "--db", "--odd-name", "--dry-run", "--db", "b.db"}, usage);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->db_path, "b.db");
  EXPECT_TRUE(ok->dry_run);
  const std::pair<CommandArgs, std::string> errors[] = {
      {{"--db"}, "--db requires a path\nUsage: x"},
      {{"--verbose"}, "unknown flag: --verbose\nUsage: x"},
      {{"x.db"}, "unknown flag: x.db\nUsage: x"},
  };
  for (const auto& [args, error] : errors) {
    auto r = parse_db_dry_run_options(args, usage);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), error);
  }
}

// The first run creates the missing directories and the file and moves it from version 0 to 19.
// The second run finds nothing to do.
TEST(MigrateCommandTest, NewPathThenUpToDate) {
  TempDir dir;
  const std::string db = dir.file("new/dir/m.db");
  Outcome r = migrate({"--db", db});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out, "=== Schema migration ===\nDB: " + db + "\nuser_version before: 0\nuser_version after:  19\n");
  r = migrate({"--db", db});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out, "=== Schema migration ===\nDB: " + db +
                       "\nuser_version before: 19\nuser_version after:  19\n(already up to date)\n");
}

TEST(MigrateCommandTest, DryRunReportsAndChangesNothing) {
  TempDir dir;
  const std::string missing = dir.file("no/dir/m.db");
  Outcome r = migrate({"--dry-run", "--db", missing});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out, "=== Schema migration (DRY RUN) ===\nDB: " + missing +
                       "\nuser_version current: 0\nuser_version target:  19\n(dry run — nothing was migrated)\n");
  // The dry run creates not even the missing parent directory.
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));

  // An older file keeps its version and tables.
  const std::string old = dir.file("old.db");
  // A version-7 file with one table checks that a dry run neither migrates nor adds any table.
  test::make_db_from_sql(old, "CREATE TABLE chunks (id TEXT PRIMARY KEY, text TEXT NOT NULL); "
                                 "PRAGMA user_version = 7;");
  r = migrate({"--db", old, "--dry-run"});
  ASSERT_EQ(r.error, "");
  EXPECT_NE(r.out.find("user_version current: 7\nuser_version target:  19\n"), std::string::npos) << r.out;
  EXPECT_EQ(test::query_text(old, "PRAGMA user_version"), "7");
  EXPECT_EQ(test::query_text(old, "SELECT COUNT(*) FROM sqlite_master"), "2");  // the table and its index

  // A current file is up to date.
  ASSERT_EQ(migrate({"--db", old}).error, "");
  r = migrate({"--db", old, "--dry-run"});
  EXPECT_TRUE(r.out.ends_with("user_version current: 19\nuser_version target:  19\n(already up to date)\n"));
}

// A file newer than the program fails in both modes with the same message and no output, and its
// version stays 25.
TEST(MigrateCommandTest, NewerSchemaFailsAndPrintsNothing) {
  TempDir dir;
  const std::string db = dir.file("future.db");
  test::make_db_from_sql(db, "PRAGMA user_version = 25;");
  for (const CommandArgs& args : {CommandArgs{"--db", db}, CommandArgs{"--db", db, "--dry-run"}}) {
    const Outcome r = migrate(args);
    EXPECT_EQ(r.error, "DB schema version 25 is newer than supported 19");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(test::query_text(db, "PRAGMA user_version"), "25");
}

// None of these argument errors writes to either stream. Only the error for a --db without a path
// carries the usage line after the message.
TEST(RestoreCommandTest, ArgumentErrors) {
  const std::string usage = "Usage: quorvane restore <edge_id> [--db <PATH>]";
  const std::pair<CommandArgs, std::string> cases[] = {
      {{}, usage},
      {{"--db", "x.db"}, usage},
      {{"abc"}, "edge id must be an integer, got: abc"},
      {{"+-3"}, "edge id must be an integer, got: +-3"},
      {{"1.5"}, "edge id must be an integer, got: 1.5"},
      {{"99999999999999999999"}, "edge id must be an integer, got: 99999999999999999999"},
      {{"4", "5"}, "unexpected argument: 5"},
      {{"4", "--db"}, "--db requires a path\n" + usage},
  };
  for (const auto& [args, error] : cases) {
    const Outcome r = restore(args);
    EXPECT_EQ(r.error, error);
    EXPECT_EQ(r.out + r.err, "");
  }
}

// Each test gets a fresh copy of the fixture database, written in SetUp.
class RestoreFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::write_fixture_db(db_).ok()); }
  std::string edge_state(int id) {
    // COALESCE turns a null valid_to into "live" and a null superseded_by into "-", so "live/-"
    // marks an edge that is open with no successor.
    return test::query_text(db_, "SELECT COALESCE(valid_to, 'live') || '/' || COALESCE(superseded_by, '-') "
                                    "FROM causal_edges WHERE id = " +
                                        std::to_string(id));
  }
  TempDir dir_;
  // Initialized after dir_ because members initialize in declaration order, so dir_ already exists
  // when file() is called.
  std::string db_ = dir_.file("fx.db");
};

TEST_F(RestoreFixtureTest, RevivesAClosedEdge) {
  // Edge 5 must start closed, or the restore below would prove nothing.
  ASSERT_NE(edge_state(5), "live/-");
  // A leading "+" is allowed; --db may come first.
  const Outcome r = restore({"--db", db_, "+5"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out,
            "Restored edge 5: \"Cache the session tokens in Redis\" → \"Login latency dropped by 40%\" (caused) · "
            "confidence 0.70\n"
            "The old lesson is live again and will surface in searches.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(edge_state(5), "live/-");
  // An invalidated edge without a successor comes back too.
  ASSERT_EQ(restore({"11", "--db", db_}).error, "");
  EXPECT_EQ(edge_state(11), "live/-");
}

// The cases are a live edge, a missing id, and "-4", a dashed word read as an id. Each is a
// success with the note on err only.
TEST_F(RestoreFixtureTest, NothingToRestoreIsANoteNotAnError) {
  for (const char* id : {"1", "999", "-4"}) {
    const Outcome r = restore({id, "--db", db_});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Edge ") + id + " was not superseded (or does not exist) — nothing to restore.\n");
  }
  // The live edge is left as it was.
  EXPECT_EQ(edge_state(1), "live/-");
}

}  // namespace
}  // namespace quorvane::cli
