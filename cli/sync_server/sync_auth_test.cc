/*
 * Tests the authentication layers on their own: how extract_bearer reads Authorization values,
 * that token_matches is exact, how agent_auth chooses between an agent's token file and the server
 * token, and that admin_auth takes only the admin token. Agent tests write token files into a
 * temporary sync root and go through AgentLayer::status, which also checks every refusal's
 * message, type and challenge header.
 */
#include "cli/sync_server/sync_auth.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "cli/snapshot/commit_hash.h"
#include "cli/sync_server/sync_storage.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quorvane::sync {
namespace {

// The digest form handle_sync_register writes after the "sha256:" prefix.
std::string sha_hex(std::string_view s) {
  snapshot::Sha256 h;
  h.update(s);
  return h.hex_digest();
}

TEST(ExtractBearer, SchemeSpellingsAndSeparators) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> token;
  };
  // Only a space after the scheme separates it from the token; blanks around the token are
  // trimmed, blanks inside kept, and any byte outside tab and 32 to 126 refuses the header.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"Bearer abc", "abc"},
      {"bearer abc", "abc"},
      {"BEARER abc", "abc"},
      {"Bearer   abc \t ", "abc"},
      {"Bearer a b", "a b"},
      {"Bearer\tabc", std::nullopt},  // a tab alone does not separate
      {"Bearer   ", ""},              // blanks only: an empty token
      {"Bearer", std::nullopt},
      {"Basic abc", std::nullopt},
      {"Bearer ab\xc3\xa9", std::nullopt},  // a byte above 126
      {"Bearer ab\x01", std::nullopt},
  };
  for (const auto& c : cases) {
    // A missing header is passed as nullptr, as for a request without one.
    const std::string* h = c.header ? &*c.header : nullptr;
    EXPECT_EQ(extract_bearer(h), c.token) << (c.header ? *c.header : "<none>");
  }
}

TEST(TokenMatches, EqualOnlyForSameBytes) {
  // Digests are compared, yet a changed letter case or one trailing space still fails, and two
  // empty texts match.
  EXPECT_TRUE(token_matches("secret", "secret"));
  EXPECT_FALSE(token_matches("secret", "secreT"));
  EXPECT_FALSE(token_matches("secret", "secret "));
  EXPECT_FALSE(token_matches("", "x"));
  EXPECT_TRUE(token_matches("", ""));
}

struct AgentLayer : ::testing::Test {
  test::TempDir dir;
  std::string root = dir.path();
  std::optional<std::string> server = std::string("srv");

  // Maps admission to 200 so results read like HTTP statuses; refusals return their own status.
  int status(std::optional<std::string> agent, std::optional<std::string> header,
             const std::optional<std::string>& server_token) {
    const std::string* h = header ? &*header : nullptr;
    const auto refused = agent_auth(root, server_token, agent, h);
    if (!refused) return 200;
    EXPECT_EQ(refused->body, kAgentUnauthorized);
    EXPECT_EQ(refused->content_type, kSyncTextPlain);
    EXPECT_EQ(refused->headers.at(0), (std::pair<std::string, std::string>("WWW-Authenticate", "Bearer")));
    return refused->status;
  }
};

TEST_F(AgentLayer, ServerTokenStandsInOnlyWithoutTokenFile) {
  // With no token file for alpha the server token decides; with none configured at all, every
  // request is refused.
  EXPECT_EQ(status("alpha", "Bearer srv", server), 200);
  EXPECT_EQ(status("alpha", "Bearer srv", std::nullopt), 401);
  EXPECT_EQ(status("alpha", std::nullopt, server), 401);
  EXPECT_EQ(status("alpha", "Bearer nope", server), 401);
  // Invalid or undecodable ids are only ever admitted by the server token.
  EXPECT_EQ(status("a/b", "Bearer srv", server), 200);
  EXPECT_EQ(status(std::nullopt, "Bearer srv", server), 200);
  EXPECT_EQ(status(std::nullopt, "Bearer srv", std::nullopt), 401);

  // Once a hashed token file exists the server token no longer admits alpha, while the raw token
  // does even without a server token.
  ASSERT_TRUE(write_file_atomic(token_path(root, "alpha"), "sha256:" + sha_hex("tok")).ok());
  EXPECT_EQ(status("alpha", "Bearer srv", server), 401);
  EXPECT_EQ(status("alpha", "Bearer tok", server), 200);
  EXPECT_EQ(status("alpha", "Bearer tok", std::nullopt), 200);
  // The file's own text is not a token.
  EXPECT_EQ(status("alpha", "Bearer sha256:" + sha_hex("tok"), server), 401);
}

TEST_F(AgentLayer, PlainAndUnusableTokenFiles) {
  for (const char* agent : {"plain", "empty", "bad"}) std::filesystem::create_directories(agent_dir(root, agent));
  test::write_file(token_path(root, "plain"), "tok\n");
  // A plain file is compared without its trailing newline: "tok\n" admits "Bearer tok".
  EXPECT_EQ(status("plain", "Bearer tok", std::nullopt), 200);
  EXPECT_EQ(status("plain", "Bearer srv", server), 401);
  // An empty or non-UTF-8 token file counts as absent.
  test::write_file(token_path(root, "empty"), " \n");
  EXPECT_EQ(status("empty", "Bearer srv", server), 200);
  test::write_file(token_path(root, "bad"), "\xff\xfe");
  EXPECT_EQ(status("bad", "Bearer srv", server), 200);
  // With no server token, an unusable file leaves no credential at all, so 401.
  EXPECT_EQ(status("bad", "Bearer srv", std::nullopt), 401);
}

TEST(AdminLayer, AdminTokenOnly) {
  const std::optional<std::string> admin = std::string("adm");
  const std::string ok = "Bearer adm", wrong = "Bearer srv";
  // nullopt admits; a wrong token, no header, or no admin token configured are all refused.
  EXPECT_FALSE(admin_auth(admin, &ok));
  const auto refused = admin_auth(admin, &wrong);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, kAdminUnauthorized);
  EXPECT_TRUE(admin_auth(admin, nullptr));
  EXPECT_TRUE(admin_auth(std::nullopt, &ok));
}

}  // namespace
}  // namespace quorvane::sync
