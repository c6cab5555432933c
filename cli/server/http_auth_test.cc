#include "cli/server/http_auth.h"

#include <gtest/gtest.h>

namespace quorvane::server {
namespace {

constexpr std::string_view kToken = "s3cret-token-0123456789";

TEST(HttpAuth, BearerHeaderTable) {
  const std::string token(kToken);
  struct Case {
    std::vector<std::string> authorization;  // headers in order
    bool admitted;
  } cases[] = {
      {{}, false},
      {{"Bearer"}, false},                     // the scheme alone
      {{"Bearer " + token}, true},
      {{"bearer " + token}, true},
      {{"BEARER " + token}, true},
      {{"bEaReR    " + token + " \t "}, true},  // spaces before, blanks after
      {{"Basic " + token}, false},
      {{"Bearer: " + token}, false},           // a scheme of another length
      {{"Bearer\t" + token}, false},           // a tab does not split
      {{"Bearer " + token.substr(1)}, false},  // one byte shorter
      {{"Bearer " + token + "x"}, false},      // one byte longer
      {{"Bearer " + std::string("t3cret-token-0123456789")}, false},
      {{"Bearer " + token + "\xC3\xA9"}, false},  // a byte above 126
      {{"Bearer wrong", "Bearer " + token}, false},  // only the first header counts
  };
  const Layer layer = http_auth_layer(token);
  for (const Case& c : cases) {
    HttpRequest r;
    for (const auto& v : c.authorization) r.headers.emplace_back("Authorization", v);
    const std::optional<HttpResponse> refused = layer(r);
    EXPECT_EQ(!refused.has_value(), c.admitted) << (c.authorization.empty() ? "(none)" : c.authorization[0]);
    if (refused) {
      EXPECT_EQ(refused->status, 401);
      EXPECT_EQ(refused->body, "unauthorized: missing or invalid bearer token");
      EXPECT_EQ(*refused->header("www-authenticate"), "Bearer");
      EXPECT_EQ(*refused->header("content-type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(HttpAuth, CredentialParse) {
  EXPECT_EQ(parse_bearer("Bearer a b  "), "a b");  // inner spaces belong to the credential
  EXPECT_EQ(parse_bearer("Bearer "), "");
  EXPECT_EQ(parse_bearer("Bearer"), std::nullopt);
  EXPECT_TRUE(credentials_equal("", ""));
  EXPECT_FALSE(credentials_equal("abc", "abd"));
  EXPECT_FALSE(credentials_equal("abc", "ab"));
}

}  // namespace
}  // namespace quorvane::server
