/*
 * Drives resolve_commit_ref through every reference form in one fresh snapshot directory, in three
 * stages. The first runs with an unborn head. The second runs after three commits, plus two
 * hand-written objects sharing an 8-character prefix and a temporary file. The third runs after
 * the head ref is overwritten with garbage. Each stage is a table of cases checked by check, which
 * compares either the resolved name or the full error chain.
 */
#include "cli/commands/commit_ref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/snapshot/make_commit.h"
#include "cli/snapshot/snapshot_dir.h"
#include "cli/snapshot/snapshot_test_util.h"
#include "core/store/store.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli {
namespace {

using quorvane::test::write_file;

TEST(CommitRefTest, EveryReferenceForm) {
  quorvane::test::TempDir tmp;
  const std::string dir = tmp.file("db.qv");
  ASSERT_TRUE(snapshot::snapshot_state_init(dir).ok());
  auto store = *store::CausalStore::open_in_memory();

  struct Case {
    std::string reference, name, error;
  };
  // An empty error field means success is expected; a failed ASSERT returns from the lambda and
  // skips the remaining cases of that table.
  auto check = [&](const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      auto r = resolve_commit_ref(dir, c.reference);
      if (c.error.empty()) {
        ASSERT_TRUE(r.ok()) << c.reference << ": " << r.error().chain();
        EXPECT_EQ(*r, c.name) << c.reference;
      } else {
        ASSERT_FALSE(r.ok()) << c.reference;
        EXPECT_EQ(r.error().chain(), c.error) << c.reference;
      }
    }
  };
  check({{"HEAD", "", "no commits yet (HEAD is unborn)"},
         {"HEAD~1", "", "no commits yet (HEAD is unborn)"},
         {"HEAD~x", "", "expected HEAD or HEAD~N: invalid digit found in string"}});

  std::vector<std::string> names;
  // Each commit follows a new edge, and names keeps their hashes oldest first, so names[2] is HEAD
  // and names[0] the first commit.
  for (const char* text : {"one", "two", "three"}) {
    quorvane::test::insert_edge(store, {.from_id = text, .from_text = text, .to_id = "o", .to_text = "done"});
    names.push_back(snapshot::make_commit(store, dir, text, 1, "t")->meta.hash);
  }
  // Two more objects whose names share their first 8 characters.
  write_file(tmp.file("db.qv/objects/abcdef01" + std::string(56, '0')), "");
  write_file(tmp.file("db.qv/objects/abcdef01" + std::string(56, '1')), "");
  write_file(tmp.file("db.qv/objects/.tmp-1-2"), "");

  // "HEAD~4294967296" is one above UINT32_MAX, the largest accepted N; "HEAD~+2" uses the one
  // allowed leading plus sign.
  check({
      {"HEAD", names[2], ""},
      {"HEAD~0", names[2], ""},
      {"HEAD~1", names[1], ""},
      {"HEAD~+2", names[0], ""},
      {"HEAD~3", "", "HEAD~N walks past the first commit"},
      {"HEAD~", "", "expected HEAD or HEAD~N: cannot parse integer from empty string"},
      {"HEAD~4294967296", "", "expected HEAD or HEAD~N: number too large to fit in target type"},
      {"HEADS", "", "expected HEAD or HEAD~N"},
      {"head", "", "commit reference too short: 'head' (use >=8 hex chars, HEAD, or HEAD~N)"},
      {"1234567", "", "commit reference too short: '1234567' (use >=8 hex chars, HEAD, or HEAD~N)"},
      {names[1].substr(0, 8), names[1], ""},
      {names[0].substr(0, 20), names[0], ""},
      {"abcdef01", "", "ambiguous commit prefix 'abcdef01': matches 2"},
      {"ABCDEF01", "", "commit 'ABCDEF01' not found locally (pull first?)"},
      {names[0] + "0", "", "commit '" + names[0].substr(0, 8) + "' not found locally (pull first?)"},
      // A whole name is taken as it is (read later), but only a real name.
      {std::string(64, '9'), std::string(64, '9'), ""},
      {std::string(64, 'F'), "", "invalid commit hash: " + std::string(64, 'F')},
      {"../../../../../etc/passwd" + std::string(39, 'a'), "",
       "invalid commit hash: ../../../../../etc/passwd" + std::string(39, 'a')},
  });

  // A corrupt head only matters to the HEAD forms.
  write_file(snapshot::head_ref_path(dir), "garbage");
  check({{"HEAD", "", "corrupt ref refs/heads/main"}, {names[1].substr(0, 10), names[1], ""}});
}

}  // namespace
}  // namespace quorvane::cli
