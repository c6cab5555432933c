// The store and graph commands end to end on the seeded fixture memory:
// stats, migrate, restore, link, refute and wiki, each through the built
// program, stdout and stderr compared with golden texts (paths and the file
// size stand as {DB}, {DIR} and {SIZE}). Then the refutation grades read
// back from the database, usage errors with their exit statuses, and the
// note vault file by file against a golden tree.
//
// QUORVANE_UPDATE_GOLDEN=1 rewrites the golden files from what the program
// prints (review the diff before committing it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "core/hippocampus/load.h"
#include "core/hippocampus/refutation.h"
#include "core/hippocampus/relation.h"
#include "tests/e2e/quorvane_process.h"
#include "tests/support/files.h"
#include "tests/support/fixture_db.h"
#include "tests/support/replace_all.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kGolden = "tests/e2e/golden/store/";

bool updating() {
  const char* v = std::getenv("QUORVANE_UPDATE_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

class StoreCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(write_fixture_db(db_).ok()); }

  // The golden text with its placeholders filled in.
  std::string expand(std::string text) const {
    text = replace_all(text, "{DB}", db_);
    return replace_all(text, "{DIR}", home_.path());
  }
  // Actual output with the run's own paths put back as placeholders.
  std::string generalize(std::string text) const {
    text = replace_all(text, db_, "{DB}");
    return replace_all(text, home_.path(), "{DIR}");
  }

  // Runs `quorvane args...` (QUORVANE_DB naming the fixture) and compares
  // stdout with golden/NAME.out and stderr with golden/NAME.err (empty when
  // the file is missing).
  void expect_golden(const std::string& name, const std::vector<std::string>& args, int status = 0,
                     const std::map<std::string, std::string>& fill = {}) {
    SCOPED_TRACE(name);
    const RunResult r = run_quorvane(args, clean_env(home_.path(), {{"QUORVANE_DB", db_}}));
    EXPECT_EQ(r.status, status) << r.err;
    const fs::path out_file = source_file(kGolden + name + ".out");
    const fs::path err_file = source_file(kGolden + name + ".err");
    std::string out = generalize(r.out), err = generalize(r.err);
    for (const auto& [key, value] : fill) out = replace_all(out, value, key);
    if (updating()) {
      write_file(out_file, out);
      if (!err.empty()) write_file(err_file, err);
      else fs::remove(err_file);
      return;
    }
    std::string want_out = expand(read_file(out_file));
    for (const auto& [key, value] : fill) want_out = replace_all(want_out, key, value);
    EXPECT_EQ(r.out, want_out);
    EXPECT_EQ(r.err, fs::exists(err_file) ? expand(read_file(err_file)) : "");
  }

  TempDir home_;
  std::string db_ = home_.file("fixture.db");
};

std::string size_text_of(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double v = static_cast<double>(bytes) / 1024.0;
  const char* unit = "KiB";
  if (v >= 1024.0) v /= 1024.0, unit = "MiB";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, unit);
  return buf;
}

