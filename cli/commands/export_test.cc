// The `export` command: arguments, the file it writes and its report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/commands/commands.h"
#include "cli/snapshot/snapshot_test_util.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli {
namespace {

using ::quorvane::test::read_file;
using ::quorvane::test::split_lines;

// Kept in step with the usage text in export.cc, with the redaction prefix written out.
const std::string kUsage =
    "Usage: quorvane export <file.jsonl> [--db <PATH>] [--task-tag X] [--min-confidence 0.5] [--since <unix_ts>] "
    "[--include-invalidated] [--no-redact]\n"
    "  Text is best-effort redacted (sk-…, Bearer, password=…, private-key headers) unless --no-redact.";

// Each test gets a fresh temporary directory with mem.db filled by the shared fixture.
class ExportCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.file("mem.db");
    auto store = store::CausalStore::open(db_);
    ASSERT_TRUE(store.ok());
    ::quorvane::test::fill_fixture(*store);
  }

  // Runs the command; returns its error chain ("" on success) and keeps stdout.
  std::string run(CommandArgs args) {
    // stdout is captured around the call so tests can compare the printed report.
    test::StdoutCapture out;
    Status st = cmd_export(args);
    stdout_ = out.text();
    return st.ok() ? "" : st.error().chain();
  }

  test::TempDir dir_;
  std::string db_;
  std::string stdout_;
};

// Without a file name the command exits the process, so these are death tests; the thread-safe
// style re-executes the test binary for the child.
TEST_F(ExportCommandTest, NoFileNamedPrintsUsageAndExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The usage goes to stderr with a trailing newline; flags alone still count as no file name.
  EXPECT_EXIT((void)cmd_export({}), ::testing::ExitedWithCode(1), ::testing::HasSubstr(kUsage + "\n"));
  EXPECT_EXIT((void)cmd_export({"--no-redact", "--db", db_}), ::testing::ExitedWithCode(1),
              ::testing::HasSubstr(kUsage));
}

