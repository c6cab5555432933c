// Commits, the history and checkout through the built program: three
// states committed and listed, checkout back and forth with its backup, a
// damaged object, a history that comes back to an earlier state, and a
// checkout refused while another process holds the database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/snapshot/snapshot_test_util.h"
#include "core/store/store.h"
#include "tests/e2e/quorvane_process.h"
#include "tests/support/store_fixture.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using quorvane::test::read_file;
using quorvane::test::split_lines;
using quorvane::test::write_file;

// Compares with tests/e2e/golden/<name>; QUORVANE_UPDATE_GOLDEN rewrites it.
void expect_log_golden(const std::string& actual, const std::string& name) {
  // source_file resolves the golden file in the source tree, so an update run rewrites the
  // checked-in copy.
  const std::string path = source_file("tests/e2e/golden/" + name);
  if (std::getenv("QUORVANE_UPDATE_GOLDEN") != nullptr) {
    // In update mode the output is written and not compared, so that run cannot fail on a
    // mismatch.
    write_file(path, actual);
    return;
  }
  EXPECT_EQ(actual, read_file(path)) << "golden file " << path;
}

// Objects are stored under their full hash, and this returns the first whose name starts with
// `name` (here an 8-character prefix). It returns "" when none matches and expects the objects
// directory to exist.
std::string object_file(const std::string& db, const std::string& name) {
  for (const auto& e : fs::directory_iterator(db + ".qv/objects")) {
    if (e.path().filename().string().starts_with(name)) return e.path().string();
  }
  return "";
}

// Sets the created_at of an object's meta line (outside the hashed payload).
void set_created_at(const std::string& path, std::uint64_t seconds) {
  std::string text = read_file(path);
  // 13 is the length of `"created_at":`, so `at` points at the first digit. The key must be
  // present and its value must end at a comma.
  const auto at = text.find("\"created_at\":") + 13;
  text.replace(at, text.find(',', at) - at, std::to_string(seconds));
  write_file(path, text);
}

// `home` is declared first because `db` and `env` are initialized from it.
struct Repo {
  TempDir home;
  std::string db = home.file("memory.db");
  // The agent id set here is what ends up in each commit object's agent_id.
  EnvChanges env = clean_env(home.path(), {{"QUORVANE_AGENT_ID", "e2e-agent"}});

