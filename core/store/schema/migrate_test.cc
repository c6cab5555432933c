/*
 * Tests schema migration by building database files from SQL in a temporary directory, opening
 * them through CausalStore::open, and then checking the result with separate queries on the same
 * path. The cases cover unversioned legacy files, edges with no timestamps, the token-index
 * backfill and its debug log, NULL counters, refusal of newer files, repair of objects dropped by
 * hand, foreign-key reports on stderr, and full rollback when a rung fails. Each test owns its
 * TempDir, so files never leak between cases.
 */
#include "core/store/schema/migrate.h"

#include <gtest/gtest.h>

#include "core/store/store.h"
#include "core/util/clock.h"
#include "core/util/log.h"
#include "tests/support/fixed_now.h"
#include "tests/support/log_capture.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

using test::make_db_from_sql;
using test::query_text;
using test::TempDir;

// Tables as an early, unversioned release created them.
constexpr const char* kLegacyV1 = R"sql(
CREATE TABLE chunks (id TEXT PRIMARY KEY, text TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE causal_edges (
  id INTEGER PRIMARY KEY AUTOINCREMENT, from_id TEXT NOT NULL, to_id TEXT NOT NULL,
  relation TEXT NOT NULL CHECK(relation IN ('caused','enabled','prevented','no_effect')),
  confidence REAL NOT NULL DEFAULT 0.5, discovered_by TEXT NOT NULL DEFAULT 'llm_inferred',
  created_at INTEGER NOT NULL, task_tag TEXT,
  FOREIGN KEY (from_id) REFERENCES chunks(id), FOREIGN KEY (to_id) REFERENCES chunks(id));
CREATE TABLE agent_facts (
  id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL, value TEXT NOT NULL,
  scope TEXT NOT NULL DEFAULT 'user' CHECK(scope IN ('user','session','agent')),
  source TEXT NOT NULL DEFAULT 'agent', confidence REAL NOT NULL DEFAULT 0.8,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, valid_to INTEGER, embedding_model TEXT,
  UNIQUE(key, value, scope));
INSERT INTO chunks VALUES ('d1', 'use a cache', 100), ('o1', 'latency dropped', 100);
INSERT INTO causal_edges (id, from_id, to_id, relation, confidence, discovered_by, created_at)
  VALUES (5, 'd1', 'o1', 'caused', 0.9, 'rule', 1234);
INSERT INTO agent_facts (id, key, value, created_at, updated_at) VALUES (2, 'lang', 'C++', 1, 1);
)sql";

// An unversioned database of the ninth schema form.
constexpr const char* kLegacyV9 = R"sql(
CREATE TABLE chunks (id TEXT PRIMARY KEY, text TEXT NOT NULL, created_at INTEGER NOT NULL,
  q_value REAL NOT NULL DEFAULT 0.5, sparse_code TEXT);
CREATE TABLE causal_edges (
  id INTEGER PRIMARY KEY AUTOINCREMENT, from_id TEXT NOT NULL, to_id TEXT NOT NULL,
  relation TEXT NOT NULL, confidence REAL NOT NULL DEFAULT 0.5,
  discovered_by TEXT NOT NULL DEFAULT 'llm_inferred', event_time INTEGER NOT NULL,
  discovered_at INTEGER NOT NULL, valid_to INTEGER, task_tag TEXT,
  access_count INTEGER NOT NULL DEFAULT 0, last_accessed_at INTEGER, outcome_polarity TEXT,
  superseded_by INTEGER);
CREATE TABLE agent_facts (
  id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL, value TEXT NOT NULL,
  scope TEXT NOT NULL DEFAULT 'user', source TEXT NOT NULL DEFAULT 'agent',
  confidence REAL NOT NULL DEFAULT 0.8, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
  valid_to INTEGER, embedding_model TEXT, UNIQUE(key, value, scope));
INSERT INTO chunks (id, text, created_at) VALUES ('d7', 'we call parseJsonFile twice', 1), ('o7', 'ok', 1);
INSERT INTO causal_edges (from_id, to_id, relation, event_time, discovered_at) VALUES ('d7', 'o7', 'caused', 5, 5);
INSERT INTO agent_facts (id, key, value, created_at, updated_at) VALUES (3, 'editor', 'Helix', 1, 1);
)sql";