TEST_F(ExportCommandTest, ArgumentErrors) {
  // Option errors carry the usage and value errors do not. 9223372036854775808 overflows int64 and
  // is refused; in the last case the bad --since stops reading before --bogus is seen.
  const std::pair<CommandArgs, std::string> cases[] = {
      {{"a.jsonl", "b.jsonl"}, "unexpected extra argument: b.jsonl\n" + kUsage},
      {{"--help"}, "unknown flag: --help\n" + kUsage},
      {{"a.jsonl", "--db"}, "--db requires a path\n" + kUsage},
      {{"a.jsonl", "--task-tag"}, "--task-tag requires a value\n" + kUsage},
      {{"a.jsonl", "--min-confidence"}, "--min-confidence requires a number\n" + kUsage},
      {{"a.jsonl", "--since"}, "--since requires a unix timestamp\n" + kUsage},
      {{"a.jsonl", "--since", "1.5"}, "--since must be an integer, got: 1.5"},
      {{"a.jsonl", "--since", "9223372036854775808"}, "--since must be an integer, got: 9223372036854775808"},
      {{"a.jsonl", "--since", "+-1"}, "--since must be an integer, got: +-1"},
      {{"a.jsonl", "--since", ""}, "--since must be an integer, got: "},
      {{"a.jsonl", "--min-confidence", "abc"}, "--min-confidence must be a float, got: abc"},
      {{"a.jsonl", "--since", "x", "--bogus"}, "--since must be an integer, got: x"},  // the first error wins
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(run(args), message) << args.back();
  // None of the failed runs created the named file.
  EXPECT_FALSE(std::filesystem::exists("a.jsonl"));
}

TEST_F(ExportCommandTest, NumberSyntax) {
  const std::string out = dir_.file("n.jsonl");
  // Infinities, NaN and out-of-range magnitudes such as 1e400 are accepted for --min-confidence;
  // malformed text, spaces, hex, nan payloads and digit separators are not.
  for (const char* ok : {"0.5", "-5", "+1", "1e-3", "1E+2", ".5", "5.", "inf", "-Infinity", "NaN", "1e400", "-1e-400"}) {
    EXPECT_EQ(run({out, "--db", db_, "--min-confidence", ok}), "") << ok;
  }
  for (const char* bad : {"", ".", "e5", "1e", "1.2.3", "0x10", " 1", "1 ", "in", "nan(1)", "1_0"}) {
    EXPECT_EQ(run({out, "--db", db_, "--min-confidence", bad}), std::string("--min-confidence must be a float, got: ") + bad);
  }
  // Both int64 extremes are accepted for --since.
  for (const char* ok : {"-5", "+7", "0", "9223372036854775807", "-9223372036854775808"}) {
    EXPECT_EQ(run({out, "--db", db_, "--since", ok}), "") << ok;
  }
  // Filters apply: a huge --min-confidence leaves no edge.
  EXPECT_EQ(run({out, "--db", db_, "--min-confidence", "1e400", "--include-invalidated"}), "");
  EXPECT_NE(stdout_.find("  edges:       0\n"), std::string::npos);
}

TEST_F(ExportCommandTest, WritesTheLinesAndReports) {
  const std::string out = dir_.file("out.jsonl");
  ::quorvane::test::write_file(out, "old content that is much longer than nothing\n");
  // The first --db is overridden, so other.db is never created; the output file's old content is
  // replaced, not appended to.
  EXPECT_EQ(run({"--db", dir_.file("other.db"), out, "--db", db_, "--include-invalidated", "--no-redact"}), "");
  EXPECT_EQ(stdout_, "=== Export complete ===\nDB:   " + db_ + "\nFile: " + out +
                         "\n  chunks:      5\n  edges:       4\n  meta edges:  3\n"
                         "  redacted:    0 (redaction disabled)\n");
  const std::string text = read_file(out);
  ASSERT_TRUE(text.ends_with("}\n"));
  const auto lines = split_lines(text);
  // Thirteen lines for this fixture, the last one ending in a closing brace and a newline.
  EXPECT_EQ(lines.size(), 13u);
  EXPECT_EQ(text.find("old content"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("other.db")));

  // Redaction is on unless turned off; the value after --task-tag is the
  // tag even when it looks like a flag.
  EXPECT_EQ(run({out, "--db", db_, "--task-tag", "--no-redact"}), "");
  // With the tag "--no-redact" no edge matches, and redaction stays on, so two values are masked.
  EXPECT_TRUE(stdout_.ends_with("  edges:       0\n  meta edges:  2\n  redacted:    2\n")) << stdout_;
  EXPECT_NE(read_file(out).find("ops said [REDACTED] then Bearer [REDACTED]"), std::string::npos);

  // A one-letter flag-like word is the file name (here in the temporary
  // directory, made the working directory for the call).
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  // "-x" is taken as the output path, and an empty database still writes one header line.
  const std::string error = run({"-x", "--db", dir_.file("empty.db")});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(error, "");
  const auto empty = read_file(dir_.file("-x"));
  EXPECT_EQ(split_lines(empty).size(), 1u);
  EXPECT_TRUE(empty.ends_with("\"type\":\"header\"}\n"));
  EXPECT_NE(stdout_.find("  chunks:      0\n  edges:       0\n  meta edges:  0\n  redacted:    0\n"),
            std::string::npos);
}

TEST_F(ExportCommandTest, FailuresLeaveNoFile) {
  const std::string missing_dir = dir_.file("no/such/dir/out.jsonl");
  // The missing directory fails the write with the system's message, and no report is printed.
  EXPECT_EQ(run({missing_dir, "--db", db_}), "No such file or directory");
  EXPECT_EQ(stdout_, "");
  // A database that cannot be opened fails before any file is made.
  const std::string out = dir_.file("never.jsonl");
  EXPECT_NE(run({out, "--db", dir_.file("no/dir/x.db")}), "");
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace quorvane::cli
