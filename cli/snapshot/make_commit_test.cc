/*
 * Drives make_commit and commit import against a temporary snapshot directory and an in-memory
 * store. It covers chaining, unchanged commits and deltas. It checks failures that happen after a
 * commit has landed, and that a corrupt head is not taken for an empty history. It checks that
 * import applies commits in list order and refuses bad names and other format versions.
 */
#include "cli/snapshot/make_commit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/snapshot/commit_import.h"
#include "cli/snapshot/refs.h"
#include "cli/snapshot/snapshot_dir.h"
#include "cli/snapshot/snapshot_test_util.h"
#include "core/store/store.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::snapshot {
namespace {

namespace fs = std::filesystem;
using quorvane::test::insert_edge;

struct Repo {
  quorvane::test::TempDir tmp;
  // `tmp` is declared before this member, so it exists when this path is built inside it;
  // reordering the two members would break that.
  std::string dir = tmp.file("db.qv");
  // Dereferences the opened store directly; the fixture assumes opening in memory succeeds.
  store::CausalStore store = *store::CausalStore::open_in_memory();
  // Every test starts from an initialized snapshot directory, so make_commit's subdirectories
  // exist.
  Repo() { EXPECT_TRUE(snapshot_state_init(dir).ok()); }

  CommitOutcome commit(const std::string& message) {
    auto out = make_commit(store, dir, message, 1'767'604'050, "tester");
    EXPECT_TRUE(out.ok()) << out.error().chain();
    // On failure, a default outcome is returned so the test goes on and fails on its own
    // expectations.
    return out.ok() ? *out : CommitOutcome{};
  }
};

TEST(MakeCommitTest, CommitsChainAndReportDeltas) {
  Repo repo;
  quorvane::test::fill_fixture(repo.store);
  const CommitOutcome first = repo.commit("fixture");
  EXPECT_FALSE(first.meta.parent);
  // The fixture's counts are 4 edges, 3 meta-edges and 5 chunks; as a first commit, the deltas
  // equal these.
  EXPECT_EQ(first.meta.counts, (Counts{.edges = 4, .meta_edges = 3, .chunks = 5}));
  EXPECT_EQ(first.deltas.edges, 4);

  // Nothing changed, so the payload hashes to the head's name and nothing is written.
  EXPECT_TRUE(repo.commit("same again").unchanged);

  // Leaves 1 of 4 edges and 0 of 3 meta-edges, which gives deltas of -3 and -3.
  quorvane::test::exec_sql(repo.store, "DELETE FROM meta_causal_edges; DELETE FROM causal_edges WHERE id > 1;");
  const CommitOutcome second = repo.commit("fewer");
  EXPECT_EQ(second.meta.parent, first.meta.hash);
  EXPECT_EQ(second.deltas.edges, -3);
  EXPECT_EQ(second.deltas.meta_edges, -3);
  // read_head returns a result holding an optional name, hence the double dereference.
  EXPECT_EQ(**read_head(repo.dir), second.meta.hash);
  auto read = read_local_commit(repo.dir, second.meta.hash);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->meta.message, "fewer");
  EXPECT_EQ(read->meta.agent_id, "tester");
}

TEST(MakeCommitTest, MissingParentFailsAfterTheCommitLanded) {
  Repo repo;
  const CommitOutcome first = repo.commit("empty");
  // Removing the parent object makes only step 4 fail; the export, the write and the head move
  // still succeed.
  fs::remove(*object_path(repo.dir, first.meta.hash));
  insert_edge(repo.store, {.from_id = "d", .from_text = "a", .to_id = "o", .to_text = "b"});
  auto out = make_commit(repo.store, repo.dir, "next", 1, "tester");
  ASSERT_FALSE(out.ok());
  // The error names the removed parent by its eight-character short name.
  EXPECT_EQ(out.error().what(), "commit e3b0c442 not found locally (pull first?)");
  const auto head = **read_head(repo.dir);
  // The head has moved off the first commit, and the object it names exists.
  EXPECT_NE(head, first.meta.hash);
  EXPECT_TRUE(fs::exists(*object_path(repo.dir, head)));
}

TEST(MakeCommitTest, CorruptHeadIsNotTakenForAnEmptyHistory) {
  Repo repo;
  // An unreadable head must fail the commit instead of being read as "no parent", which would
  // start a new history.
  quorvane::test::write_file(head_ref_path(repo.dir), "oops");
  auto out = make_commit(repo.store, repo.dir, "m", 1, "tester");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().chain(), "corrupt ref refs/heads/main");
  // The failure comes before any object is written.
  EXPECT_TRUE(fs::is_empty(objects_dir(repo.dir)));
}

