/*
 * Tests the settings layer: how a value is looked up (environment, then the JSON config file, then
 * built-in defaults), how the config path is resolved, how the parsed file is cached, and how
 * write_config_keys merges, validates and writes keys. The fixture points QUORVANE_CONFIG at a
 * file in a fresh temporary directory and clears every setting it could read. It also resets the
 * config cache before and after each test. Tests that change a file's contents under the same path
 * call reset_config_cache_for_testing in between, because otherwise the earlier read is reused.
 * The last test checks how LlmConfig and EmbedConfig are built from the settings.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/settings/endpoints.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quorvane::settings {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Every test runs with QUORVANE_CONFIG and HOME inside a temporary directory
// and with no model setting in the environment.
class SettingsTest : public ::testing::Test {
 protected:
  // Every key in kConfigKeys is unset, and so are three more names the settings code reads, so
  // values from the developer's shell cannot change any expectation. The cache is reset so that a
  // file read by an earlier test is not reused.
  void SetUp() override {
    env_.set("QUORVANE_CONFIG", config_).set("HOME", dir_.path());
    for (auto key : kConfigKeys) env_.unset(std::string(key));
    // DEEPSEEK_API_KEY feeds the default provider, and QUORVANE_TENANT_POOL and QUORVANE_SYNC_ROOT
    // can be read but not written, so none of them is in kConfigKeys.
    for (const char* key : {"DEEPSEEK_API_KEY", "QUORVANE_TENANT_POOL", "QUORVANE_SYNC_ROOT"}) env_.unset(key);
    reset_config_cache_for_testing();
  }
  void TearDown() override {
    // The environment is restored first, so the cache reset that follows leaves nothing built from
    // this test's variables.
    env_.restore();
    reset_config_cache_for_testing();
  }

  TempDir dir_;
  // This member uses dir_, so dir_ must stay declared above it, because members are initialised in
  // declaration order.
  std::string config_ = dir_.file("config.json");
  ScopedEnv env_;
};

// A non-empty environment value that is valid UTF-8 beats the file, and the file beats the
// default. An empty or non-UTF-8 variable falls through to the file as if it were unset.
TEST_F(SettingsTest, EnvironmentOverFileOverDefault) {
  write_file(config_, R"({"QUORVANE_LLM_API": "http://file", "QUORVANE_LLM_KEY": "k",
                         "QUORVANE_LLM_MODEL": "file-model", "QUORVANE_SYNC_ROOT": "/srv/sync"})");
  EXPECT_EQ(config_get("QUORVANE_LLM_MODEL"), "file-model");
  EXPECT_EQ(config_get("QUORVANE_SYNC_ROOT"), "/srv/sync");  // readable though not writable
  EXPECT_EQ(config_get("QUORVANE_EMBED_MODEL"), std::nullopt);

  env_.set("QUORVANE_LLM_MODEL", "");  // empty: ignored
  EXPECT_EQ(config_get("QUORVANE_LLM_MODEL"), "file-model");
  env_.set("QUORVANE_LLM_MODEL", " ");  // a blank is a value, untrimmed
  EXPECT_EQ(config_get("QUORVANE_LLM_MODEL"), " ");
  env_.set("QUORVANE_LLM_MODEL", "env-model");
  EXPECT_EQ(config_get("QUORVANE_LLM_MODEL"), "env-model");
  env_.set("QUORVANE_LLM_MODEL", "bad\xFFutf8");  // not UTF-8: ignored
  EXPECT_EQ(config_get("QUORVANE_LLM_MODEL"), "file-model");

  env_.unset("QUORVANE_LLM_MODEL");
  // Removing the file alone would not be noticed, because the cached contents for this path are
  // still held.
  reset_config_cache_for_testing();
  std::filesystem::remove(config_);
  env_.set("QUORVANE_LLM_API", "http://env").set("QUORVANE_LLM_KEY", "k");
  // Only the API and key come from the environment here, so the model falls back to the built-in
  // "deepseek-chat".
  EXPECT_EQ(LlmConfig::from_env()->model, "deepseek-chat");
}

// Only string members count as values. An empty string is found, while numbers and booleans read
// as absent, and with duplicate members the later one wins. Each malformed text gives "no value"
// rather than an error, and whitespace around the object is allowed.
TEST_F(SettingsTest, FileMembersAndMalformedFiles) {
  write_file(config_, R"({"QUORVANE_LLM_KEY": "", "QUORVANE_LLM_MODEL": 3, "QUORVANE_EMBED_MODEL": true,
                         "QUORVANE_LLM_API": "first", "QUORVANE_LLM_API": "second"})");
  EXPECT_EQ(config_get("QUORVANE_LLM_KEY"), "");  // an empty string is found
  EXPECT_EQ(config_get("QUORVANE_LLM_MODEL"), std::nullopt);
  EXPECT_EQ(config_get("QUORVANE_EMBED_MODEL"), std::nullopt);
  EXPECT_EQ(config_get("QUORVANE_LLM_API"), "second");  // the later member wins

  const char* malformed[] = {
      R"(["QUORVANE_LLM_API"])",
      R"({"QUORVANE_LLM_API": "x"} trailing)",
      "\xEF\xBB\xBF{\"QUORVANE_LLM_API\": \"x\"}",
      "{\"QUORVANE_LLM_API\": \"x\xFF\"}",
      R"({"QUORVANE_LLM_API": "x",})",
      "",
  };
  for (const char* text : malformed) {
    write_file(config_, text);
    // Every malformed text is written to the same path, so each one needs a cache reset to be read
    // at all.
    reset_config_cache_for_testing();
    EXPECT_EQ(config_get("QUORVANE_LLM_API"), std::nullopt) << text;
  }
  write_file(config_, " \t\r\n{\"QUORVANE_LLM_API\": \"x\"}\n ");
  reset_config_cache_for_testing();
  EXPECT_EQ(config_get("QUORVANE_LLM_API"), "x");
}

// A non-empty QUORVANE_CONFIG is used as it stands. Otherwise HOME is joined with
// ".local/share/quorvane/config.json", and a trailing slash does not double. An empty HOME gives a
// relative path, while an unset HOME uses ".".
TEST_F(SettingsTest, ConfigPathResolution) {
  EXPECT_EQ(config_path(), config_);
  env_.set("QUORVANE_CONFIG", "");
  env_.set("HOME", "/home/someone");
  EXPECT_EQ(config_path(), "/home/someone/.local/share/quorvane/config.json");
  env_.set("HOME", "/home/someone/");
  EXPECT_EQ(config_path(), "/home/someone/.local/share/quorvane/config.json");
  env_.set("HOME", "");
  EXPECT_EQ(config_path(), ".local/share/quorvane/config.json");
  env_.unset("HOME");
  EXPECT_EQ(config_path(), "./.local/share/quorvane/config.json");
}

// Lookups are cached by path, and "//./" spellings of the same path hit the same entry. Switching
// back after another path was used sees "two", so the first path's contents were not kept once the
// path changed.
TEST_F(SettingsTest, FileIsReadOncePerPath) {
  write_file(config_, R"({"QUORVANE_LLM_API": "one"})");
  EXPECT_EQ(config_get("QUORVANE_LLM_API"), "one");
  write_file(config_, R"({"QUORVANE_LLM_API": "two"})");
  EXPECT_EQ(config_get("QUORVANE_LLM_API"), "one");  // same path: not re-read
  env_.set("QUORVANE_CONFIG", dir_.path() + "//./config.json");
  EXPECT_EQ(config_get("QUORVANE_LLM_API"), "one");  // the same path spelled differently
  std::string other = dir_.file("other.json");
  write_file(other, R"({"QUORVANE_LLM_API": "other"})");
  env_.set("QUORVANE_CONFIG", other);
  EXPECT_EQ(config_get("QUORVANE_LLM_API"), "other");
  env_.set("QUORVANE_CONFIG", config_);
  EXPECT_EQ(config_get("QUORVANE_LLM_API"), "two");
}

// The write accepts all nine keys, creates missing parent directories and sets mode 0600. An empty
// value removes a member, values are JSON-escaped, and the object is written with two-space
// indentation. A write that removes every member writes "{}".
TEST_F(SettingsTest, WriteAcceptsTheNineKeysAndWritesOwnerOnlyPrettyJson) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Each key gets a value that contains its own name, so any mix-up between keys would show.
  for (auto key : kConfigKeys) pairs.emplace_back(std::string(key), "v-" + std::string(key));
  // The directory does not exist yet: it is created.
  std::string nested = dir_.file("a/b/config.json");
  env_.set("QUORVANE_CONFIG", nested);
  ASSERT_TRUE(write_config_keys(pairs).ok());
  for (auto key : kConfigKeys) EXPECT_EQ(config_get(key), "v-" + std::string(key));

  struct stat st{};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // Empty values drop six of the nine keys and leave only the three LLM keys. The new model value
  // holds quotes and a newline to check JSON escaping.
  ASSERT_TRUE(write_config_keys({{"QUORVANE_EMBED_API", ""}, {"QUORVANE_EMBED_KEY", ""},
                                 {"QUORVANE_EMBED_MODEL", ""}, {"QUORVANE_HTTP_AUTH_TOKEN", ""},
                                 {"QUORVANE_HTTP_TIMEOUT_SECS", ""}, {"QUORVANE_TOKENS_FILE", ""},
                                 {"QUORVANE_LLM_MODEL", "m \"q\"\n"}})
                  .ok());
  EXPECT_EQ(read_file(nested),
            "{\n"
            "  \"QUORVANE_LLM_API\": \"v-QUORVANE_LLM_API\",\n"
            "  \"QUORVANE_LLM_KEY\": \"v-QUORVANE_LLM_KEY\",\n"
            "  \"QUORVANE_LLM_MODEL\": \"m \\\"q\\\"\\n\"\n"
            "}");
  // The duplicate pair is accepted. After every member is removed, the object is written compactly
  // with no newline.
  ASSERT_TRUE(write_config_keys({{"QUORVANE_LLM_API", ""}, {"QUORVANE_LLM_KEY", ""},
                                 {"QUORVANE_LLM_MODEL", ""}, {"QUORVANE_LLM_MODEL", ""}})
                  .ok());
  EXPECT_EQ(read_file(nested), "{}");
  // Only the config file is left in the directory: no temporary files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.file("a/b")),
                          std::filesystem::directory_iterator()),
            1);
}

// Every key is checked before the file is read or written, so the valid LLM_MODEL pair is not
// applied either. Matching is case-sensitive, and the error lists the allowed keys in kConfigKeys
// order.
TEST_F(SettingsTest, WriteRejectsUnknownKeysBeforeTouchingAnything) {
  write_file(config_, R"({"QUORVANE_LLM_API": "kept"})");
  auto st = write_config_keys({{"QUORVANE_LLM_MODEL", "m"}, {"quorvane_llm_key", "k"}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().what(),
            "unknown config key quorvane_llm_key (allowed: QUORVANE_EMBED_API, QUORVANE_EMBED_KEY, "
            "QUORVANE_EMBED_MODEL, QUORVANE_LLM_API, QUORVANE_LLM_KEY, QUORVANE_LLM_MODEL, "
            "QUORVANE_HTTP_TIMEOUT_SECS, QUORVANE_HTTP_AUTH_TOKEN, QUORVANE_TOKENS_FILE)");
  EXPECT_EQ(read_file(config_), R"({"QUORVANE_LLM_API": "kept"})");
  EXPECT_FALSE(write_config_keys({{"QUORVANE_TENANT_POOL", "x"}}).ok());  // readable, not writable
}

// Members that are not config keys (SYNC_ROOT, a number under "extra") survive a write. The mode
// is reset from 0644 to 0600, and the written values go straight into the cache.
TEST_F(SettingsTest, WriteKeepsExistingMembersAndUpdatesTheCacheAtOnce) {
  write_file(config_, R"({"QUORVANE_LLM_KEY": "secret", "QUORVANE_SYNC_ROOT": "/srv", "extra": 5})");
  ::chmod(config_.c_str(), 0644);
  // An empty pair list still rewrites the file, pretty-printed and owner-only.
  ASSERT_TRUE(write_config_keys({}).ok());  // no pairs: rewrites what was there
  EXPECT_EQ(read_file(config_),
            "{\n  \"QUORVANE_LLM_KEY\": \"secret\",\n  \"QUORVANE_SYNC_ROOT\": \"/srv\",\n  \"extra\": 5\n}");
  struct stat st{};
  ASSERT_EQ(::stat(config_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  ASSERT_TRUE(write_config_keys({{"QUORVANE_LLM_MODEL", "new-model"}}).ok());
  // The process sees the written values without reading the file again.
  write_file(config_, "{}");
  EXPECT_EQ(config_get("QUORVANE_LLM_MODEL"), "new-model");
  EXPECT_EQ(config_get("QUORVANE_LLM_KEY"), "secret");
}

// A write merges into the file as it is on disk, not into the cached copy, so a key added by
// another writer after the cache was filled is kept and becomes visible.
TEST_F(SettingsTest, WriteReadsTheFileAfreshSoOtherWritersKeysSurvive) {
  write_file(config_, R"({"QUORVANE_LLM_API": "a"})");
  EXPECT_EQ(config_get("QUORVANE_LLM_API"), "a");  // cached now
  write_file(config_, R"({"QUORVANE_LLM_API": "a", "QUORVANE_LLM_KEY": "from-another-process"})");
  ASSERT_TRUE(write_config_keys({{"QUORVANE_LLM_MODEL", "m"}}).ok());
  EXPECT_EQ(config_get("QUORVANE_LLM_KEY"), "from-another-process");
}

// An existing file that does not parse, or is not a JSON object, makes the write fail and is left
// byte-for-byte. The error names the path, and a directory at the config path fails the read with
// its path in the message.
TEST_F(SettingsTest, WriteRefusesAnUnparsableOrUnreadableFile) {
  const std::string broken = "{\"QUORVANE_LLM_KEY\": \"secret\",";  // e.g. a hand edit cut short
  write_file(config_, broken);
  auto st = write_config_keys({{"QUORVANE_LLM_MODEL", "m"}});
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().chain().find(config_), std::string::npos) << st.error().chain();
  EXPECT_EQ(read_file(config_), broken);

  write_file(config_, "[1, 2]");
  EXPECT_FALSE(write_config_keys({{"QUORVANE_LLM_MODEL", "m"}}).ok());
  EXPECT_EQ(read_file(config_), "[1, 2]");

  // A directory where the file should be cannot be read.
  std::string dir_path = dir_.file("as-dir");
  std::filesystem::create_directory(dir_path);
  env_.set("QUORVANE_CONFIG", dir_path);
  st = write_config_keys({{"QUORVANE_LLM_MODEL", "m"}});
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().what().find(dir_path), std::string::npos);
}

TEST_F(SettingsTest, WriteReportsDirectoryAndWriteFailures) {
  // /dev/null is not a directory, so its "sub" child cannot be created.
  env_.set("QUORVANE_CONFIG", "/dev/null/sub/config.json");
  auto st = write_config_keys({{"QUORVANE_LLM_MODEL", "m"}});
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().what().starts_with("mkdir /dev/null/sub: ")) << st.error().what();

  env_.set("QUORVANE_CONFIG", "/proc/quorvane-config.json");  // a directory nobody can create files in
  st = write_config_keys({{"QUORVANE_LLM_MODEL", "m"}});
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().what().starts_with("write /proc/quorvane-config.json: ")) << st.error().what();
  // A failed write leaves the cached values as they were, so the model is still unset.
  EXPECT_EQ(config_get("QUORVANE_LLM_MODEL"), std::nullopt);  // cache unchanged
}

// With a symlinked config path, the new contents land in the link's target and the link stays a
// link.
TEST_F(SettingsTest, WriteFollowsASymlinkedConfig) {
  std::string real = dir_.file("real.json");
  write_file(real, R"({"QUORVANE_LLM_KEY": "k"})");
  std::filesystem::create_symlink(real, config_);
  ASSERT_TRUE(write_config_keys({{"QUORVANE_LLM_MODEL", "m"}}).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(config_));
  EXPECT_EQ(read_file(real), "{\n  \"QUORVANE_LLM_KEY\": \"k\",\n  \"QUORVANE_LLM_MODEL\": \"m\"\n}");
}

// Expected results of the three endpoint constructors for one environment. A nullopt means no
// config can be built.
struct EndpointCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;
  std::optional<LlmConfig> llm;
  std::optional<LlmConfig> llm_or_default;
  std::optional<EmbedConfig> embed;
};

// LlmConfig::from_env needs QUORVANE_LLM_API and takes its key from QUORVANE_LLM_KEY or else
// DEEPSEEK_API_KEY, with "deepseek-chat" as the default model. Without an LLM API,
// from_env_or_default_provider uses kDefaultProviderBaseUrl with DEEPSEEK_API_KEY (even an empty
// one) and ignores QUORVANE_LLM_MODEL. In these cases EmbedConfig takes its key from
// QUORVANE_LLM_KEY, never from DEEPSEEK_API_KEY.
TEST_F(SettingsTest, EndpointConfigsFromSettings) {
  const std::string provider(kDefaultProviderBaseUrl);
  const EndpointCase cases[] = {
      {"nothing", {}, std::nullopt, std::nullopt, std::nullopt},
      {"only DEEPSEEK_API_KEY",
       {{"DEEPSEEK_API_KEY", "dk"}, {"QUORVANE_LLM_MODEL", "ignored"}},
       std::nullopt,
       LlmConfig{provider, "dk", "deepseek-chat"},
       std::nullopt},
      {"empty DEEPSEEK_API_KEY counts", {{"DEEPSEEK_API_KEY", ""}}, std::nullopt,
       LlmConfig{provider, "", "deepseek-chat"}, std::nullopt},
      {"LLM API and key",
       {{"QUORVANE_LLM_API", "http://llm"}, {"QUORVANE_LLM_KEY", "lk"}},
       LlmConfig{"http://llm", "lk", "deepseek-chat"},
       LlmConfig{"http://llm", "lk", "deepseek-chat"},
       EmbedConfig{"http://llm", "lk", "text-embedding-3-small"}},
      {"LLM API with the provider key",
       {{"QUORVANE_LLM_API", "http://llm"}, {"DEEPSEEK_API_KEY", "dk"}, {"QUORVANE_LLM_MODEL", "m"}},
       LlmConfig{"http://llm", "dk", "m"},
       LlmConfig{"http://llm", "dk", "m"},
       std::nullopt},
      {"embed and LLM families mixed",
       {{"QUORVANE_EMBED_API", "http://emb"}, {"QUORVANE_LLM_KEY", "lk"}, {"QUORVANE_EMBED_MODEL", "e"}},
       std::nullopt,
       std::nullopt,
       EmbedConfig{"http://emb", "lk", "e"}},
  };
  for (const auto& c : cases) {
    // A ScopedEnv for each case undoes that case's variables before the next case runs.
    ScopedEnv env;
    for (const auto& [k, v] : c.env) env.set(k, v);
    EXPECT_EQ(LlmConfig::from_env(), c.llm) << c.name;
    EXPECT_EQ(LlmConfig::from_env_or_default_provider(), c.llm_or_default) << c.name;
    EXPECT_EQ(EmbedConfig::from_env(), c.embed) << c.name;
  }
}

}  // namespace
}  // namespace quorvane::settings
