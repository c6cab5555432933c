#include "cli/commands/http.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/settings/settings.h"
#include "core/util/text.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli {
namespace {

TEST(HttpCommand, Options) {
  struct Case {
    CommandArgs args;
    std::uint16_t port;
    std::string host;
  } cases[] = {
      {{}, 9938, "127.0.0.1"},
      {{"--port", "70000"}, 9938, "127.0.0.1"},
      {{"--port", "abc"}, 9938, "127.0.0.1"},
      {{"--port", "+8080"}, 8080, "127.0.0.1"},
      {{"--port", "0"}, 0, "127.0.0.1"},
      {{"--port", "65535"}, 65535, "127.0.0.1"},
      {{"--port", "-1"}, 9938, "127.0.0.1"},
      {{"--port", "8000", "--port", "bad"}, 8000, "127.0.0.1"},  // the last value that parses
      {{"--host"}, 9938, "127.0.0.1"},
      {{"--verbose", "--port", "9000"}, 9000, "127.0.0.1"},
      {{"--host", "0.0.0.0", "--host", " ::1 "}, 9938, " ::1 "},  // taken verbatim
      {{"--host", "--port", "--port", "1"}, 1, "--port"},
  };
  for (const Case& c : cases) {
    const HttpOptions o = parse_http_options(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(o.port, c.port) << joined;
    EXPECT_EQ(o.host, c.host) << joined;
  }
}

// The process environment of one test, restored afterwards.
class EnvGuard {
 public:
  void set(const char* name, const std::string& value) {
    remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    settings::reset_config_cache_for_testing();
  }

 private:
  void remember(const char* name) {
    const char* v = ::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HttpCommand, ATokensSettingWithoutUsableTokensRefusesToStart) {
  test::TempDir dir;
  EnvGuard env;
  env.set("QUORVANE_DB", dir.file("db/main.db"));
  env.set("QUORVANE_CONFIG", dir.file("config.json"));
  env.unset("QUORVANE_HTTP_AUTH_TOKEN");
  settings::reset_config_cache_for_testing();
  std::ofstream(dir.file("empty.json")) << "{}";
  std::ofstream(dir.file("broken.json")) << "{ nope";
  std::ofstream(dir.file("twice.json")) << R"({"tok-1234567890":"a"})";
  std::ofstream(dir.file("twice2.json")) << R"({"tok-1234567890":"b"})";
  std::filesystem::create_directories(dir.file("ambiguous"));
  std::filesystem::copy(dir.file("twice.json"), dir.file("ambiguous/1.json"));
  std::filesystem::copy(dir.file("twice2.json"), dir.file("ambiguous/2.json"));

  struct Case {
    std::string setting, error;
  } cases[] = {
      {dir.file("missing.json"), "could not be loaded"},
      {dir.file("broken.json"), "could not be loaded"},
      {" " + dir.file("empty.json") + " ", "has no usable token entries"},
      {dir.file("ambiguous"), "has no usable token entries"},
  };
  for (const Case& c : cases) {
    env.set("QUORVANE_TOKENS_FILE", c.setting);
    const Status s = cmd_http({"--port", "0"});
    ASSERT_FALSE(s.ok()) << c.setting;
    EXPECT_NE(s.error().what().find(c.error), std::string::npos) << s.error().what();
    EXPECT_TRUE(s.error().what().starts_with("QUORVANE_TOKENS_FILE=" + std::string(trim(c.setting)) + " "))
        << s.error().what();
    EXPECT_FALSE(std::filesystem::exists(dir.file("db/main.db")));  // refused before the database was opened
  }
}

}  // namespace
}  // namespace quorvane::cli