TEST_F(StoreCommandsTest, EachCommandOnTheFixture) {
  expect_golden("stats", {"stats", "--db", db_}, 0, {{"{SIZE}", size_text_of(fs::file_size(db_))}});
  expect_golden("migrate", {"migrate", "--db", db_});
  expect_golden("migrate_dry_run", {"migrate", "--dry-run", "--db", home_.file("new/m.db")});
  EXPECT_FALSE(fs::exists(home_.file("new")));
  expect_golden("restore", {"restore", "5", "--db", db_});
  expect_golden("restore_live", {"restore", "1", "--db", db_});
  expect_golden("link", {"link", "ignored"});
  expect_golden("refute", {"refute"});
  expect_golden("refute_store", {"refute", "--store"});
  expect_golden("wiki_html", {"wiki", "--db", db_, "--out", home_.file("w")});
  expect_golden("wiki_vault", {"wiki", "--format", "obsidian", "--out", home_.file("v"), "--db", db_});
  expect_golden("stats_after", {"stats", "--db", db_}, 0, {{"{SIZE}", size_text_of(fs::file_size(db_))}});

  // The vault, file by file.
  const fs::path vault = home_.file("v");
  const fs::path golden_vault = source_file(kGolden + "wiki_vault");
  std::vector<std::string> got, want;
  for (const auto& e : fs::recursive_directory_iterator(vault)) {
    if (e.is_regular_file()) got.push_back(fs::relative(e.path(), vault).string());
  }
  std::sort(got.begin(), got.end());
  if (updating()) {
    fs::remove_all(golden_vault);
    for (const auto& f : got) {
      fs::create_directories((golden_vault / f).parent_path());
      write_file(golden_vault / f, read_file(vault / f));
    }
    return;
  }
  for (const auto& e : fs::recursive_directory_iterator(golden_vault)) {
    if (e.is_regular_file()) want.push_back(fs::relative(e.path(), golden_vault).string());
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  for (const auto& f : want) EXPECT_EQ(read_file(vault / f), read_file(golden_vault / f)) << f;
}

// `refute --store`, then the database: every live causal edge carries the
// grade and test details that the battery gives its own graph link.
TEST_F(StoreCommandsTest, StoredGradesSitOnTheEdgesTheyWereComputedFor) {
  // Bridges from `link` first, so that links of one chunk are not in event order.
  ASSERT_EQ(run_quorvane({"link"}, clean_env(home_.path(), {{"QUORVANE_DB", db_}})).status, 0);
  const RunResult r = run_quorvane({"refute", "--store"}, clean_env(home_.path(), {{"QUORVANE_DB", db_}}));
  ASSERT_EQ(r.status, 0) << r.err;

  auto store = store::CausalStore::open(db_);
  ASSERT_TRUE(store.ok());
  auto loaded = hippocampus::load_activation_graph(*store);
  ASSERT_TRUE(loaded.ok());
  const hippocampus::ActivationGraph& g = loaded->graph;
  auto conn = store->conn();
  ASSERT_TRUE(conn.ok());
  auto st = conn->get().prepare("SELECT id, from_id, to_id, relation, valid_to IS NULL, refutation_grade, "
                                "refutation_detail FROM causal_edges ORDER BY id");
  ASSERT_TRUE(st.ok());
  int live = 0;
  while (*st->step()) {
    const std::int64_t id = *st->int64(0);
    SCOPED_TRACE("edge " + std::to_string(id));
    if (*st->int64(4) == 0) {
      EXPECT_TRUE(st->is_null(5));  // closed edges are not graded
      continue;
    }
    ++live;
    // The edge's own link: its two chunks and its relation (one per edge here).
    const auto from = g.find(*st->text(1));
    const auto to = g.find(*st->text(2));
    ASSERT_TRUE(from && to);
    std::vector<std::uint32_t> slots;
    for (const auto& [target, slot] : g.forward_slots(*from)) {
      if (target == *to && g.kinds()[slot] == hippocampus::Relation::parse_code(*st->text(3))) slots.push_back(slot);
    }
    ASSERT_EQ(slots.size(), 1u);
    const hippocampus::RefutationReport report = hippocampus::refute_edge(g, slots[0]);
    EXPECT_EQ(*st->text(5), std::string(1, report.grade));
    const nlohmann::json detail = nlohmann::json::parse(*st->text(6));
    ASSERT_EQ(detail.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(detail[k]["name"], report.tests[k].name);
      EXPECT_EQ(detail[k]["detail"], report.tests[k].detail);
      EXPECT_EQ(detail[k]["score"].get<double>(), static_cast<double>(report.tests[k].score));
    }
  }
  EXPECT_EQ(live, 13);  // 11 of the fixture, 2 bridges
  EXPECT_TRUE(r.err.ends_with("  Stored grades for 13 edges\n")) << r.err;
}

TEST_F(StoreCommandsTest, UsageErrorsAndExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string stats_usage = "Usage: quorvane stats [--db <PATH>]";
  const std::string migrate_usage = "Usage: quorvane migrate [--db <PATH>]";
  const std::string restore_usage = "Usage: quorvane restore <edge_id> [--db <PATH>]";
  const std::string empty = home_.file("empty.db");
  const Case cases[] = {
      {{"stats", "foo"}, 1, "", "unknown flag: foo\n" + stats_usage + "\n"},
      {{"stats", "--db"}, 1, "", "--db requires a path\n" + stats_usage + "\n"},
      {{"migrate", "--verbose"}, 1, "", "unknown flag: --verbose\n" + migrate_usage + "\n"},
      {{"migrate", "--db"}, 1, "", "--db requires a path\n" + migrate_usage + "\n"},
      {{"restore"}, 1, "", restore_usage + "\n"},
      {{"restore", "abc"}, 1, "", "edge id must be an integer, got: abc\n"},
      {{"restore", "4", "5"}, 1, "", "unexpected argument: 5\n"},
      {{"restore", "4", "--db"}, 1, "", "--db requires a path\n" + restore_usage + "\n"},
      {{"wiki", "notes"}, 1, "", "unknown flag \"notes\"\n"},
      {{"wiki", "--db", db_, "--format", "json", "--out", home_.file("j")}, 1,
       "Exporting 11 edges + 4 facts as json to " + home_.file("j") + "\n",
       "unknown format \"json\"; expected obsidian|html\n"},
      {{"stats", "--db", home_.file("no/such/dir.db")}, 1, "",
       "cannot open the database " + home_.file("no/such/dir.db") + " (from --db): the directory " +
           home_.file("no/such") + " does not exist\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const RunResult r = run_quorvane(c.args, clean_env(home_.path(), {{"QUORVANE_DB", empty}}));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(empty));  // no argument error opened the database
  // `link` on an empty database: the header, then the error.
  const RunResult r = run_quorvane({"link"}, clean_env(home_.path(), {{"QUORVANE_DB", empty}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "=== Causal Chain Linker ===\nDB: " + empty + " (0 edges before linking)\n\n");
  EXPECT_EQ(r.err, "No edges. Run `extract` or `reasoning` first.\n");
}

}  // namespace
}  // namespace quorvane::test
