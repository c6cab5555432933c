/*
 * Tests the distill helpers: threshold parsing, session ids, and the listing and parsing of
 * session JSON files written into a temporary directory.
 */
#include "cli/commands/distill_modes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "cli/commands/session_file.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli {
namespace {

// 1e40 is beyond float range and reads as infinity, not as an error.
TEST(DistillModesTest, ThresholdParsing) {
  EXPECT_EQ(*parse_threshold("0.6"), 0.6f);
  EXPECT_EQ(*parse_threshold("+2"), 2.0f);
  EXPECT_EQ(*parse_threshold("-1e-1"), -0.1f);
  EXPECT_EQ(*parse_threshold(".5"), 0.5f);
  EXPECT_EQ(*parse_threshold("5."), 5.0f);
  EXPECT_TRUE(std::isinf(*parse_threshold("-Infinity")));
  EXPECT_TRUE(std::isnan(*parse_threshold("NaN")));
  EXPECT_TRUE(std::isinf(*parse_threshold("1e40")));
  EXPECT_EQ(parse_threshold("").error().what(), "cannot parse float from empty string");
  // Only the empty string has its own message; every other malformed form here, from a lone point
  // to a doubled sign, gets the generic one.
  for (const char* bad : {"abc", ".", "1e", "0x10", " 1", "1,5", "+-1", "e5"}) {
    auto r = parse_threshold(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().what(), "invalid float literal") << bad;
  }
}

TEST(DistillModesTest, SessionIdsFollowPathAndContent) {
  test::TempDir dir;
  const std::filesystem::path a = dir.file("a/s.json"), b = dir.file("b/s.json");
  std::filesystem::create_directories(a.parent_path());
  std::filesystem::create_directories(b.parent_path());
  test::write_file(a, "{}");
  test::write_file(b, "{}");
  const std::int64_t id_a = distill_session_id(a, 1);
  EXPECT_GE(id_a, 0);
  // The path with a .. component canonicalises to the same file, so the id matches.
  EXPECT_EQ(distill_session_id(dir.file("a/../a/s.json"), 1), id_a);  // the same file
  EXPECT_NE(distill_session_id(b, 1), id_a);                          // same name, other directory
  EXPECT_NE(distill_session_id(a, 2), id_a);                          // rewritten with other content
}

TEST(DistillModesTest, SessionFileListingAndParsing) {
  test::TempDir dir;
  // Only a.json and b.json should list: the extension check is case-sensitive, and a name that is
  // only ".json" has no extension under std::filesystem rules.
  for (const char* name : {"b.json", "a.json", "c.JSON", ".json", "notes.txt"}) {
    test::write_file(dir.file(name), R"({"date":"2025-01-02","turns":[["u","hi"],{"message":"m"},{},[1,2],["x"],"s",3]})");
  }
  auto files = list_session_files(dir.path());
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].filename(), "a.json");
  EXPECT_EQ((*files)[1].filename(), "b.json");
  // A path that does not exist lists as itself rather than failing.
  auto missing = list_session_files(dir.file("nope"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->size(), 1u);

  auto s = parse_session_json_file(dir.file("a.json"));
  ASSERT_TRUE(s.ok()) << s.error().chain();
  EXPECT_EQ(s->date, "2025-01-02");
  // Seven mixed-shape entries give four turns; the asserts pin the object's message on turn 1 and
  // empty user turns after it.
  ASSERT_EQ(s->turns.size(), 4u);
  EXPECT_EQ(s->turns[1].speaker, "user");
  EXPECT_EQ(s->turns[1].text, "m");
  EXPECT_EQ(s->turns[2].speaker, "user");
  EXPECT_EQ(s->turns[2].text, "");
  EXPECT_EQ(s->turns[3].speaker, "user");
  EXPECT_EQ(s->turns[3].text, "");

  struct Bad {
    const char* text;
    const char* error;
  };
  // An empty date counts as missing, a top-level array has no date at all, and turns must be an
  // array, not an object.
  for (const Bad& b : {Bad{R"({"date":"","turns":[]})", "missing 'date'"}, Bad{R"([1])", "missing 'date'"},
                       Bad{R"({"date":"d"})", "missing 'turns' array"},
                       Bad{R"({"date":"d","turns":{}})", "missing 'turns' array"}}) {
    test::write_file(dir.file("bad.json"), b.text);
    auto r = parse_session_json_file(dir.file("bad.json"));
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error().what(), b.error);
  }
  // An empty turns array is valid and gives a session with no turns.
  test::write_file(dir.file("empty.json"), R"({"date":"d","turns":[]})");
  auto empty = parse_session_json_file(dir.file("empty.json"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->turns.empty());
}

}  // namespace
}  // namespace quorvane::cli
