/*
 * Tests the cloud command's helpers against fixed inputs, with no server contacted: argument
 * parsing, server URL trimming, the choice of admin token from the environment, and the list
 * report.
 */
#include "cli/commands/cloud.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_model_server.h"

namespace quorvane::cli {
namespace {

TEST(CloudArgsTest, OptionsAndPositionals) {
  // The empty word and "-v" stay positionals, because only words of two bytes or more that begin
  // with "--" are flags; the second --db wins.
  auto a = parse_cloud_args({"register", "--db", "x.db", "", "-v", "http://h/", "--db", "y.db"});
  ASSERT_TRUE(a.ok()) << a.error().chain();
  EXPECT_EQ(a->positional, (std::vector<std::string>{"register", "", "-v", "http://h/"}));
  EXPECT_EQ(a->db, "y.db");

  EXPECT_EQ(parse_cloud_args({"list", "--db"}).error().what(), "--db requires a path");
  EXPECT_EQ(parse_cloud_args({"list", "--json"}).error().what(), "unknown flag: --json\n" + std::string(kCloudUsage));
}

TEST(CloudArgsTest, ServerUrlLosesEveryTrailingSlash) {
  EXPECT_EQ(cloud_server_url("http://127.0.0.1:9/"), "http://127.0.0.1:9");
  EXPECT_EQ(cloud_server_url("http://h///"), "http://h");
  EXPECT_EQ(cloud_server_url("http://h/base"), "http://h/base");
  EXPECT_EQ(cloud_server_url("///"), "");
}

// A whitespace-only admin token falls through to the trimmed HTTP token, and both empty or both
// unset give no token.
TEST(CloudArgsTest, AdminTokenFromTheEnvironmentOnly) {
  const struct {
    std::optional<std::string> admin, http;
    std::optional<std::string> expected;
  } cases[] = {
      {"  adm  ", "srv", "adm"},
      {" \t", "  srv ", "srv"},
      {std::nullopt, "srv", "srv"},
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    if (c.admin) env.set("QUORVANE_ADMIN_TOKEN", *c.admin); else env.unset("QUORVANE_ADMIN_TOKEN");
    if (c.http) env.set("QUORVANE_HTTP_AUTH_TOKEN", *c.http); else env.unset("QUORVANE_HTTP_AUTH_TOKEN");
    EXPECT_EQ(cloud_admin_token(), c.expected) << c.admin.value_or("(unset)") << " / " << c.http.value_or("(unset)");
  }
}

// Covers an empty list, a missing key, an object where the array should be, a top-level array, and
// elements with absent, mistyped or non-object fields, each of which still yields a line.
TEST(CloudListTest, FormatsTheServersAnswer) {
  const std::string server = "http://127.0.0.1:9";
  const struct {
    std::string body;
    std::string report;
  } cases[] = {
      {R"({"agents":[]})", "(no agents registered on http://127.0.0.1:9)\n"},
      {R"({})", "(no agents registered on http://127.0.0.1:9)\n"},
      {R"({"agents":{"a":1}})", "(no agents registered on http://127.0.0.1:9)\n"},
      {R"([1,2])", "(no agents registered on http://127.0.0.1:9)\n"},
      {R"({"agents":[{"agent_id":"Alpha","has_token":true},{"agent_id":"beta","has_token":false},)"
       R"({"has_token":true},{"agent_id":7,"has_token":"yes"},3]})",
       "agents on http://127.0.0.1:9:\n  Alpha (token: provisioned)\n  beta (token: none)\n  ? (token: provisioned)\n"
       "  ? (token: none)\n  ? (token: none)\n"},
  };
  for (const auto& c : cases) {
    auto r = format_agent_list(server, c.body);
    ASSERT_TRUE(r.ok()) << c.body;
    EXPECT_EQ(*r, c.report) << c.body;
  }
  // A body that is not JSON is the only error case, and the message is the wrapper's fixed text
  // alone.
  auto bad = format_agent_list(server, "<html>");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().what(), "error decoding response body");
}

}  // namespace
}  // namespace quorvane::cli
