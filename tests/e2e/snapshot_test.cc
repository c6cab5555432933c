// Export and import through the built program: a full round trip between
// two databases, duplicate counting, alignment and the argument errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/snapshot/snapshot_test_util.h"
#include "tests/e2e/quorvane_process.h"

namespace quorvane::test {
namespace {

using ::quorvane::test::read_file;
using ::quorvane::test::split_lines;
using ::quorvane::test::write_file;

// Builds the exact stdout of a finished import. `aligned` is an already formatted line placed
// between the imported and skipped_duplicate lines, so the default empty string gives a report
// with no aligned line.
std::string import_report(int imported, int dup, int invalid, const std::string& aligned = "") {
  return "=== Import complete ===\n  imported:          " + std::to_string(imported) + "\n" + aligned +
         "  skipped_duplicate: " + std::to_string(dup) + "\n  skipped_invalid:   " + std::to_string(invalid) + "\n";
}

TEST(SnapshotCliTest, ExportImportRoundTrip) {
  TempDir home;
  const std::string source = home.file("source.db");
  {
    auto store = store::CausalStore::open(source);
    ASSERT_TRUE(store.ok());
    ::quorvane::test::fill_fixture(*store);
  }
  const std::string first = home.file("first.jsonl"), second = home.file("second.jsonl");
  const std::string copy = home.file("copies/copy.db");

  // The database comes from QUORVANE_DB when --db is not given.
  RunResult r = run_quorvane({"export", first, "--include-invalidated", "--no-redact"},
                             clean_env(home.path(), {{"QUORVANE_DB", source}}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "=== Export complete ===\nDB:   " + source + "\nFile: " + first +
                       "\n  chunks:      5\n  edges:       4\n  meta edges:  3\n  redacted:    0 (redaction disabled)\n");

  const auto env = clean_env(home.path());
  r = run_quorvane({"import", first, "--db", copy}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  // The 7 imported records equal the 4 edges plus 3 meta edges that the export reported.
  EXPECT_EQ(r.out, import_report(7, 0, 0));

  r = run_quorvane({"export", second, "--db", copy, "--include-invalidated", "--no-redact"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto a = split_lines(read_file(first)), b = split_lines(read_file(second));
  // The 13 lines are one header, 5 chunks, 4 edges and 3 meta edges. The loop starts at 1, so only
  // the header line may differ between the two exports.
  ASSERT_EQ(a.size(), 13u);
  ASSERT_EQ(b.size(), a.size());
  for (std::size_t i = 1; i < a.size(); ++i) EXPECT_EQ(b[i], a[i]) << "line " << i;
  EXPECT_NE(a[0].find("\"type\":\"header\""), std::string::npos);

  // Everything again: only duplicates.
  r = run_quorvane({"import", first, "--db", copy}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  // On the second pass all 7 records already exist in the copy, so each one is counted as a
  // duplicate.
  EXPECT_EQ(r.out, import_report(0, 7, 0));

  // The closed edge sent again without its end of validity, under --align.
  std::string reopen;
  // Keeps every chunk line, so the edge's endpoints are present, and the single edge whose
  // relation is "enabled". All other edges and meta edges are left out of the file.
  for (const auto& line : a) {
    if (line.find("\"type\":\"chunk\"") != std::string::npos) reopen += line + "\n";
    if (line.find("\"relation\":\"enabled\"") != std::string::npos) {
      std::string edge = line;
      const auto at = edge.find("\"valid_to\":2000");
      ASSERT_NE(at, std::string::npos);
      // 15 is the length of "\"valid_to\":2000": 10 for the quoted key, 1 for the colon and 4 for
      // the digits.
      edge.replace(at, 15, "\"valid_to\":null");
      reopen += edge + "\n";
    }
  }
  write_file(home.file("reopen.jsonl"), reopen);
  // Checks that the edge is closed before the import, so the later "open" result can only come
  // from the alignment.
  EXPECT_EQ(query_text(copy, "SELECT valid_to FROM causal_edges WHERE relation = 'enabled'"), "2000");
  r = run_quorvane({"import", home.file("reopen.jsonl"), "--align", "--db", copy}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  // The 5 chunks appear in no count, and the changed edge is reported only as aligned, not as
  // imported or duplicate.
  EXPECT_EQ(r.out, import_report(0, 0, 0, "  aligned:           1\n"));
  EXPECT_EQ(query_text(copy, "SELECT ifnull(valid_to, 'open') FROM causal_edges WHERE relation = 'enabled'"), "open");
}

TEST(SnapshotCliTest, UsageAndArgumentErrors) {
  TempDir home;
  const auto env = clean_env(home.path());
  RunResult r = run_quorvane({"export"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Usage text goes to stderr only, and both its first and last lines are pinned.
  EXPECT_TRUE(r.err.starts_with("Usage: quorvane export <file.jsonl>")) << r.err;
  EXPECT_TRUE(r.err.ends_with("unless --no-redact.\n")) << r.err;

  r = run_quorvane({"import", "--dry-run"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Usage: quorvane import <file.jsonl>")) << r.err;

  r = run_quorvane({"export", home.file("x.jsonl"), "--since", "1.5"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "--since must be an integer, got: 1.5\n");

  // A missing input file is reported with the system's error text. The command fails before
  // creating the directory d that holds the target database.
  r = run_quorvane({"import", home.file("missing.jsonl"), "--db", home.file("d/x.db")}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot read " + home.file("missing.jsonl") + ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(home.file("d")));
}

}  // namespace
}  // namespace quorvane::test
