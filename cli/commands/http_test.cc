/*
 * Checks parse_http_options against a table of argument lists and checks that cmd_http refuses a
 * tokens setting that yields no usable token. The table covers defaults, a later flag winning, a
 * flag in the last position, ignored words and rejected ports. For the second test, EnvGuard
 * points the database and configuration settings at a temporary directory, which shows that the
 * refusal comes before any database file exists.
 */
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
  // Every expected error is the case's message followed by a newline and the usage line.
  const std::string usage = "\nUsage: quorvane http [--port N] [--host H]";
  struct Case {
    CommandArgs args;
    std::uint16_t port;
    std::string host;
    std::vector<std::string> ignored;
    // When an error is given, port, host and ignored are not checked.
    std::string error;  // empty: the options parse
  } cases[] = {
      {{}, 9938, "127.0.0.1", {}, ""},
      {{"--port", "+8080"}, 8080, "127.0.0.1", {}, ""},
      {{"--port", "0"}, 0, "127.0.0.1", {}, ""},
      {{"--port", "65535"}, 65535, "127.0.0.1", {}, ""},
      {{"--port", "8000", "--port", "8001"}, 8001, "127.0.0.1", {}, ""},
      {{"--host"}, 9938, "127.0.0.1", {}, ""},
      {{"--port"}, 9938, "127.0.0.1", {}, ""},
      {{"--verbose", "--port", "9000", "--help"}, 9000, "127.0.0.1", {"--verbose", "--help"}, ""},
      {{"--host", "0.0.0.0", "--host", " ::1 "}, 9938, " ::1 ", {}, ""},  // taken verbatim
      {{"--host", "--port", "--port", "1"}, 1, "--port", {}, ""},
      // A port that does not parse is a usage error naming it.
      {{"--port", "70000"}, 0, "", {}, "invalid --port value '70000': expected a number from 0 to 65535"},
      {{"--port", "99999"}, 0, "", {}, "invalid --port value '99999': expected a number from 0 to 65535"},
      {{"--port", "abc"}, 0, "", {}, "invalid --port value 'abc': expected a number from 0 to 65535"},
      {{"--port", "-1"}, 0, "", {}, "invalid --port value '-1': expected a number from 0 to 65535"},
      {{"--port", ""}, 0, "", {}, "invalid --port value '': expected a number from 0 to 65535"},
      {{"--port", "8000", "--port", "bad"}, 0, "", {}, "invalid --port value 'bad': expected a number from 0 to 65535"},
  };
  for (const Case& c : cases) {
    const auto o = parse_http_options(c.args);
    std::string joined;
    // The joined arguments label each failed expectation with its case.
    for (const auto& a : c.args) joined += a + " ";
    if (!c.error.empty()) {
      ASSERT_FALSE(o.ok()) << joined;
      EXPECT_EQ(o.error().what(), c.error + usage) << joined;
      continue;
    }
    // gtest evaluates the streamed message only when the assertion fails, so error() is read only
    // for a failed parse.
    ASSERT_TRUE(o.ok()) << joined << o.error().what();
    EXPECT_EQ(o->port, c.port) << joined;
    EXPECT_EQ(o->host, c.host) << joined;
    EXPECT_EQ(o->ignored, c.ignored) << joined;
  }
}

// The process environment of one test, restored afterwards.
class EnvGuard {
 public:
  // Each set or unset first records the variable's current value.
  void set(const char* name, const std::string& value) {
    remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);
  }
  // Saved values are replayed in the order they were remembered, and the settings cache is reset
  // so later reads see the environment as left here.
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
  // One entry per set or unset call, so a name changed several times appears several times, in
  // call order.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HttpCommand, ATokensSettingWithoutUsableTokensRefusesToStart) {
  test::TempDir dir;
  EnvGuard env;
  // The database path points into the temporary directory so the test can check afterwards that no
  // database file was created.
  env.set("QUORVANE_DB", dir.file("db/main.db"));
  env.set("QUORVANE_CONFIG", dir.file("config.json"));
  env.unset("QUORVANE_HTTP_AUTH_TOKEN");
  // Reset after the variables change so settings are not served from an earlier read.
  settings::reset_config_cache_for_testing();
  std::ofstream(dir.file("empty.json")) << "{}";
  std::ofstream(dir.file("broken.json")) << "{ nope";
  // This file and the next give the same token key different values; copied together into one
  // directory they leave no usable entry, as the ambiguous case expects.
  std::ofstream(dir.file("twice.json")) << R"({"tok-1234567890":"a"})";
  std::ofstream(dir.file("twice2.json")) << R"({"tok-1234567890":"b"})";
  std::filesystem::create_directories(dir.file("ambiguous"));
  // Left empty, for the case of a directory without any *.json file.
  std::filesystem::create_directories(dir.file("no-json"));
  std::filesystem::copy(dir.file("twice.json"), dir.file("ambiguous/1.json"));
  std::filesystem::copy(dir.file("twice2.json"), dir.file("ambiguous/2.json"));

  struct Case {
    std::string setting, error;
  } cases[] = {
      // What could not be loaded says why.
      {dir.file("missing.json"), "could not be loaded (" + dir.file("missing.json") + ": No such file or directory"},
      {dir.file("broken.json"), "could not be loaded (" + dir.file("broken.json") + ": "},
      {dir.file("no-json"), "could not be loaded (" + dir.file("no-json") + ": no *.json file in this directory)"},
      {" " + dir.file("empty.json") + " ", "has no usable token entries"},
      {dir.file("ambiguous"), "has no usable token entries"},
  };
  for (const Case& c : cases) {
    env.set("QUORVANE_TOKENS_FILE", c.setting);
    // Port 0 is a valid option value, so the tokens refusal is the only failure expected.
    const Status s = cmd_http({"--port", "0"});
    ASSERT_FALSE(s.ok()) << c.setting;
    EXPECT_NE(s.error().what().find(c.error), std::string::npos) << s.error().what();
    // The empty.json case's setting carries surrounding spaces, and the error must name the
    // trimmed path.
    EXPECT_TRUE(s.error().what().starts_with("QUORVANE_TOKENS_FILE=" + std::string(trim(c.setting)) + " "))
        << s.error().what();
    // The database file under db/ must still be absent after each refusal.
    EXPECT_FALSE(std::filesystem::exists(dir.file("db/main.db")));  // refused before the database was opened
  }
}

}  // namespace
}  // namespace quorvane::cli