TEST(Migrate, UnversionedLegacyFileReachesTheCurrentSchema) {
  TempDir dir;
  const std::string path = dir.file("v1.db");
  make_db_from_sql(path, kLegacyV1);
  auto store = CausalStore::open(path);
  ASSERT_TRUE(store.ok()) << store.error().what();
  // An unversioned file reads user_version 0, which is SQLite's default. After opening it must
  // read 19, the current version these tests expect.
  EXPECT_EQ(query_text(path, "PRAGMA user_version"), "19");
  // Rung 2 took both times from created_at and dropped it; the id survived the rebuild.
  EXPECT_EQ(query_text(path, "SELECT event_time || '/' || discovered_at || '/' || access_count FROM causal_edges "
                             "WHERE id = 5"),
            "1234/1234/0");
  EXPECT_EQ(query_text(path, "SELECT COUNT(*) FROM pragma_table_info('causal_edges') WHERE name = 'created_at'"),
            "0");
  // The rebuilt constraints admit the newer values.
  test::exec_sql(*store, "INSERT INTO causal_edges (from_id, to_id, relation, event_time, discovered_at) "
                            "VALUES ('d1', 'o1', 'co_occurrence', 1, 1)");
  // The v1 CHECKs allowed only four relations and the scopes user, session and agent. Both
  // 'co_occurrence' and 'tenant:acme' fall outside those lists.
  test::exec_sql(*store, "INSERT INTO agent_facts (key, value, scope, created_at, updated_at) "
                            "VALUES ('k', 'v', 'tenant:acme', 1, 1)");
  // The v1 chunks table had no q_value column, so d1 reads the default that the migration
  // supplied.
  EXPECT_EQ(query_text(path, "SELECT q_value FROM chunks WHERE id = 'd1'"), "0.5");
  // Facts are indexed under the chunk_id "fact:" plus the agent_facts id. Key and value are
  // tokenized together: 'lang' and 'C++' give two postings.
  EXPECT_EQ(query_text(path, "SELECT COUNT(*) FROM bm25_index WHERE chunk_id = 'fact:2'"), "2");  // lang, c
}