  RunResult run(std::vector<std::string> args) {
    args.push_back("--db");
    args.push_back(db);
    return run_quorvane(std::move(args), env);
  }
  std::string commit(const std::string& message) {
    const RunResult r = run({"commit", "-m", message});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::string count(const std::string& table, const std::string& file = "") {
    // With `file` given, the same count runs against another database, such as a checkout backup.
    return query_text(file.empty() ? db : file, "SELECT count(*) FROM " + table);
  }
};

TEST(CommitCliTest, ThreeStatesLogAndCheckout) {
  Repo repo;
  change_store(repo.db, [](const store::CausalStore& s) {
    insert_edge(s, {.from_id = "d1", .from_text = "pin the compiler version", .to_id = "o1",
                    .to_text = "builds became reproducible", .confidence = 0.9, .event_time = 100});
    insert_edge(s, {.from_id = "d2", .from_text = "retry flaky uploads", .to_id = "o2",
                    .to_text = "fewer failed deploys", .relation = "enabled", .event_time = 200});
  });
  std::string out = repo.commit("two lessons");
  // The report names the commit by the first 8 characters of the new HEAD. With two edges the
  // deltas are edges +2 and chunks +4.
  EXPECT_EQ(out, "commit " + head_of(repo.db).substr(0, 8) + " — two lessons  (Δ edges +2, meta_edges +0, chunks +4)\n");
  change_store(repo.db, [](const store::CausalStore& s) {
    insert_edge(s, {.from_id = "d3", .from_text = "cache the dependency tree", .to_id = "o3",
                    .to_text = "CI time halved", .event_time = 300});
    exec_sql(s, "INSERT INTO meta_causal_edges (from_id, to_id, relation, confidence, discovered_at, valid_from)"
                " VALUES ('d1', 'd3', 'similar_to', 0.7, 400, 400)");
  });
  repo.commit("a third lesson");
  change_store(repo.db, [](const store::CausalStore& s) {
    // d2 is closed with valid_to rather than deleted, so the edge count stays at 3 while the meta
    // edge really goes: edges +0 and meta_edges -1.
    exec_sql(s, "UPDATE causal_edges SET valid_to = 500 WHERE from_id = 'd2'; DELETE FROM meta_causal_edges;");
  });
  // The message is trimmed, so "  retire  " is printed as "retire".
  out = repo.commit("  retire  ");
  EXPECT_EQ(out, "commit " + head_of(repo.db).substr(0, 8) + " — retire  (Δ edges +0, meta_edges -1, chunks +0)\n");
  const RunResult again = repo.run({"commit", "-m", "no change"});
  EXPECT_EQ(again.out, "nothing to commit, working tree clean\n");

  // Fixed dates, so that the listing is the same on every run.
  std::vector<std::string> names;
  {
    RunResult r = repo.run({"log", "--oneline"});
    // The oneline listing is newest first, so names[0] is "retire" and names[2] is "two lessons".
    for (const auto& line : split_lines(r.out)) names.push_back(line.substr(0, 8));
  }
  ASSERT_EQ(names.size(), 3u);
  // The newest commit gets the latest time: i=0 adds 3·3600 and i=2 adds 3600. created_at sits
  // outside the hashed payload, so the hashes still check.
  for (std::size_t i = 0; i < 3; ++i) set_created_at(object_file(repo.db, names[i]), 1'767'604'050 + 3600 * (3 - i));

  RunResult r = repo.run({"log"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_log_golden(r.out, "commit_log.txt");
  r = repo.run({"log", "--oneline"});
  expect_log_golden(r.out, "commit_log_oneline.txt");
  // The leading plus sign is accepted as a limit of 2.
  r = repo.run({"log", "--limit", "+2"});
  expect_log_golden(r.out, "commit_log_limit2.txt");
  r = repo.run({"log", "--oneline", "--limit", "0"});
  // Even a limit of 0 prints a single line.
  EXPECT_EQ(split_lines(r.out).size(), 1u);

  // Back to the first commit: counts restored, the replaced state backed up.
  r = repo.run({"checkout", "HEAD~2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "checkout " + names[2] + " — two lessons  (edges 2, meta_edges 0, chunks 4 restored)");
  EXPECT_EQ(lines[1], "  imported 2");
  const std::string backup_prefix = "  pre-checkout backup: " + repo.db + ".qv/backups/pre-checkout-";
  ASSERT_TRUE(lines[2].starts_with(backup_prefix)) << lines[2];
  // 23 is the length of "  pre-checkout backup: ", leaving just the backup's path.
  const std::string backup = lines[2].substr(23);
  EXPECT_EQ(repo.count("causal_edges"), "2");
  // The backup holds the state the checkout replaced: 3 edges, one of them closed at 500.
  EXPECT_EQ(repo.count("causal_edges", backup), "3");
  EXPECT_EQ(query_text(backup, "SELECT count(*) FROM causal_edges WHERE valid_to = 500"), "1");
  EXPECT_EQ(head_of(repo.db).substr(0, 8), names[2]);

  // And forward again by the newest commit's first 8 characters.
  r = repo.run({"checkout", names[0]});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("checkout " + names[0] + " — retire  (edges 3, meta_edges 0, chunks 6 restored)\n"))
      << r.out;
  EXPECT_EQ(repo.count("causal_edges"), "3");
  EXPECT_EQ(query_text(repo.db, "SELECT count(*) FROM causal_edges WHERE valid_to = 500"), "1");
  EXPECT_EQ(head_of(repo.db).substr(0, 8), names[0]);
  // After the checkout the database matches HEAD, so a new commit finds nothing to do.
  EXPECT_EQ(repo.run({"commit", "-m", "x"}).out, "nothing to commit, working tree clean\n");

  // One byte of a payload changed: every reader refuses the object.
  const std::string middle = object_file(repo.db, names[1]);
  std::string text = read_file(middle);
  // Flipping the lowest bit of the fifth byte from the end changes the stored payload without
  // breaking the file's layout, so the hash check catches it.
  text[text.size() - 5] ^= 1;
  write_file(middle, text);
  const std::string integrity = "commit " + names[1] + " failed integrity check (hash mismatch: object corrupted)\n";
  r = repo.run({"log", "--oneline"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");  // the entry before it needs this commit for its deltas
  EXPECT_EQ(r.err, integrity);
  // HEAD~1 resolves to the damaged middle commit, and checkout refuses it with the same message as
  // log.
  r = repo.run({"checkout", "HEAD~1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, integrity);
}

TEST(CommitCliTest, EmptyStoreCommitsTheEmptyPayload) {
  Repo repo;
  EXPECT_EQ(repo.commit("nothing yet"), "commit e3b0c442 — nothing yet  (Δ edges +0, meta_edges +0, chunks +0)\n");
  const std::string name = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(head_of(repo.db), name);
  // HEAD is a symbolic ref to the main branch, with no trailing newline.
  EXPECT_EQ(read_file(repo.db + ".qv/HEAD"), "ref: refs/heads/main");
  const std::string object = read_file(repo.db + ".qv/objects/" + name);
  // The first commit's object begins with its format version and its own hash, then a null parent,
  // the message and the agent id.
  EXPECT_TRUE(object.starts_with("{\"format_version\":1,\"hash\":\"" + name +
                                 "\",\"parent\":null,\"message\":\"nothing yet\",\"agent_id\":\"e2e-agent\","
                                 "\"created_at\":"))
      << object;
  // The counts end the object's last line, and the object ends with two newlines.
  EXPECT_TRUE(object.ends_with(",\"counts\":{\"edges\":0,\"meta_edges\":0,\"chunks\":0}}\n\n")) << object;

  // Checking out an empty commit still writes a pre-checkout backup.
  const RunResult r = repo.run({"checkout", "HEAD"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("checkout e3b0c442 — nothing yet  (edges 0, meta_edges 0, chunks 0 restored)\n"
                                "  imported 0\n  pre-checkout backup: "))
      << r.out;
}

TEST(CommitCliTest, LogEndsWhenTheHistoryComesBackToAnEarlierState) {
  Repo repo;
  change_store(repo.db, [](const store::CausalStore& s) {
    insert_edge(s, {.from_id = "d1", .from_text = "use a lock file", .to_id = "o1", .to_text = "stable builds"});
  });
  repo.commit("state A");
  const std::string a = head_of(repo.db);
  change_store(repo.db, [](const store::CausalStore& s) {
    insert_edge(s, {.from_id = "d2", .from_text = "bump the runtime", .to_id = "o2", .to_text = "tests broke"});
  });
  repo.commit("state B");
  // Back to the content of A by hand, and committed again: A's object is
  // rewritten with B as its parent, and B's parent is A.
  change_store(repo.db, [](const store::CausalStore& s) { exec_sql(s, "DELETE FROM causal_edges WHERE from_id = 'd2'"); });
  const std::string out = repo.commit("back to A");
  // Commits are named by content, so returning to A's content gives A's hash again, and HEAD
  // becomes A once more.
  EXPECT_EQ(out, "commit " + a.substr(0, 8) + " — back to A  (Δ edges -1, meta_edges +0, chunks -2)\n");
  EXPECT_EQ(head_of(repo.db), a);

  // Log prints the HEAD entry and then stops with status 1, because A's parent B leads back to A.
  RunResult r = repo.run({"log", "--oneline"});
  EXPECT_EQ(r.status, 1);
  const auto lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_TRUE(lines[0].starts_with(a.substr(0, 8)) && lines[0].ends_with("  back to A")) << lines[0];
  EXPECT_EQ(r.err, "history cycle at " + a.substr(0, 8) + "\n");

  // With a limit of 1 the walk ends before it reaches the repeat.
  r = repo.run({"log", "--limit", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = repo.run({"checkout", "HEAD~2"});
  EXPECT_EQ(r.status, 0) << r.err;
  // HEAD~2 (A→B→A) resolves, but HEAD~3 is refused with the same cycle error.
  r = repo.run({"checkout", "HEAD~3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "history cycle at " + a.substr(0, 8) + "\n");
}

TEST(CommitCliTest, CheckoutRefusedWhileAnotherProcessHoldsTheDatabase) {
  Repo repo;
  change_store(repo.db, [](const store::CausalStore& s) {
    insert_edge(s, {.from_id = "d1", .from_text = "shard the queue", .to_id = "o1", .to_text = "latency fell"});
  });
  repo.commit("committed");

  // This test process is the other one: its connection has committed a
  // row that is still only in the write-ahead log.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(repo.db.c_str(), &other), SQLITE_OK);
  // With WAL mode and automatic checkpoints off, the inserted row stays in the -wal file while
  // this connection is open; the non-empty -wal confirms it.
  ASSERT_EQ(sqlite3_exec(other,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                         "INSERT INTO chunks (id, text, created_at) VALUES ('late', 'written after the commit', 9);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_GT(fs::file_size(repo.db + "-wal"), 0u);

  RunResult r = repo.run({"checkout", "HEAD"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Checkout is refused before it changes anything: stdout is empty and no backup is made.
  EXPECT_EQ(r.err, "database " + repo.db + " is in use by another process; close it and try again: database is locked\n");
  EXPECT_TRUE(fs::is_empty(repo.db + ".qv/backups"));
  sqlite3_close(other);
  // The late row survives the refused checkout.
  EXPECT_EQ(query_text(repo.db, "SELECT text FROM chunks WHERE id = 'late'"), "written after the commit");

  // Once it is closed, checkout goes ahead; the late row lives on in the backup.
  r = repo.run({"checkout", "HEAD"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The third output line holds the backup path after its 23-character label.
  const std::string backup = split_lines(r.out).at(2).substr(23);
  EXPECT_EQ(query_text(backup, "SELECT text FROM chunks WHERE id = 'late'"), "written after the commit");
  // The restored committed state does not include the late row.
  EXPECT_EQ(query_text(repo.db, "SELECT count(*) FROM chunks WHERE id = 'late'"), "0");
}

TEST(CommitCliTest, ArgumentErrorsAndEmptyHistories) {
  Repo repo;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string message_error = "commit requires -m <message> (git philosophy: messages are human intent)\n";
  const std::vector<Case> cases = {
      {{"commit"}, 1, "", message_error},
      {{"commit", "-m", "  ", "-m", ""}, 1, "", message_error},
      {{"commit", "-m"}, 1, "", "-m requires a message\n"},
      {{"commit", "-x"}, 1, "", "unexpected argument: -x\n"},
      {{"commit", "--amend"}, 1, "", "unknown flag: --amend\n"},
      {{"commit", "-m", "m", "--db"}, 1, "", "--db requires a path\n"},
      {{"log", "--db", repo.db}, 0, "(no commits yet)\n", ""},
      {{"log", "--limit", "-1"}, 1, "", "--limit must be an integer: invalid digit found in string\n"},
      {{"log", "--limit"}, 1, "", "--limit requires a number\n"},
      {{"log", "oneline"}, 1, "", "unexpected argument: oneline\n"},
      {{"checkout"}, 1, "", "checkout requires a <commit> argument (hash, HEAD, or HEAD~N)\n"},
      {{"checkout", "HEAD", "HEAD~1"}, 1, "", "unexpected extra argument: HEAD~1\n"},
      {{"checkout", "--hard", "HEAD"}, 1, "", "unknown flag: --hard\n"},
      {{"checkout", "HEAD", "--db", repo.db}, 1, "",
       "not a memory repo (no .qv state next to " + repo.db + "); commit first\n"},
  };
  for (const auto& c : cases) {
    // This calls run_quorvane directly instead of Repo::run, so only the cases that pass --db
    // themselves point at repo.db.
    const RunResult r = run_quorvane(c.args, repo.env);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // Nothing of the failed commands was created: log and the refused
  // commands open no database and make no directory.
  EXPECT_FALSE(fs::exists(repo.db));
  EXPECT_FALSE(fs::exists(repo.db + ".qv"));
}

}  // namespace
}  // namespace quorvane::test
