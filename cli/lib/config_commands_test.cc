/*
 * Tests the configuration commands end to end against a temporary home directory, checking exact
 * output text, exit status and the config file on disk. Each fixture test points HOME at a fresh
 * directory and clears QUORVANE_CONFIG and every known config key from the environment. It also
 * resets the settings cache, so no earlier test's file or values leak in. mask_secret and
 * is_config_command are checked on their own, without the fixture.
 */
#include "cli/lib/config_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/settings/settings.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Reads the whole file into one string so tests can compare the file's contents before and after a
// command.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ConfigCommandsTest : public ::testing::Test {
 protected:
  // The cache is reset after the environment changes, so the next settings read sees the new HOME
  // and the cleared keys rather than values cached by an earlier test.
  void SetUp() override {
    env_.set("HOME", home_.path()).unset("QUORVANE_CONFIG");
    for (std::string_view key : settings::kConfigKeys) env_.unset(std::string(key));
    settings::reset_config_cache_for_testing();
  }
  // The environment is restored before the cache reset, so the next read starts from the process's
  // own variables.
  void TearDown() override {
    env_.restore();
    settings::reset_config_cache_for_testing();
  }
  // The path the settings layer is expected to write to when HOME is set and QUORVANE_CONFIG is
  // unset.
  std::string config_file() const { return home_.path() + "/.local/share/quorvane/config.json"; }

  TempDir home_;
  ScopedEnv env_;
};

// The boundary is at eight: "abcdefg" (seven characters) is fully masked and "abcdefgh" shows
// "abcd". Length counts characters: "ключ" is four characters though eight bytes in UTF-8, so it
// stays fully masked.
TEST(MaskSecretTest, ShowsNoPartOfAShortSecret) {
  EXPECT_EQ(mask_secret(""), "***");
  EXPECT_EQ(mask_secret("ab"), "***");
  EXPECT_EQ(mask_secret("abcdefg"), "***");
  EXPECT_EQ(mask_secret("abcdefgh"), "abcd***");
  EXPECT_EQ(mask_secret("sk-abcdefghijkl"), "sk-a***");
  EXPECT_EQ(mask_secret("ключ-секрет"), "ключ***");  // characters, not bytes
  EXPECT_EQ(mask_secret("ключ"), "***");
}

TEST_F(ConfigCommandsTest, UsageErrorsExitTwoAndWriteNothing) {
  auto none = run_config_command({"setconfig"});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.out.empty());
  EXPECT_TRUE(none.err.starts_with("setconfig needs at least one KEY=VALUE pair\nquorvane — config management\n"));
  EXPECT_TRUE(none.err.ends_with("Process env vars always override the file.\n"));

  // The first word has no "=" and the second has an empty key. The valid pair before each must not
  // be written either, which the missing file below confirms.
  for (const char* bad : {"QUORVANE_LLM_MODEL", "=x"}) {
    auto r = run_config_command({"setconfig", "QUORVANE_LLM_API=http://x", bad});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("invalid KEY=VALUE pair: ") + bad + "\n");
  }
  EXPECT_FALSE(std::ifstream(config_file()).good());
}

TEST_F(ConfigCommandsTest, WritesListsAndDeletesKeys) {
  // The API value holds further "=" signs, so only the first "=" splits key from value. The
  // three-character token is fully masked in the listing.
  auto w = run_config_command({"setconfig", "QUORVANE_LLM_KEY=sk-abcdefgh", "QUORVANE_LLM_API=http://h/v1?a=b=c",
                               "QUORVANE_HTTP_AUTH_TOKEN=tok"});
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.out, "wrote 3 key(s) to " + config_file() + "\n");

  // Words after getconfig are ignored. Keys are listed in the settings layer's fixed order, not
  // alphabetically.
  auto g = run_config_command({"getconfig", "ignored"});
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.out, "config file: " + config_file() +
                       "\n"
                       "QUORVANE_EMBED_API=(unset)\n"
                       "QUORVANE_EMBED_KEY=(unset)\n"
                       "QUORVANE_EMBED_MODEL=(unset)\n"
                       "QUORVANE_LLM_API=http://h/v1?a=b=c\n"
                       "QUORVANE_LLM_KEY=sk-a***\n"
                       "QUORVANE_LLM_MODEL=(unset)\n"
                       "QUORVANE_HTTP_TIMEOUT_SECS=(unset)\n"
                       "QUORVANE_HTTP_AUTH_TOKEN=***\n"
                       "QUORVANE_TOKENS_FILE=(unset)\n");

  // A set environment variable wins; an empty one does not.
  env_.set("QUORVANE_LLM_API", "http://env").set("QUORVANE_LLM_KEY", "");
  // The environment's API value replaces the file's, while the empty LLM key variable leaves the
  // file's masked value showing.
  g = run_config_command({"getconfig"});
  EXPECT_NE(g.out.find("QUORVANE_LLM_API=http://env\n"), std::string::npos);
  EXPECT_NE(g.out.find("QUORVANE_LLM_KEY=sk-a***\n"), std::string::npos);

  // An empty value removes the key from the file instead of storing an empty string, and it still
  // counts as one key written.
  auto d = run_config_command({"setconfig", "QUORVANE_LLM_KEY="});
  EXPECT_EQ(d.out, "wrote 1 key(s) to " + config_file() + "\n");
  EXPECT_EQ(read_file(config_file()).find("QUORVANE_LLM_KEY"), std::string::npos);

  EXPECT_EQ(run_config_command({"config-path", "x"}).out, config_file() + "\n");
}

// A valid file is written first so the test can show that a batch with one unknown key leaves it
// byte-for-byte unchanged, even though the batch's first pair was valid.
TEST_F(ConfigCommandsTest, AnUnknownKeyExitsOneAndLeavesTheFileAlone) {
  ASSERT_EQ(run_config_command({"setconfig", "QUORVANE_LLM_MODEL=m"}).status, 0);
  const std::string before = read_file(config_file());
  auto r = run_config_command({"setconfig", "QUORVANE_LLM_API=x", "NOT_A_KEY=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("unknown config key NOT_A_KEY (allowed: QUORVANE_EMBED_API, QUORVANE_EMBED_KEY,"));
  EXPECT_TRUE(r.err.ends_with("QUORVANE_TOKENS_FILE)\n"));
  EXPECT_EQ(read_file(config_file()), before);
}

TEST(ConfigCommandNamesTest, OnlyTheExactNames) {
  EXPECT_TRUE(is_config_command("setconfig"));
  EXPECT_TRUE(is_config_command("getconfig"));
  EXPECT_TRUE(is_config_command("config-path"));
  EXPECT_FALSE(is_config_command("SetConfig"));
  EXPECT_FALSE(is_config_command("config"));
}

}  // namespace
}  // namespace quorvane::cli
