/*
 * Tests of how a remote argument becomes a Remote: URL and path normalization with the environment
 * token, path-like detection against the working directory, resolution of names through
 * config.json, and the absolute-path and missing-directory checks. EnvVar saves one environment
 * variable and restores it when the test ends. Two tests change the working directory, which the
 * whole process shares, and set it back before they finish.
 */
#include "cli/sync_client/remote.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "cli/sync_client/remote_config.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quorvane::sync_client {
namespace {

using test::TempDir;

// Sets (or unsets) one variable for a test's lifetime.
class EnvVar {
 public:
  // The old value is copied into old_ before setenv or unsetenv runs, since the pointer getenv
  // returned may not survive a change to the environment.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores what the constructor found: the old value, or no variable at all when there was none.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the caller's pointer is kept, so the name must outlive the EnvVar; every use here passes
  // a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Remote, NormalizeUrlsAndPaths) {
  EnvVar home("HOME", "/home/u");
  // The environment token carries surrounding blanks and a newline, and the http cases expect it
  // trimmed to "env-tok".
  EnvVar token("QUORVANE_HTTP_AUTH_TOKEN", "  env-tok \n");
  struct Case {
    const char* url;
    bool http;
    const char* where;
  } cases[] = {
      {"http://h:1/agents/a///", true, "http://h:1/agents/a"},
      {"https://h/agents/a", true, "https://h/agents/a"},
      {"HTTP://h/x", false, "HTTP://h/x"},
      {"file:///abs/dir.qv", false, "/abs/dir.qv"},
      {"file://rel/dir", false, "rel/dir"},
      {"~/q.qv", false, "/home/u/q.qv"},
      {"./x", false, "./x"},
  };
  for (const Case& c : cases) {
    const Remote r = normalize_remote_url(c.url, std::nullopt);
    EXPECT_EQ(r.is_http(), c.http) << c.url;
    EXPECT_EQ(remote_label(r), c.where) << c.url;
    if (c.http) {
      // Only the http cases check the environment token.
      EXPECT_EQ(r.token, "env-tok") << c.url;
    }
  }
  // For http an explicit token wins over the environment one, while a local path gets none even
  // when one is given.
  EXPECT_EQ(normalize_remote_url("http://h/", std::string("mine")).token, "mine");
  EXPECT_EQ(normalize_remote_url("/p", std::string("mine")).token, std::nullopt);
}

TEST(Remote, EnvironmentTokenOfBlanksIsNone) {
  // A token of blanks only trims to nothing and counts as no token at all.
  EnvVar token("QUORVANE_HTTP_AUTH_TOKEN", " \t ");
  EXPECT_EQ(remote_token(), std::nullopt);
  EXPECT_EQ(normalize_remote_url("http://h", std::nullopt).token, std::nullopt);
}

TEST(Remote, PathLikeArguments) {
  TempDir dir;
  const auto cwd = std::filesystem::current_path();
  // is_path_like looks in the working directory for bare words, so the test moves into the temp
  // dir, where "present" exists and "absent" does not.
  std::filesystem::current_path(dir.path());
  test::write_file("present", "x");
  struct Case {
    const char* arg;
    bool path_like;
  } cases[] = {{"http://h/a", false}, {"https://h", false}, {"file://x", true}, {"a/b", true}, {".", true},
               {"..", true},          {"~x", true},         {"present", true}, {"absent", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(is_path_like(c.arg), c.path_like) << c.arg;
  std::filesystem::current_path(cwd);
}

TEST(Remote, ResolveNamesUrlsAndErrors) {
  // With the variable unset, any token a resolved remote carries can only come from config.json.
  EnvVar token("QUORVANE_HTTP_AUTH_TOKEN", nullptr);
  TempDir dir;
  // With no name given, resolution looks for "origin", which the empty directory does not have.
  auto none = resolve_remote(dir.path(), std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().what(), "no remote named 'origin' configured (remote add origin <path|url> or pass one)");

  RemoteConfig config;
  // An empty stored token is kept as a string, so the resolved remote carries an empty token
  // rather than none.
  ASSERT_TRUE(set_remote(config, "b", "http://srv/agents/b/", true, std::string("")).ok());
  ASSERT_TRUE(set_remote(config, "a", "/somewhere", false).ok());
  ASSERT_TRUE(save_remote_config(dir.path(), config).ok());

  auto b = resolve_remote(dir.path(), std::string("b"));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->base_url, "http://srv/agents/b");
  EXPECT_EQ(b->token, std::optional<std::string>(""));  // a stored empty token is a token here

  auto url = resolve_remote(dir.path(), std::string("https://x/agents/q/"));
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->base_url, "https://x/agents/q");

  // A bare word that is neither a configured name nor path-like is an error that lists the
  // configured names in byte order.
  auto word = resolve_remote(dir.path(), std::string("nowhere-xyz"));
  ASSERT_FALSE(word.ok());
  EXPECT_EQ(word.error().what(),
            "'nowhere-xyz' is neither a configured remote (a, b) nor a path/URL — run `cloud register nowhere-xyz "
            "<server-url>` first");
}

TEST(Remote, LocalPathsBecomeAbsoluteAndMissingDirectoriesAreErrors) {
  TempDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // The relative path is made absolute against the temp directory and then normalized lexically,
  // so "sub/.." disappears even though sub was never created.
  auto abs = absolute_local_path("sub/../other.qv");
  // Restored before the asserts, so a failing ASSERT cannot leave the process in the temp
  // directory.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(abs.ok());
  EXPECT_EQ(*abs, (std::filesystem::path(dir.path()) / "other.qv").lexically_normal().string());

  // dir/nope is never created, so the local remote it names fails the directory check.
  const Status missing = require_local_remote_dir(normalize_remote_url(dir.file("nope"), std::nullopt));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().what(), "remote directory not found: " + dir.file("nope"));
  EXPECT_TRUE(require_local_remote_dir(normalize_remote_url(dir.path(), std::nullopt)).ok());
}

}  // namespace
}  // namespace quorvane::sync_client