TEST(Migrate, LegacyEdgesWithoutCreatedAtGetTheMigrationTime) {
  TempDir dir;
  const std::string path = dir.file("v1b.db");
  // This causal_edges table has no created_at, so the migration has no stored time to copy into
  // the new columns.
  make_db_from_sql(path, R"sql(
    CREATE TABLE chunks (id TEXT PRIMARY KEY, text TEXT NOT NULL, created_at INTEGER NOT NULL);
    CREATE TABLE causal_edges (id INTEGER PRIMARY KEY AUTOINCREMENT, from_id TEXT NOT NULL,
      to_id TEXT NOT NULL, relation TEXT NOT NULL, confidence REAL NOT NULL DEFAULT 0.5,
      discovered_by TEXT NOT NULL DEFAULT 'llm_inferred', task_tag TEXT);
    INSERT INTO chunks VALUES ('d', 'x', 1), ('o', 'y', 1);
    INSERT INTO causal_edges (from_id, to_id, relation) VALUES ('d', 'o', 'caused');
  )sql");
  auto store = [&] {
    // FixedNow pins the clock only while it is in scope, so the open must run inside the lambda.
    // Both new times then read 1650000000.
    test::FixedNow now(1'650'000'000);
    return CausalStore::open(path);
  }();
  ASSERT_TRUE(store.ok()) << store.error().what();
  EXPECT_EQ(query_text(path, "SELECT event_time || '/' || discovered_at FROM causal_edges"),
            "1650000000/1650000000");
}

TEST(Migrate, Version9BackfillsTheTokenIndexWithWholeWords) {
  TempDir dir;
  const std::string path = dir.file("v9.db");
  make_db_from_sql(path, kLegacyV9);
  std::vector<log::CapturedEvent> events;
  auto store = [&] {
    // LogCapture records events only while it lives, so the events are copied out before the
    // lambda returns and destroys it.
    test::LogCapture log;
    auto opened = CausalStore::open(path);
    events = log.events();
    return opened;
  }();
  ASSERT_TRUE(store.ok()) << store.error().what();
  // Sorting by token makes the joined string independent of insertion order.
  auto postings = [&](const std::string& id) {
    return query_text(path, "SELECT group_concat(token, ' ') FROM (SELECT token FROM bm25_index WHERE chunk_id = '" +
                                id + "' ORDER BY token)");
  };
  EXPECT_EQ(postings("d7"), "call parsejsonfile twice");  // no camelCase parts, stop word "we" dropped
  EXPECT_EQ(postings("o7"), "ok");
  // Fact id 3 with key 'editor' and value 'Helix' is lowercased into two postings.
  EXPECT_EQ(postings("fact:3"), "editor helix");
  const log::CapturedEvent* backfill = nullptr;
  // If several events match, the last one is kept.
  for (const auto& e : events) {
    if (e.message == "v10 migration: bm25 index backfilled") backfill = &e;
  }
  ASSERT_NE(backfill, nullptr);
  EXPECT_EQ(backfill->target, "quorvane::migrate");
  EXPECT_EQ(backfill->level, log::Level::kDebug);
  ASSERT_EQ(backfill->fields.size(), 1u);
  // Six equals the postings checked above: three for d7, one for o7 and two for fact:3.
  EXPECT_EQ(backfill->fields[0], (std::pair<std::string, std::string>{"count", "6"}));
}

TEST(Migrate, Version15NullAccessCountsBecomeZeroAndIdsStay) {
  TempDir dir;
  const std::string path = dir.file("v15.db");
  // This file declares version 15 and leaves event_time and access_count nullable. Edge 42 stores
  // NULL in both.
  make_db_from_sql(path, R"sql(
    CREATE TABLE chunks (id TEXT PRIMARY KEY, text TEXT NOT NULL, created_at INTEGER NOT NULL,
      q_value REAL NOT NULL DEFAULT 0.5, sparse_code TEXT);
    CREATE TABLE causal_edges (id INTEGER PRIMARY KEY AUTOINCREMENT, from_id TEXT NOT NULL,
      to_id TEXT NOT NULL, relation TEXT NOT NULL, confidence REAL NOT NULL DEFAULT 0.5,
      discovered_by TEXT NOT NULL DEFAULT 'llm_inferred', event_time INTEGER, discovered_at INTEGER,
      valid_to INTEGER, task_tag TEXT, access_count INTEGER, last_accessed_at INTEGER,
      outcome_polarity TEXT, superseded_by INTEGER, context_fingerprint TEXT, context_text TEXT);
    INSERT INTO chunks (id, text, created_at) VALUES ('d', 'x', 1), ('o', 'y', 1);
    INSERT INTO causal_edges (id, from_id, to_id, relation, event_time, discovered_at, access_count)
      VALUES (42, 'd', 'o', 'caused', NULL, 7, NULL);
    PRAGMA user_version = 15;
  )sql");
  auto store = CausalStore::open(path);
  ASSERT_TRUE(store.ok()) << store.error().what();
  // In SQLite, concatenating NULL yields NULL, so "42/0/0" shows that both NULLs became 0 and that
  // id 42 was kept.
  EXPECT_EQ(query_text(path, "SELECT id || '/' || access_count || '/' || event_time FROM causal_edges"), "42/0/0");
  // Both columns are absent from the version-15 table, so a count of 2 means the later rungs added
  // them.
  EXPECT_EQ(query_text(path, "SELECT COUNT(*) FROM pragma_table_info('causal_edges') WHERE name IN "
                             "('bias_flag', 'influenced_by')"),
            "2");
}

TEST(Migrate, NewerFileIsRefusedAndLeftUnchanged) {
  TempDir dir;
  const std::string path = dir.file("v20.db");
  // Version 20 is one past the supported 19.
  make_db_from_sql(path, "CREATE TABLE causal_edges (id INTEGER); PRAGMA user_version = 20;");
  auto store = CausalStore::open(path);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().what(), "DB schema version 20 is newer than supported 19");
  // The refused file keeps its version and its single table; nothing was written.
  EXPECT_EQ(query_text(path, "PRAGMA user_version"), "20");
  EXPECT_EQ(query_text(path, "SELECT COUNT(*) FROM sqlite_master"), "1");
}

