// The `import` command: arguments, reading the file, creating the database, the report.
// (The export/import round trip runs through the built program in tests/e2e.)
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

using ::quorvane::test::write_file;

// Must match kUsage in import.cc exactly, since option errors and the usage exit are compared
// against it.
const std::string kImportUsage =
    "Usage: quorvane import <file.jsonl> [--db <PATH>] [--dry-run] [--task-tag Y] [--align]\n"
    "--task-tag Y tags all imported edges (e.g. the source agent's name).\n"
    "--align      propagate state (valid_to/confidence) onto existing edges\n"
    "instead of skipping them (used by `pull` for snapshots).";

class ImportCommandTest : public ::testing::Test {
 protected:
  std::string run_import(CommandArgs args) { return run(cmd_import, std::move(args)); }
  // Captures stdout into stdout_ and returns "" on success or the error chain on failure.
  std::string run(CommandFn fn, CommandArgs args) {
    test::StdoutCapture out;
    Status st = fn(args);
    stdout_ = out.text();
    return st.ok() ? "" : st.error().chain();
  }
  // The stdout report expected from cmd_import; extra follows "Import complete" and aligned goes
  // between the imported and skipped_duplicate lines, matching the order there.
  static std::string report(std::uint64_t imported, std::uint64_t dup, std::uint64_t invalid,
                            std::string_view extra = "", std::string_view aligned = "") {
    return fmt::format("=== Import complete{} ===\n  imported:          {}\n{}  skipped_duplicate: {}\n"
                       "  skipped_invalid:   {}\n",
                       extra, imported, aligned, dup, invalid);
  }

  test::TempDir dir_;
  std::string stdout_;
};

TEST_F(ImportCommandTest, NoFileNamedPrintsUsageAndExits) {
  // The threadsafe style runs each death statement in a fresh process, which usage_exit's
  // std::exit needs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((void)cmd_import({}), ::testing::ExitedWithCode(1), ::testing::HasSubstr(kImportUsage + "\n"));
  // Flags alone name no file, so this list also reaches the usage exit.
  EXPECT_EXIT((void)cmd_import({"--dry-run", "--align"}), ::testing::ExitedWithCode(1), ::testing::HasSubstr(kImportUsage));
}

TEST_F(ImportCommandTest, ArgumentErrors) {
  // Option errors come back as the message, a newline and the usage; with two problems, the extra
  // positional is reported and the later unknown flag is not.
  const std::pair<CommandArgs, std::string> cases[] = {
      {{"a.jsonl", "--db"}, "--db requires a path\n" + kImportUsage},
      {{"a.jsonl", "--task-tag"}, "--task-tag requires a value\n" + kImportUsage},
      {{"--dry", "a.jsonl"}, "unknown flag: --dry\n" + kImportUsage},
      {{"a.jsonl", "b.jsonl", "--bogus"}, "unexpected extra argument: b.jsonl\n" + kImportUsage},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(run_import(args), message);
}

TEST_F(ImportCommandTest, UnreadableFileFailsBeforeTheDatabaseIsTouched) {
  const std::string db = dir_.file("new/dir/x.db");
  EXPECT_EQ(run_import({dir_.file("missing.jsonl"), "--db", db}),
            "cannot read " + dir_.file("missing.jsonl") + ": No such file or directory");
  // A directory opens, but reading it fails with "Is a directory".
  EXPECT_EQ(run_import({dir_.path(), "--db", db}), "cannot read " + dir_.path() + ": Is a directory");
  // Neither failure created the database's parent directories.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("new")));
}

TEST_F(ImportCommandTest, DryRunCreatesTheDatabaseButWritesNoRows) {
  const std::string file = dir_.file("in.jsonl");
  write_file(file,
             "{\"type\":\"chunk\",\"id\":\"a\",\"text\":\"A\"}\n{\"type\":\"chunk\",\"id\":\"b\",\"text\":\"B\"}\n"
             "{\"type\":\"edge\",\"from_id\":\"a\",\"to_id\":\"b\",\"relation\":\"caused\"}\nnot json\n");
  const std::string db = dir_.file("deep/er/x.db");
  EXPECT_EQ(run_import({"--dry-run", file, "--db", db}), "");
  // Of the four lines, only the edge counts as imported and the non-JSON line as invalid; the
  // chunk lines count in neither.
  EXPECT_EQ(stdout_, report(1, 0, 1, " (DRY RUN)"));
  EXPECT_EQ(test::query_text(db, "SELECT count(*) FROM chunks"), "0");
  // --task-tag takes "--align" as its value, so this run imports without alignment and tags the
  // edge "--align"; nothing is a duplicate because the dry run wrote no rows.
  EXPECT_EQ(run_import({file, "--db", db, "--task-tag", "--align"}), "");
  EXPECT_EQ(stdout_, report(1, 0, 1));
  EXPECT_EQ(test::query_text(db, "SELECT task_tag FROM causal_edges"), "--align");
}

}  // namespace
}  // namespace quorvane::cli
