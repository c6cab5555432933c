/*
 * Runs the mounted sync routes against a temporary sync root, with admin token "adm" set in the
 * environment and "srv" as the service token. The constructor sets the environment before calling
 * sync_routes, because the root is read when the router is built. send adds a Bearer header when a
 * token is given. The test checks status codes, Allow lists behind the layers, raw-path matching,
 * 404s for near-miss paths and the handler's own 413 text.
 */
#include "cli/server/sync_mount.h"

#include <gtest/gtest.h>

#include "tests/support/fake_model_server.h"
#include "tests/support/temp_dir.h"

namespace quorvane::server {
namespace {

// The object hash is 64 'a' characters.
const std::string kHash(64, 'a');

struct SyncMount : ::testing::Test {
  test::TempDir dir;
  test::ModelEnv env;
  Router router;

  SyncMount() {
    // These must be set before sync_routes runs, since the root is read only then.
    env.set("QUORVANE_SYNC_ROOT", dir.path());
    env.set("QUORVANE_ADMIN_TOKEN", "adm");
    router = sync_routes(std::string("srv"));
  }

  HttpResponse send(std::string method, std::string target, std::string token = "", std::string body = "") {
    HttpRequest r;
    r.method = std::move(method);
    r.set_target(std::move(target));
    if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
    r.body = std::move(body);
    return router.handle(r);
  }
};

TEST_F(SyncMount, RoutesLayersAndRoutingAnswers) {
  const std::string obj = "/agents/alpha/objects/" + kHash;
  const std::string meta = "{\"hash\":\"" + kHash + "\"}\n";
  EXPECT_EQ(send("PUT", obj, "srv", meta).status, 201);
  // HEAD is served by the GET handler, which keeps the object's content type.
  const HttpResponse head = send("HEAD", obj, "srv");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(*head.header("content-type"), "application/octet-stream");

  // 405 only behind the layer, with the route's methods.
  EXPECT_EQ(send("PATCH", obj).status, 401);
  const HttpResponse patch = send("PATCH", obj, "srv");
  EXPECT_EQ(patch.status, 405);
  EXPECT_EQ(*patch.header("allow"), "GET,HEAD,PUT");
  // The admin routes list their own methods: GET adds HEAD, while POST and DELETE stand alone.
  EXPECT_EQ(*send("POST", "/agents", "adm").header("allow"), "GET,HEAD");
  EXPECT_EQ(*send("GET", "/agents/alpha/register", "adm").header("allow"), "POST");
  EXPECT_EQ(*send("GET", "/agents/alpha/token", "adm").header("allow"), "DELETE");
  const HttpResponse refused = send("GET", "/agents/alpha/token");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(*refused.header("www-authenticate"), "Bearer");
  // With an admin token set, the server token is refused on admin routes.
  EXPECT_EQ(send("GET", "/agents", "srv").status, 401) << "the admin token is set";

  // Raw-path matching: an encoded slash stays inside one segment.
  const HttpResponse slash = send("GET", "/agents/al%2Fpha/objects/" + kHash, "srv");
  // "al%2Fpha" stays one segment and decodes to "al/pha", which is refused with 400 "bad agent
  // id".
  EXPECT_EQ(slash.status, 400);
  EXPECT_EQ(slash.body, "bad agent id");
  EXPECT_EQ(send("GET", "/agents/%FF/objects/" + kHash, "srv").status, 400);
  // Without a token, the layer answers 401 before the UTF-8 check can give 400.
  EXPECT_EQ(send("GET", "/agents/%FF/objects/" + kHash).status, 401);
  // Each near miss, including a trailing slash, is a 404 with an empty body.
  for (const char* path : {"/agents/", "/agents/alpha", "/agents/alpha/objects", "/agents/alpha/refs/heads/main/"}) {
    const HttpResponse r = send("GET", path, "srv");
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(r.body.empty());
  }

  // Over the cap: the handler's own 413 text.
  const HttpResponse big = send("PUT", "/agents/alpha/refs/heads/main", "srv", std::string(4097, ' '));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "ref body exceeds 4 KiB");
  // 4032 blanks plus the 64-byte hash is exactly 4096 bytes, which is accepted with 204.
  EXPECT_EQ(send("PUT", "/agents/alpha/refs/heads/main", "srv", std::string(4096 - 64, ' ') + kHash).status, 204);
}

}  // namespace
}  // namespace quorvane::server
