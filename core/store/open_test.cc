// Opening files the store must not change: read-only, newer, foreign and
// busy ones.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

using test::make_db_from_sql;
using test::query_text;
using test::TempDir;

// FNV-1a over the file's bytes, with its size.
std::string checksum_of_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as raw bytes through stream iterators.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint64_t h = 14695981039346656037ull;
  // Each byte is XORed in before the multiply; unsigned 64-bit arithmetic wraps, as the hash
  // needs.
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  std::ostringstream out;
  // The size leads in decimal and the hash follows in hex, so equal strings mean equal length and,
  // with high likelihood, equal contents.
  out << bytes.size() << ':' << std::hex << h;
  return out.str();
}

// A current file holding one fact, closed (so its log is folded back in).
void make_current_file(const std::string& path) {
  // The store is closed when it leaves scope at the end of the function, before any test takes its
  // checksum.
  auto store = CausalStore::open(path);
  ASSERT_TRUE(store.ok()) << store.error().what();
  ASSERT_TRUE(store->upsert_fact("editor", "Helix", "user", "agent", 0.9).ok());
}

struct OpenCase {
  const char* name;
  bool current;            // start from a current file of ours (else from `sql`)
  const char* sql;         // for files that are not current
  const char* uri_suffix;  // appended to "file:{path}"
  const char* error;       // expected error text (substring), or nullptr for a successful open
};

// Each case builds a fresh file, checksums it, opens it through a "file:" URI with the case's
// query suffix, and, once the store is destroyed, requires the same checksum. Neither a refusal
// nor a successful open may leave any change in the file.
TEST(Open, RefusedAndReadOnlyFilesKeepEveryByte) {
  const OpenCase cases[] = {
      {"current, mode=ro", true, nullptr, "?mode=ro", nullptr},
      {"current, immutable=1", true, nullptr, "?immutable=1", nullptr},
      {"current, writable", true, nullptr, "", nullptr},
      {"newer version", false, "CREATE TABLE causal_edges (id INTEGER); PRAGMA user_version = 20;", "",
       "DB schema version 20 is newer than supported 19"},
      {"another application's file", false, "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT);", "",
       "is not a quorvane database (it holds other tables: users)"},
      {"foreign causal_edges", false, "CREATE TABLE causal_edges (a TEXT, b TEXT); INSERT INTO causal_edges VALUES (1, 2);",
       "", "is not a quorvane database (it holds other tables: causal_edges)"},
      {"legacy file, read-only", false,
       "CREATE TABLE chunks (id TEXT PRIMARY KEY, text TEXT NOT NULL, created_at INTEGER NOT NULL);"
       "CREATE TABLE causal_edges (id INTEGER PRIMARY KEY, from_id TEXT, to_id TEXT, relation TEXT,"
       " confidence REAL, discovered_by TEXT, created_at INTEGER, task_tag TEXT);",
       "?mode=ro", "is read-only and its schema needs an upgrade"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("x.db");
    if (c.current) {
      make_current_file(path);
    } else {
      make_db_from_sql(path, c.sql);
    }
    const std::string before = checksum_of_file(path);
    {
      auto store = CausalStore::open("file:" + path + c.uri_suffix);
      if (c.error) {
        ASSERT_FALSE(store.ok());
        EXPECT_NE(store.error().what().find(c.error), std::string::npos) << store.error().what();
        // Only the "not a quorvane database" refusals are required to name the file's path.
        if (std::string(c.error).find("quorvane") != std::string::npos) {
          EXPECT_NE(store.error().what().find(path), std::string::npos) << "the error names the file";
        }
      } else {
        ASSERT_TRUE(store.ok()) << store.error().what();
        auto facts = store->latest_facts(std::nullopt, 10);
        ASSERT_TRUE(facts.ok()) << facts.error().what();
        ASSERT_EQ(facts->size(), 1u);
        EXPECT_EQ(facts->front().value, "Helix");
        // A non-empty suffix means mode=ro or immutable=1, where a write must fail with an error
        // containing "readonly". The writable case only reads.
        if (*c.uri_suffix != '\0') {
          auto write = store->upsert_fact("lang", "C++", "user", "agent", 0.5);
          ASSERT_FALSE(write.ok());
          EXPECT_NE(write.error().what().find("readonly"), std::string::npos) << write.error().what();
        }
      }
    }
    EXPECT_EQ(checksum_of_file(path), before);
  }
}

// A current file opens beside a writer holding the write lock: opening only reads.
TEST(Open, CurrentFileOpensWhileAnotherConnectionWrites) {
  TempDir dir;
  const std::string path = dir.file("busy.db");
  make_current_file(path);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock and holds it, with an uncommitted five-column chunk row,
  // while the store opens.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; INSERT INTO chunks VALUES ('w', 'x', 1, 0.5, NULL)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  auto store = CausalStore::open(path);
  EXPECT_TRUE(store.ok()) << store.error().what();
  if (store.ok()) {
    // The writer's uncommitted row stays invisible, and the one fact from make_current_file is
    // still read.
    EXPECT_EQ(store->latest_facts(std::nullopt, 10)->size(), 1u);
  }
  sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

// A file that needs migrating waits for the other writer instead of failing.
TEST(Open, MigrationWaitsForAnotherWriter) {
  TempDir dir;
  const std::string path = dir.file("legacy.db");
  // A legacy schema with three-column chunks, in WAL mode, which the open must migrate.
  make_db_from_sql(path,
                   "CREATE TABLE chunks (id TEXT PRIMARY KEY, text TEXT NOT NULL, created_at INTEGER NOT NULL);"
                   "CREATE TABLE causal_edges (id INTEGER PRIMARY KEY AUTOINCREMENT, from_id TEXT NOT NULL,"
                   " to_id TEXT NOT NULL, relation TEXT NOT NULL, confidence REAL NOT NULL DEFAULT 0.5,"
                   " discovered_by TEXT NOT NULL DEFAULT 'x', created_at INTEGER NOT NULL, task_tag TEXT);"
                   "PRAGMA journal_mode=WAL;");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  // The writer holds the write lock that the migration needs.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; INSERT INTO chunks VALUES ('w', 'x', 1)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  // Commits after 300 ms, releasing the lock while CausalStore::open is still waiting.
  std::thread release([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  });
  auto store = CausalStore::open(path);
  // Joined before the close, because the thread still uses writer.
  release.join();
  sqlite3_close(writer);
  ASSERT_TRUE(store.ok()) << store.error().what();
  // The migration ran to version 19 once the lock was free, and the row the writer committed
  // survived it.
  EXPECT_EQ(query_text(path, "PRAGMA user_version"), "19");
  EXPECT_EQ(query_text(path, "SELECT text FROM chunks WHERE id = 'w'"), "x");
}

}  // namespace
}  // namespace quorvane::store
