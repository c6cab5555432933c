/*
 * Tests the wiki export end to end, along with its text helpers. Slug, label, percent and style
 * rules are checked directly. The command is run against a store file in a temporary directory,
 * which each test fills with edges and facts through helper inserts and SQL. Each run captures the
 * returned error chain and all report text, and the tests then read the written files back to
 * compare exact page arrays, note file names and README text. Together they pin the order of
 * checks (flags, then store, then format), node and fact numbering, and which edges get their
 * access count raised.
 */
#include "cli/commands/wiki.h"

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands/wiki_export.h"
#include "cli/commands/wiki_text.h"
#include "tests/support/mem_stream.h"
#include "tests/support/files.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using test::MemStream;
using test::read_file;
using test::TempDir;

// Slugs are pinned as exact strings, each ending in a dash and 16 hex digits, so any change to the
// slug scheme changes the expected note file names here.
TEST(WikiTextTest, NoteSlugs) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hello, World", "hello-world-a28e0387da37a07d"},
      {"!!!", "-bbe43c17ca866be2"},  // no letter or digit
      {"", "-cbf29ce484222325"},
      {"a", "a-af63dc4c8601ec8c"},
  };
  for (const auto& [text, slug] : cases) EXPECT_EQ(wiki_note_slug(text), slug) << text;

  // The first 60 characters, cut to 50 bytes; the hash is of the whole text.
  const std::string long_text(70, 'a');
  const std::string slug = wiki_note_slug(long_text);
  EXPECT_TRUE(slug.starts_with(std::string(50, 'a') + "-")) << slug;
  // One more "a" changes only the hash part, since both texts share their first 50 bytes.
  EXPECT_NE(slug, wiki_note_slug(std::string(71, 'a')));
  // Two-byte characters: 25 fit in 50 bytes; upper case is lowered first.
  std::string upper, lower;
  // Each pass appends one two-byte character to each string, so both end up 60 bytes long.
  for (int i = 0; i < 30; ++i) upper += "É", lower += "é";
  EXPECT_TRUE(wiki_note_slug(upper).starts_with(lower.substr(0, 50) + "-")) << wiki_note_slug(upper);
  // Letters after the 60th character do not count.
  EXPECT_TRUE(wiki_note_slug(std::string(60, '.') + "words").starts_with("-"));
  // Runs of other characters give one dash; no dot or slash survives.
  EXPECT_TRUE(wiki_note_slug("../etc/passwd -- v1.2").starts_with("etc-passwd-v1-2-"));
}

TEST(WikiTextTest, ShortLabelsPercentagesAndStyles) {
  EXPECT_EQ(short_label(std::string(30, 'x'), 30), std::string(30, 'x'));
  EXPECT_EQ(short_label(std::string(31, 'x'), 30), std::string(30, 'x') + "…");
  // 29 x and the two-byte "é" make 31 bytes. The "é" is dropped whole rather than split, leaving
  // 29 x before "…".
  EXPECT_EQ(short_label(std::string(29, 'x') + "é", 30), std::string(29, 'x') + "…");
  EXPECT_EQ(percent(0.52), "52");
  EXPECT_EQ(percent(0.55), "55");
  EXPECT_EQ(percent(1.0), "100");
  EXPECT_EQ(relation_style("prevented").color, "#3498db");
  EXPECT_TRUE(relation_style("prevented").dashed);
  EXPECT_EQ(relation_style("co_occurrence").color, "#f39c12");
  EXPECT_EQ(relation_style("co_occurrence").arrow, "—");
  EXPECT_FALSE(relation_style("co_occurrence").dashed);
}

class WikiCommandTest : public ::testing::Test {
 protected:
  // Opens the store file before each test so rows can be inserted directly. The command later
  // opens the same file through "--db".
  void SetUp() override {
    auto s = store::CausalStore::open(db_);
    ASSERT_TRUE(s.ok());
    store_.emplace(std::move(*s));
  }
  struct Outcome {
    std::string error;
    std::string out;
  };
  // Returns the full error chain (empty on success) and all report text, so tests compare exact
  // messages and output.
  Outcome wiki(CommandArgs args) {
    MemStream out;
    Status st = run_wiki(args, out);
    return {st.ok() ? "" : st.error().chain(), out.text()};
  }

  // dir_ is declared before db_ so it is built first, because db_'s initializer calls dir_.file.
  TempDir dir_;
  std::string db_ = dir_.file("m.db");
  std::optional<store::CausalStore> store_;
};

