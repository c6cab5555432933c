// The content generation must move for every write that appending readers
// cannot see, whoever makes it, and for nothing else.
#include "core/store/index/content_generation.h"

#include <gtest/gtest.h>

#include "core/store/sqlite/pool.h"
#include "core/store/store.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::store {
namespace {

// Written from a foreign handle, it only appends to recall_audit. The first case expects it to
// move nothing, and the read-only test uses it as a commit that an untracked file cannot tell
// apart from any other.
const std::string kAuditRow =
    "INSERT INTO recall_audit (created_at, query, server, mode, seeds_json, activated_nodes, max_hop, "
    "results_json, latency_ms, result_count) VALUES (1, 'q', 's', 'm', '[]', 0, 0, '[]', 0.5, 0)";

// Writable but not creating, so the file must already exist; URI filenames are accepted.
constexpr int kRawFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI;

// Opens a second connection outside CausalStore, so its writes reach the store from elsewhere. The
// 5000 ms busy timeout makes it wait for locks held by the store's connections rather than fail at
// once.
Connection raw_handle(const std::string& path) {
  auto c = Connection::open(path, kRawFlags);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().what());
  EXPECT_TRUE(c->exec("PRAGMA busy_timeout=5000").ok());
  return std::move(*c);
}

// An ASSERT failure here returns from this helper only; the calling test goes on to its next step.
void run(Connection& c, const std::string& sql) {
  auto st = c.exec(sql);
  ASSERT_TRUE(st.ok()) << sql << ": " << st.error().what();
}

// Reads through a connection taken from the store. On an error it records a failure and returns a
// default ContentGeneration, so the caller's comparisons still run.
ContentGeneration read_generation(const CausalStore& store) {
  auto c = store.conn();
  auto g = store.content_watch().read(c->get());
  EXPECT_TRUE(g.ok()) << (g.ok() ? "" : g.error().what());
  return g.ok() ? *g : ContentGeneration{};
}

// The mask bit of one watched table, as ContentChanges reports it in rewritten and retired.
std::uint32_t bit(Watched t) { return 1u << static_cast<unsigned>(t); }

