/*
 * Tests for finding and opening a memory database. The default path prefers a non-empty
 * QUORVANE_DB over HOME. Opening creates and migrates the file but no directories. Failed opens
 * name the path, where it came from and why. A "file:" name stays a plain file. Dropping an engine
 * flushes its buffered co-occurrence pairs. Tests change environment variables through ScopedEnv,
 * and one changes the working directory.
 */
#include "core/memory/open_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/store/schema/schema.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::memory {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(DefaultDbPathTest, FollowsQuorvaneDbThenHome) {
  ScopedEnv env;
  // QUORVANE_DB is unset first so a value in the test runner's environment cannot win over HOME.
  env.unset("QUORVANE_DB").set("HOME", "/home/someone");
  EXPECT_EQ(default_db_path(), "/home/someone/.local/share/quorvane/quorvane.db");
  env.unset("HOME");
  // With HOME unset the fallback base is ".", giving a relative path.
  EXPECT_EQ(default_db_path(), "./.local/share/quorvane/quorvane.db");
  env.set("QUORVANE_DB", "rel/x.db");
  EXPECT_EQ(default_db_path(), "rel/x.db");
  env.set("QUORVANE_DB", "~/x.db");  // used as it stands
  EXPECT_EQ(default_db_path(), "~/x.db");
  // Surrounding spaces survive, showing the variable is not trimmed.
  env.set("QUORVANE_DB", " spaced.db ");
  EXPECT_EQ(default_db_path(), " spaced.db ");
  // Empty counts as unset (an empty name would be a throw-away database).
  env.set("QUORVANE_DB", "").set("HOME", "/h");
  EXPECT_EQ(default_db_path(), "/h/.local/share/quorvane/quorvane.db");
}

TEST(OpenDbTest, CreatesAMigratedDatabaseAndReopensItUnchanged) {
  TempDir dir;
  const std::string path = dir.file("m.db");
  {
    // The inner block ends the store before query_text reads the same file directly.
    auto store = open_memory_engine(path);
    ASSERT_TRUE(store.ok()) << store.error().chain();
    test::insert_edge(*store, {.from_id = "d1", .from_text = "use a cache", .to_id = "o1", .to_text = "faster"});
  }
  // A user_version equal to SCHEMA_VERSION shows the open migrated the new file.
  EXPECT_EQ(test::query_text(path, "PRAGMA user_version"), std::to_string(store::SCHEMA_VERSION));
  auto again = open_store_for_report(path);
  ASSERT_TRUE(again.ok());
  // Reopening through the report entry point keeps the edge written earlier, so a second open
  // neither recreates nor empties the database.
  EXPECT_EQ(*again->count_edges(), 1);
}

TEST(OpenDbTest, RefusesANewerSchemaAndAMissingDirectory) {
  TempDir dir;
  const std::string newer = dir.file("newer.db");
  // A file whose user_version is above the supported schema must be refused rather than opened.
  test::make_db_from_sql(newer, "PRAGMA user_version = 99;");
  auto r = open_memory_engine(newer);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().chain().find("DB schema version 99 is newer than supported 19"), std::string::npos);

  const std::string missing = dir.file("no/such/dir/x.db");
  EXPECT_FALSE(open_memory_engine(missing).ok());
  // The failed open leaves no "no" directory behind: open_memory_engine creates none, unlike
  // open_db_creating_parent.
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

// A database SQLite cannot open is named, with the setting it came from and
// the reason when it is plain.
TEST(OpenDbTest, AnOpenFailureNamesThePathItsOriginAndTheReason) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("a-directory"));
  const std::string missing = dir.file("no/such/x.db");
  // An empty quorvane_db means the variable is unset for that case.
  struct Case {
    std::string path;
    std::optional<std::string> quorvane_db;
    std::string error;
  } cases[] = {
      {missing, std::nullopt,
       "cannot open the database " + missing + " (from --db): the directory " + dir.file("no/such") +
           " does not exist"},
      {missing, missing,
       "cannot open the database " + missing + " (from QUORVANE_DB): the directory " + dir.file("no/such") +
           " does not exist"},
      {dir.file("a-directory"), std::nullopt,
       "cannot open the database " + dir.file("a-directory") + " (from --db): it is a directory"},
      {dir.file("home/.local/share/quorvane/quorvane.db"), std::nullopt,
       "cannot open the database " + dir.file("home/.local/share/quorvane/quorvane.db") +
           " (the default path): the directory " + dir.file("home/.local/share/quorvane") + " does not exist"},
  };
  // Each case gets its own ScopedEnv. HOME points at dir/home, so the default path is exactly the
  // fourth case's path and db_path_origin reports "the default path" for it.
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("HOME", dir.file("home"));
    if (c.quorvane_db) env.set("QUORVANE_DB", *c.quorvane_db);
    else env.unset("QUORVANE_DB");
    // Origin is checked in order: a QUORVANE_DB equal to the path wins (case two), then the
    // default path, else "from --db". The directory check comes before the missing-parent check
    // (case three).
    auto r = open_memory_engine(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().chain(), c.error);
  }
  // None of the failures created the missing parents or the home tree.
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("home")));
}

TEST(OpenDbTest, ANameBeginningWithFileIsAFileNotAUri) {
  TempDir dir;
  const auto cwd = std::filesystem::current_path();
  // The relative "./file:..." name sqlite_file_name produces lands in the temporary directory.
  std::filesystem::current_path(dir.path());
  {
    // Read as a URI, "?mode=memory" would keep nothing on disk, so a file on disk proves the name
    // was used as a file.
    auto store = open_memory_engine("file:kept.db?mode=memory");
    ASSERT_TRUE(store.ok()) << store.error().chain();
    test::insert_edge(*store, {.from_id = "d1", .from_text = "a", .to_id = "o1", .to_text = "b"});
  }
  std::filesystem::current_path(cwd);
  // The file's name is the whole literal, query part included.
  EXPECT_TRUE(std::filesystem::exists(dir.file("file:kept.db?mode=memory")));
}

TEST(OpenDbTest, DroppingAnEngineWritesItsPendingPairs) {
  TempDir dir;
  const std::string path = dir.file("pairs.db");
  auto store = open_memory_engine(path);
  ASSERT_TRUE(store.ok());
  test::insert_edge(*store, {.from_id = "d1", .from_text = "a", .to_id = "o1", .to_text = "b"});
  // The engine takes ownership of the store, so the test keeps only the path to inspect
  // afterwards.
  auto engine = memory::MemoryEngine::create(std::move(store).value(), "core");
  const std::string keys[] = {"d1", "o1"};
  // The pair is only buffered in memory here; no row exists yet.
  engine->graph_cache().record_cooccurrence(keys);
  drop_memory_engine(std::move(engine));
  // One row after the drop shows the release wrote the buffered pair.
  EXPECT_EQ(test::query_text(path, "SELECT COUNT(*) FROM cooccurrence_edges"), "1");
}

}  // namespace
}  // namespace quorvane::memory