TEST(CommitImportTest, ImportsCommitsOldestFirstWithAlignment) {
  Repo repo;
  quorvane::test::fill_fixture(repo.store);
  const std::string first = repo.commit("fixture").meta.hash;
  quorvane::test::exec_sql(repo.store, "UPDATE causal_edges SET confidence = 0.99 WHERE id = 1");
  const std::string second = repo.commit("more confident").meta.hash;

  int fetches = 0;
  const ObjectFetcher local = local_object_fetcher(repo.dir);
  // Wraps the local fetcher to count object fetches per import call.
  const ObjectFetcher counted = [&](const std::string& name) {
    ++fetches;
    return local(name);
  };
  auto target = *store::CausalStore::open_in_memory();
  // An empty list of commits fetches nothing and returns zeroed stats.
  auto none = import_commit_snapshot(target, counted, {});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, ImportStats{});
  EXPECT_EQ(fetches, 0);

  const std::vector<std::string> both = {first, second};
  auto stats = import_commit_snapshot(target, counted, both);
  ASSERT_TRUE(stats.ok()) << stats.error().chain();
  // Each of the 2 commits is fetched once, so `fetches` is 2 after this call.
  EXPECT_EQ(*stats, (ImportStats{.imported = 7, .aligned = 7}));
  // The later commit's 0.99 wins, which shows the commits are applied in list order.
  EXPECT_EQ(quorvane::test::query_one(target, "SELECT confidence FROM causal_edges ORDER BY id LIMIT 1"), "0.99");

  // A name holding path separators is refused before any fetch, so `fetches` stays 2.
  const std::vector<std::string> bad = {"../../etc/passwd"};
  auto refused = import_commit_snapshot(target, counted, bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(), "invalid commit hash: ../../etc/passwd");
  EXPECT_EQ(fetches, 2);
}

TEST(CommitImportTest, OtherFormatVersionStopsAfterEarlierCommitsLanded) {
  Repo repo;
  insert_edge(repo.store, {.from_id = "d", .from_text = "retry", .to_id = "o", .to_text = "worked"});
  const std::string first = repo.commit("one").meta.hash;
  insert_edge(repo.store, {.from_id = "d2", .from_text = "cache", .to_id = "o2", .to_text = "faster"});
  const std::string second = repo.commit("two").meta.hash;
  // Version 2 in the meta line: the name still verifies, the import refuses.
  const std::string path = *object_path(repo.dir, second);
  std::string text = quorvane::test::read_file(path);
  // 18 is the length of "\"format_version\":1", so only the digit changes.
  text.replace(text.find("\"format_version\":1"), 18, "\"format_version\":2");
  quorvane::test::write_file(path, text);

  auto target = *store::CausalStore::open_in_memory();
  const std::vector<std::string> both = {first, second};
  auto stats = import_commit_snapshot(target, local_object_fetcher(repo.dir), both);
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error().chain(), "unsupported commit format_version 2");
  // The first commit's single edge stays in the target, so the second commit's failure does not
  // undo earlier commits.
  EXPECT_EQ(quorvane::test::query_one(target, "SELECT count(*) FROM causal_edges"), "1");
}

}  // namespace
}  // namespace quorvane::snapshot