// The cases run in order on one file and build on each other. 'fact retired' changes the key 'k'
// that 'appended fact' added, 'fact deleted' removes the row with id -5 that the case before it
// inserted, and 'edge endpoint' points d2 at the chunk c9 appended earlier. Reordering or dropping
// a case changes what the later ones touch.
TEST(ContentGeneration, MovesForRewritesOfIndexedRowsFromAnyHandleOnly) {
  test::TempDir dir;
  const std::string path = dir.file("gen.db");
  auto store = CausalStore::open(path);
  ASSERT_TRUE(store.ok());
  // Every watched table gets rows before the cases run: two edges, a fact, and that fact's
  // embedding.
  test::insert_edge(*store, {.from_id = "d1", .from_text = "tune cache", .to_id = "o1", .to_text = "faster"});
  test::insert_edge(*store, {.from_id = "d2", .from_text = "pin compiler", .to_id = "o2", .to_text = "stable"});
  const auto fact = *store->upsert_fact("db", "postgres", "user", "agent", 0.5);
  ASSERT_TRUE(store->upsert_fact_embedding(fact, "m", std::vector<float>{1, 2}).ok());
  // All case SQL runs on this handle, so every change reaches the store as a write it did not make
  // itself.
  Connection other = raw_handle(path);

  struct Case {
    const char* what;
    std::string sql;
    // The expected masks: rewritten for content changed or removed in place, retired for rows
    // whose validity, scope or tag changed.
    std::uint32_t rewritten;
    std::uint32_t retired;
  };
  // The first seven cases touch counters, scores or an unchanged value, or append new rows, and
  // must move nothing; each later case must set exactly one bit in one mask. 'fact below the
  // newest id' inserts id -5, beneath the existing ids, so it counts as a rewrite rather than an
  // append.
  const Case cases[] = {
      {"audit row", kAuditRow, 0, 0},
      {"access count", "UPDATE causal_edges SET access_count = access_count + 1, last_accessed_at = 9", 0, 0},
      {"q value", "UPDATE chunks SET q_value = 0.9", 0, 0},
      {"confidence", "UPDATE agent_facts SET confidence = 0.1", 0, 0},
      {"same value", "UPDATE agent_facts SET value = value", 0, 0},
      {"appended fact", "INSERT INTO agent_facts (key, value, created_at, updated_at) VALUES ('k', 'v', 1, 1)", 0, 0},
      {"appended chunk", "INSERT INTO chunks (id, text, created_at) VALUES ('c9', 'new text', 1)", 0, 0},
      {"fact value in place", "UPDATE agent_facts SET value = 'mysql' WHERE value = 'postgres'",
       bit(Watched::kFacts), 0},
      {"fact retired", "UPDATE agent_facts SET valid_to = 5 WHERE key = 'k'", 0, bit(Watched::kFacts)},
      {"fact scope", "UPDATE agent_facts SET scope = 'agent' WHERE key = 'db'", 0, bit(Watched::kFacts)},
      {"fact below the newest id",
       "INSERT INTO agent_facts (id, key, value, created_at, updated_at) VALUES (-5, 'k', 'low', 1, 1)",
       bit(Watched::kFacts), 0},
      {"fact deleted", "DELETE FROM agent_facts WHERE id = -5", bit(Watched::kFacts), 0},
      {"edge task tag", "UPDATE causal_edges SET task_tag = 'ops'", 0, bit(Watched::kEdges)},
      {"edge retired", "UPDATE causal_edges SET valid_to = 3 WHERE from_id = 'd2'", 0, bit(Watched::kEdges)},
      {"edge endpoint", "UPDATE causal_edges SET to_id = 'c9' WHERE from_id = 'd2'", bit(Watched::kEdges), 0},
      {"edge deleted", "DELETE FROM causal_edges WHERE from_id = 'd2'", bit(Watched::kEdges), 0},
      {"chunk text", "UPDATE chunks SET text = 'other' WHERE id = 'd1'", bit(Watched::kChunks), 0},
      {"vector", "UPDATE agent_facts_embeddings SET vector = x'0000803f'", bit(Watched::kFactEmbeddings), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ContentGeneration before = read_generation(*store);
    // An untracked generation reports every commit as reload_all, which would hide what each case
    // checks.
    ASSERT_TRUE(before.tracked);
    run(other, c.sql);
    const ContentChanges changes = content_changes(before, read_generation(*store));
    // No case replaces the file, so a full reload would always be wrong here.
    EXPECT_FALSE(changes.reload_all);
    EXPECT_EQ(changes.rewritten, c.rewritten);
    EXPECT_EQ(changes.retired, c.retired);
  }
  // Through the store's own upsert: an embedding replaced in place.
  const ContentGeneration before = read_generation(*store);
  // The store's own write must be reported just like the foreign writes above.
  ASSERT_TRUE(store->upsert_fact_embedding(fact, "m", std::vector<float>{3, 4}).ok());
  EXPECT_EQ(content_changes(before, read_generation(*store)).rewritten, bit(Watched::kFactEmbeddings));
}

TEST(ContentGeneration, AnotherFileOrAReplacedOneReloadsEverything) {
  test::TempDir dir;
  auto a = CausalStore::open(dir.file("a.db"));
  auto b = CausalStore::open(dir.file("b.db"));
  ASSERT_TRUE(a.ok() && b.ok());
  const ContentGeneration ga = read_generation(*a);
  // With no earlier generation there is nothing to compare against, so everything reloads.
  EXPECT_TRUE(content_changes(std::nullopt, ga).reload_all);
  EXPECT_TRUE(content_changes(ga, ga).none());
  EXPECT_TRUE(content_changes(ga, read_generation(*b)).reload_all);  // a fresh file has its own token

  {
    auto c = a->conn();
    // After file a is marked replaced, the earlier generation ga must compare as reload_all.
    ASSERT_TRUE(mark_content_replaced(c->get()).ok());
  }
  EXPECT_TRUE(content_changes(ga, read_generation(*a)).reload_all);

  // A copy put over the file through the backup API moves the schema cookie.
  const ContentGeneration before = read_generation(*a);
  // The backup copies every page of b over a in one step, because -1 asks for all of them.
  Connection dest = raw_handle(dir.file("a.db"));
  Connection src = raw_handle(dir.file("b.db"));
  sqlite3_backup* backup = sqlite3_backup_init(dest.raw(), "main", src.raw(), "main");
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  EXPECT_TRUE(content_changes(before, read_generation(*a)).reload_all);
}

TEST(ContentGeneration, AFileWithoutItIsTrackedOnceOpenedWritableAndUntrackedReadOnly) {
  test::TempDir dir;
  const std::string path = dir.file("old.db");
  {
    auto store = CausalStore::open(path);
    ASSERT_TRUE(store.ok());
    // As an earlier build left it.
    Connection c = raw_handle(path);
    // Collects every trigger name first; the drops below then remove all tracking, so the file
    // looks as if it never had any.
    auto names = c.prepare("SELECT name FROM sqlite_master WHERE type = 'trigger'");
    std::vector<std::string> triggers;
    while (*names->step()) triggers.emplace_back(names->text_view(0));
    // Replacing the statement with an empty one finishes the SELECT before the DROPs run on the
    // same connection.
    names = Statement();
    // A writable open must have installed triggers; otherwise the drops would simulate nothing.
    EXPECT_FALSE(triggers.empty());
    for (const auto& t : triggers) run(c, "DROP TRIGGER " + t);
    run(c, "DROP TABLE content_generation");
  }
  {
    // A read-only URI open cannot install the table or the triggers, so the generation stays
    // untracked.
    auto ro = CausalStore::open("file:" + path + "?mode=ro");
    ASSERT_TRUE(ro.ok()) << ro.error().what();
    const ContentGeneration g = read_generation(*ro);
    EXPECT_FALSE(g.tracked);
    // Two reads with no commit between them still compare as unchanged.
    EXPECT_TRUE(content_changes(g, read_generation(*ro)).none());
    Connection other = raw_handle(path);
    run(other, kAuditRow);
    // Untracked: any commit reads as a change of everything.
    EXPECT_TRUE(content_changes(g, read_generation(*ro)).reload_all);
  }
  // Opening the file writable installs the tracking again.
  auto rw = CausalStore::open(path);
  ASSERT_TRUE(rw.ok());
  EXPECT_TRUE(read_generation(*rw).tracked);
}

}  // namespace
}  // namespace quorvane::store