TEST_F(WikiCommandTest, ArgumentAndFormatErrors) {
  // fresh is never created, so its absence afterwards shows that no flag error opened the
  // database.
  const std::string fresh = dir_.file("never.db");
  for (const auto& [args, error] : std::vector<std::pair<CommandArgs, std::string>>{
           {{"notes"}, "unknown flag \"notes\""},
           {{"--db", fresh, "--out", "d", "x\ty"}, "unknown flag \"x\\ty\""},
           {{"--db", fresh, "--Format", "html"}, "unknown flag \"--Format\""},
       }) {
    const Outcome r = wiki(args);
    EXPECT_EQ(r.error, error);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(fresh));

  // An unknown format is found after the store was read.
  for (const char* format : {"json", "HTML"}) {
    const std::string out = dir_.file(std::string("out-") + format);
    const Outcome r = wiki({"--db", db_, "--format", format, "--out", out});
    EXPECT_EQ(r.error, fmt::format("unknown format \"{}\"; expected obsidian|html", format));
    EXPECT_EQ(r.out, fmt::format("Exporting 0 edges + 0 facts as {} to {}\n", format, out));
    EXPECT_FALSE(fs::exists(out));
  }

  // An output path that is a file cannot become a directory.
  const std::string file = dir_.file("plain");
  std::ofstream(file) << "x";
  // The default html format needs the output path as a directory, so creating it fails and the
  // error names the path.
  const Outcome r = wiki({"--db", db_, "--out", file});
  EXPECT_NE(r.error.find(file), std::string::npos) << r.error;
}

