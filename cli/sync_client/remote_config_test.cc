/*
 * Tests of the config.json reader and writer: a missing file loads as an empty document and saves
 * in the pretty layout with owner-only mode, members the readers cannot see survive a rewrite,
 * tokens count only as strings, a file that does not parse is reported and left alone, and adds
 * and removes on odd shapes fail or succeed. Each test builds its document either in a TempDir,
 * through load_remote_config and save_remote_config, or in memory through RemoteConfig::parse.
 */
#include "cli/sync_client/remote_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quorvane::sync_client {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(RemoteConfig, MissingFileIsEmptyAndSavesOwnerOnlyInPrettyLayout) {
  TempDir dir;
  auto config = load_remote_config(dir.path());
  ASSERT_TRUE(config.ok());
  EXPECT_TRUE(list_remotes(*config).empty());
  EXPECT_EQ(config->dump(), "{}");
  ASSERT_TRUE(set_remote(*config, "origin", "../other.qv", false).ok());
  ASSERT_TRUE(save_remote_config(dir.path(), *config).ok());
  // The expected text is the whole file, so any change to dump's indentation, separators or final
  // newline breaks this comparison.
  EXPECT_EQ(read_file(dir.file("config.json")), "{\n  \"remotes\": {\n    \"origin\": {\n      \"url\": \"../other.qv\"\n    }\n  }\n}");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("config.json").c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits and drops the file-type bits that st_mode
  // also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RemoteConfig, UnknownMembersAndInvisibleEntriesSurviveARewrite) {
  TempDir dir;
  // "bad" has a numeric url and "plain" is not an object, so both are invisible; "z" carries an
  // extra "note" member that must also survive.
  write_file(dir.file("config.json"),
             R"({"editor":{"theme":"dark"},"remotes":{"bad":{"url":5},"plain":"x","z":{"url":"http://h/agents/z","token":"t","note":1}}})");
  auto config = load_remote_config(dir.path());
  ASSERT_TRUE(config.ok());
  const auto listed = list_remotes(*config);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.at("z"), "http://h/agents/z");
  EXPECT_FALSE(find_remote(*config, "bad"));
  EXPECT_FALSE(find_remote(*config, "plain"));
  ASSERT_TRUE(find_remote(*config, "z"));
  EXPECT_EQ(find_remote(*config, "z")->token, "t");
  // token_member true with no token writes "token": null, which the loop below looks for.
  ASSERT_TRUE(set_remote(*config, "a", "/p", true, std::nullopt).ok());
  ASSERT_TRUE(save_remote_config(dir.path(), *config).ok());
  const std::string text = read_file(dir.file("config.json"));
  // Each string is searched for as dump writes it, with ": " after a name, so these checks rely on
  // the pretty layout as well as on the values being kept.
  for (const char* kept : {"\"theme\": \"dark\"", "\"bad\": {", "\"url\": 5", "\"plain\": \"x\"", "\"note\": 1",
                           "\"token\": null"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  }
  // Byte order of names: "a" before "bad" before "plain" before "z".
  EXPECT_LT(text.find("\"a\""), text.find("\"bad\""));
  EXPECT_LT(text.find("\"plain\""), text.find("\"z\""));
}

TEST(RemoteConfig, TokensOnlyCountWhenTheyAreStrings) {
  auto config = RemoteConfig::parse(
      R"({"remotes":{"e":{"url":"u","token":""},"n":{"url":"u","token":null},"i":{"url":"u","token":7}}})");
  ASSERT_TRUE(config.ok());
  // An empty string is still a string, so it counts as a token; null and the number 7 both read as
  // none.
  EXPECT_EQ(find_remote(*config, "e")->token, std::optional<std::string>(""));
  EXPECT_EQ(find_remote(*config, "n")->token, std::nullopt);
  EXPECT_EQ(find_remote(*config, "i")->token, std::nullopt);
}

TEST(RemoteConfig, AFileThatDoesNotParseIsAnErrorNamingItAndIsNeverOverwritten) {
  TempDir dir;
  write_file(dir.file("config.json"), "{\"remotes\": {\"origin\": ");
  auto config = load_remote_config(dir.path());
  ASSERT_FALSE(config.ok());
  // The path is searched for in what(), the top message, not in its cause; chain() is printed only
  // when the check fails.
  EXPECT_NE(config.error().what().find(dir.file("config.json")), std::string::npos) << config.error().chain();
  // The unchanged content shows that the failed load left the file as it was written.
  EXPECT_EQ(read_file(dir.file("config.json")), "{\"remotes\": {\"origin\": ");
}

TEST(RemoteConfig, AddAndRemoveOnOddShapes) {
  auto array_root = RemoteConfig::parse("[1]");
  ASSERT_TRUE(array_root.ok());
  // An array root is neither an object nor null, so the add fails and the document keeps its one
  // element, as the dump shows.
  EXPECT_FALSE(set_remote(*array_root, "o", "u", false).ok());
  EXPECT_FALSE(remove_remote(*array_root, "o"));
  EXPECT_EQ(array_root->dump(), "[\n  1\n]");

  auto string_remotes = RemoteConfig::parse(R"({"remotes":"none"})");
  ASSERT_TRUE(string_remotes.ok());
  EXPECT_FALSE(set_remote(*string_remotes, "o", "u", false).ok());

  auto null_remotes = RemoteConfig::parse(R"({"remotes":null})");
  ASSERT_TRUE(null_remotes.ok());
  // A null "remotes" is replaced by an object, so this add succeeds where the string "none" above
  // made it fail.
  ASSERT_TRUE(set_remote(*null_remotes, "o", "u", true, std::string("tok")).ok());
  EXPECT_EQ(find_remote(*null_remotes, "o")->token, "tok");
  // Replacing an entry drops its token.
  ASSERT_TRUE(set_remote(*null_remotes, "o", "v", false).ok());
  EXPECT_EQ(find_remote(*null_remotes, "o")->token, std::nullopt);
  EXPECT_TRUE(remove_remote(*null_remotes, "o"));
  // The second removal finds no such name and returns false; the emptied "remotes" object stays
  // and dumps as {}.
  EXPECT_FALSE(remove_remote(*null_remotes, "o"));
  EXPECT_EQ(null_remotes->dump(), "{\n  \"remotes\": {}\n}");
}

}  // namespace
}  // namespace quorvane::sync_client
