// The `import` command: arguments, report, and the export/import round trip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "cli/commands/commands.h"
#include "cli/snapshot/snapshot_test_util.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli {
namespace {

using snapshot::testing::read_file;
using snapshot::testing::split_lines;
using snapshot::testing::write_file;

const std::string kUsage =
    "Usage: quorvane import <file.jsonl> [--db <PATH>] [--dry-run] [--task-tag Y] [--align]\n"
    "--task-tag Y tags all imported edges (e.g. the source agent's name).\n"
    "--align      propagate state (valid_to/confidence) onto existing edges\n"
    "instead of skipping them (used by `pull` for snapshots).";

class ImportCommandTest : public ::testing::Test {
 protected:
  std::string run_import(CommandArgs args) { return run(cmd_import, std::move(args)); }
  std::string run_export(CommandArgs args) { return run(cmd_export, std::move(args)); }
  std::string run(CommandFn fn, CommandArgs args) {
    testing::StdoutCapture out;
    Status st = fn(args);
    stdout_ = out.text();
    return st.ok() ? "" : st.error().chain();
  }
  static std::string report(std::uint64_t imported, std::uint64_t dup, std::uint64_t invalid,
                            std::string_view extra = "", std::string_view aligned = "") {
    return fmt::format("=== Import complete{} ===\n  imported:          {}\n{}  skipped_duplicate: {}\n"
                       "  skipped_invalid:   {}\n",
                       extra, imported, aligned, dup, invalid);
  }

  testing::TempDir dir_;
  std::string stdout_;
};

TEST_F(ImportCommandTest, NoFileNamedPrintsUsageAndExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((void)cmd_import({}), ::testing::ExitedWithCode(1), ::testing::HasSubstr(kUsage + "\n"));
  EXPECT_EXIT((void)cmd_import({"--dry-run", "--align"}), ::testing::ExitedWithCode(1), ::testing::HasSubstr(kUsage));
}

TEST_F(ImportCommandTest, ArgumentErrors) {
  const std::pair<CommandArgs, std::string> cases[] = {
      {{"a.jsonl", "--db"}, "--db requires a path\n" + kUsage},
      {{"a.jsonl", "--task-tag"}, "--task-tag requires a value\n" + kUsage},
      {{"--dry", "a.jsonl"}, "unknown flag: --dry\n" + kUsage},
      {{"a.jsonl", "b.jsonl", "--bogus"}, "unexpected extra argument: b.jsonl\n" + kUsage},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(run_import(args), message);
}

TEST_F(ImportCommandTest, UnreadableFileFailsBeforeTheDatabaseIsTouched) {
  const std::string db = dir_.file("new/dir/x.db");
  EXPECT_EQ(run_import({dir_.file("missing.jsonl"), "--db", db}), "No such file or directory");
  EXPECT_EQ(run_import({dir_.path(), "--db", db}), "Is a directory");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("new")));
}

TEST_F(ImportCommandTest, DryRunCreatesTheDatabaseButWritesNoRows) {
  const std::string file = dir_.file("in.jsonl");
  write_file(file,
             "{\"type\":\"chunk\",\"id\":\"a\",\"text\":\"A\"}\n{\"type\":\"chunk\",\"id\":\"b\",\"text\":\"B\"}\n"
             "{\"type\":\"edge\",\"from_id\":\"a\",\"to_id\":\"b\",\"relation\":\"caused\"}\nnot json\n");
  const std::string db = dir_.file("deep/er/x.db");
  EXPECT_EQ(run_import({"--dry-run", file, "--db", db}), "");
  EXPECT_EQ(stdout_, report(1, 0, 1, " (DRY RUN)"));
  EXPECT_EQ(testing::query_text(db, "SELECT count(*) FROM chunks"), "0");
  EXPECT_EQ(run_import({file, "--db", db, "--task-tag", "--align"}), "");
  EXPECT_EQ(stdout_, report(1, 0, 1));
  EXPECT_EQ(testing::query_text(db, "SELECT task_tag FROM causal_edges"), "--align");
}

// Export with everything, import into an empty database, export again: the
// same lines but the header. A second import finds only duplicates, and an
// aligned import of a record without valid_to reopens a closed edge.
TEST_F(ImportCommandTest, ExportImportRoundTrip) {
  const std::string source = dir_.file("source.db");
  {
    auto store = store::CausalStore::open(source);
    ASSERT_TRUE(store.ok());
    snapshot::testing::fill_fixture(*store);
  }
  const std::string first = dir_.file("first.jsonl"), second = dir_.file("second.jsonl");
  const std::string copy = dir_.file("copy/copy.db");
  ASSERT_EQ(run_export({first, "--db", source, "--include-invalidated", "--no-redact"}), "");
  ASSERT_EQ(run_import({first, "--db", copy}), "");
  EXPECT_EQ(stdout_, report(7, 0, 0));
  ASSERT_EQ(run_export({second, "--db", copy, "--include-invalidated", "--no-redact"}), "");
  auto a = split_lines(read_file(first)), b = split_lines(read_file(second));
  ASSERT_EQ(a.size(), 13u);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(std::equal(a.begin() + 1, a.end(), b.begin() + 1));

  ASSERT_EQ(run_import({first, "--db", copy}), "");
  EXPECT_EQ(stdout_, report(0, 7, 0));

  // The closed "enabled" edge, sent again without its valid_to.
  std::string reopen;
  for (const auto& line : a) {
    if (line.find("\"type\":\"chunk\"") != std::string::npos || line.find("\"relation\":\"enabled\"") != std::string::npos) {
      reopen += line + "\n";
    }
  }
  const auto at = reopen.find("\"valid_to\":2000");
  ASSERT_NE(at, std::string::npos);
  reopen.replace(at, 15, "\"valid_to\":null");
  write_file(dir_.file("reopen.jsonl"), reopen);
  EXPECT_EQ(testing::query_text(copy, "SELECT valid_to FROM causal_edges WHERE relation = 'enabled'"), "2000");
  ASSERT_EQ(run_import({dir_.file("reopen.jsonl"), "--align", "--db", copy}), "");
  EXPECT_EQ(stdout_, report(0, 0, 0, "", "  aligned:           1\n"));
  EXPECT_EQ(testing::query_text(copy, "SELECT ifnull(valid_to, 'open') FROM causal_edges WHERE relation = 'enabled'"),
            "open");
}

}  // namespace
}  // namespace quorvane::cli