TEST(Migrate, CurrentFileGetsBackWhatWasDroppedByHand) {
  TempDir dir;
  const std::string path = dir.file("v19.db");
  // The first open creates a fresh file at the current version.
  ASSERT_TRUE(CausalStore::open(path).ok());
  // Dropping recall_audit also drops its index idx_recall_audit_created, so three names go
  // missing.
  make_db_from_sql(path, "DROP INDEX idx_causal_task; DROP TABLE recall_audit;");
  // The version is already current, yet the open must still detect the missing objects and
  // recreate them.
  ASSERT_TRUE(CausalStore::open(path).ok());
  // A count of 3 means both dropped names, plus the index that went with the table, were restored.
  EXPECT_EQ(query_text(path, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_causal_task', 'recall_audit', "
                             "'idx_recall_audit_created')"),
            "3");
}

TEST(Migrate, ForeignKeyDamageIsReportedOnStderrButNotFatal) {
  TempDir dir;
  const std::string path = dir.file("fk.db");
  // An edge whose outcome chunk is gone, in an unversioned file.
  make_db_from_sql(path, std::string(kLegacyV9) +
                             "INSERT INTO causal_edges (id, from_id, to_id, relation, event_time, discovered_at) "
                             "VALUES (3, 'd7', 'gone', 'caused', 1, 1);");
  {
    // StderrCapture collects what the open writes to stderr while it is in scope.
    test::StderrCapture err;
    auto store = CausalStore::open(path);
    // The violation is only reported, so the open still succeeds.
    ASSERT_TRUE(store.ok());
    // The report names the table, the offending rowid and the parent table, and ends with one
    // newline.
    EXPECT_EQ(err.text(),
              "[migrate] foreign_key_check: 1 violation(s) in legacy data (kept as-is): "
              "causal_edges rowid=3 → parent chunks\n");
  }
  // Once current, opening reads the version only: no check, no report.
  test::StderrCapture err;
  ASSERT_TRUE(CausalStore::open(path).ok());
  // Nothing at all is written to stderr.
  EXPECT_EQ(err.text(), "");
}

TEST(Migrate, FailingRungRollsEverythingBack) {
  TempDir dir;
  const std::string path = dir.file("bad.db");
  // An unversioned file whose edge breaks the relation constraint of the rebuilt table.
  make_db_from_sql(path, R"sql(
    CREATE TABLE chunks (id TEXT PRIMARY KEY, text TEXT NOT NULL, created_at INTEGER NOT NULL);
    CREATE TABLE causal_edges (id INTEGER PRIMARY KEY AUTOINCREMENT, from_id TEXT NOT NULL,
      to_id TEXT NOT NULL, relation TEXT NOT NULL, confidence REAL NOT NULL DEFAULT 0.5,
      discovered_by TEXT NOT NULL DEFAULT 'x', created_at INTEGER NOT NULL, task_tag TEXT);
    INSERT INTO chunks VALUES ('d', 'x', 1), ('o', 'y', 1);
    INSERT INTO causal_edges (from_id, to_id, relation, created_at) VALUES ('d', 'o', 'bogus', 9);
  )sql");
  auto store = CausalStore::open(path);
  ASSERT_FALSE(store.ok());
  // The failure surfaces as SQLite's own constraint message instead of being replaced.
  EXPECT_NE(store.error().what().find("CHECK constraint failed"), std::string::npos) << store.error().what();
  // Version 0 is unchanged, so the version bump was rolled back with everything else.
  EXPECT_EQ(query_text(path, "PRAGMA user_version"), "0");
  // The original created_at column still exists, which shows the rebuild of causal_edges was
  // undone.
  EXPECT_EQ(query_text(path, "SELECT COUNT(*) FROM pragma_table_info('causal_edges') WHERE name = 'created_at'"),
            "1");
  // No bm25_index table remains after the rollback.
  EXPECT_EQ(query_text(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'bm25_index'"), "0");
}

}  // namespace
}  // namespace quorvane::store