// Three edges are inserted, but the third is closed (valid_to 5), so only two are exported and the
// closed one keeps access count 0. Order follows confidence: caused at 0.9 before prevented at
// 0.52. That numbers d1 as 0, o2 as 1, o1 as 2 and the fact as 3.
TEST_F(WikiCommandTest, PageArraysAndAccessMarks) {
  test::insert_edge(*store_, {.from_id = "d1", .from_text = "Decide <b>bold</b>", .to_id = "o1",
                                 .to_text = std::string(31, 'o'), .relation = "prevented", .confidence = 0.52});
  test::insert_edge(*store_, {.from_id = "d1", .from_text = "Decide <b>bold</b>", .to_id = "o2",
                                 .to_text = "second", .relation = "caused", .confidence = 0.9});
  test::insert_edge(*store_, {.from_id = "d9", .from_text = "closed", .to_id = "o9", .to_text = "gone",
                                 .valid_to = 5});
  test::exec_sql(*store_, "INSERT INTO agent_facts (key, value, scope, created_at, updated_at) "
                             "VALUES ('k', 'A fact value longer than twenty-five', 'user', 1, 1)");
  const std::string out = dir_.file("page");
  // "--format" with nothing after it stays html.
  const Outcome r = wiki({"--db", db_, "--out", out, "--format"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out, "Exporting 2 edges + 1 facts as html to " + out + "\n  HTML graph: " + out +
                       "/graph.html\nDone. Output: " + out + "\n");
  const std::string page = read_file(out + "/graph.html");
  // Most confident edge first: d1, o2, then o1.
  EXPECT_NE(page.find("var nodes = new vis.DataSet(["
                      "{\"id\":0,\"label\":\"Decide \\u003cb>bold\\u003c/b>\",\"title\":\"Decide \\u003cb>bold\\u003c/b>\"},"
                      "{\"id\":1,\"label\":\"second\",\"title\":\"second\"},"
                      "{\"id\":2,\"label\":\"" + std::string(30, 'o') + "…\",\"title\":\"" + std::string(31, 'o') +
                      "\"},"
                      "{\"id\":3,\"label\":\"A fact value longer than …\",\"title\":\"FACT: A fact value longer "
                      "than twenty-five\",\"shape\":\"box\",\"color\":{\"background\":\"#fef9e7\",\"border\":"
                      "\"#f39c12\"}}]);\n"
                      "var edges = new vis.DataSet(["
                      "{\"from\":0,\"to\":1,\"color\":{\"color\":\"#e74c3c\"},\"label\":\"caused\",\"dashes\":false,"
                      "\"title\":\"caused (90%)\"},"
                      "{\"from\":0,\"to\":2,\"color\":{\"color\":\"#3498db\"},\"label\":\"prevented\",\"dashes\":true,"
                      "\"title\":\"prevented (52%)\"}]);\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<div class=\"stat\">2 edges · 3 nodes · 1 facts</div>"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  // Reading the edges marked every live edge as accessed once.
  EXPECT_EQ(test::query_one(*store_, "SELECT group_concat(access_count) FROM causal_edges"), "1,1,0");
}

// With no chunk nodes the fact takes id 0, and no comma opens the node array.
TEST_F(WikiCommandTest, FactsWithoutEdgesAreNumberedFromZero) {
  test::exec_sql(*store_, "INSERT INTO agent_facts (key, value, scope, created_at, updated_at) "
                             "VALUES ('k', 'only fact', 'user', 1, 1)");
  ASSERT_EQ(wiki({"--db", db_, "--out", dir_.file("p")}).error, "");
  const std::string page = read_file(dir_.file("p/graph.html"));
  EXPECT_NE(page.find("var nodes = new vis.DataSet([{\"id\":0,\"label\":\"only fact\""), std::string::npos);
  EXPECT_NE(page.find("var edges = new vis.DataSet([]);"), std::string::npos);
  EXPECT_NE(page.find("0 edges · 0 nodes · 1 facts"), std::string::npos);
}

// Chunks d1 and d2 share the text "same", and both facts have the value "dup". The nodes are d1,
// o1, d2 and o2, so four notes are counted, but only three note files and one fact file exist.
TEST_F(WikiCommandTest, VaultNotesShareAFileForEqualTexts) {
  // Two chunks with one text: one note file, counted twice.
  test::insert_edge(*store_, {.from_id = "d1", .from_text = "same", .to_id = "o1", .to_text = "one",
                                 .confidence = 0.9});
  test::insert_edge(*store_, {.from_id = "d2", .from_text = "same", .to_id = "o2", .to_text = "two",
                                 .relation = "enabled", .confidence = 0.5, .task_tag = "t"});
  test::exec_sql(*store_, "INSERT INTO agent_facts (key, value, scope, created_at, updated_at) VALUES "
                             "('k', 'dup', 'user', 1, 1), ('k2', 'dup', 'agent', 2, 2)");
  const std::string out = dir_.file("vault");
  const Outcome r = wiki({"--db", db_, "--format", "obsidian", "--out", out});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out, "Exporting 2 edges + 2 facts as obsidian to " + out + "\n  4 notes + 2 facts written\nDone. Output: " +
                       out + "\n");
  std::vector<std::string> files;
  // The iterator lists directories too, hence the "Facts" entry. Sorting makes the comparison
  // independent of listing order.
  for (const auto& e : fs::recursive_directory_iterator(out)) files.push_back(fs::relative(e.path(), out).string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Facts", "Facts/" + wiki_note_slug("dup") + ".md", "README.md",
                                             wiki_note_slug("one") + ".md", wiki_note_slug("same") + ".md",
                                             wiki_note_slug("two") + ".md"}));
  // The later node (d2) wrote the shared note last.
  EXPECT_NE(read_file(out + "/" + wiki_note_slug("same") + ".md").find("id: \"d2\""), std::string::npos);
  EXPECT_EQ(read_file(out + "/README.md"),
            "# Quorvane Vault\n\n2 causal edges across 4 unique nodes.\n2 facts recorded.\n\n"
            "Open this folder in [Obsidian](https://obsidian.md) to see the graph.\n"
            "Edge type legend: → caused, ⇒ enabled, ⊣ prevented");
}

// An output flag with no value gives the empty path, so graph.html lands in the current directory
// and the report shows an empty path.
TEST_F(WikiCommandTest, AnEmptyOutPathIsTheCurrentDirectory) {
  test::insert_edge(*store_, {.from_id = "d1", .from_text = "x", .to_id = "o1", .to_text = "y"});
  const fs::path cwd = fs::current_path();
  fs::create_directory(dir_.file("here"));
  ASSERT_EQ(::chdir(dir_.file("here").c_str()), 0);
  const Outcome r = wiki({"--db", db_, "--out"});
  // The old directory is restored before any ASSERT, since a failed ASSERT returns at once and
  // would leave later tests in the wrong directory.
  fs::current_path(cwd);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out, "Exporting 1 edges + 0 facts as html to \n  HTML graph: graph.html\nDone. Output: \n");
  EXPECT_TRUE(fs::exists(dir_.file("here/graph.html")));
}

}  // namespace
}  // namespace quorvane::cli
