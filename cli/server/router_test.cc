/*
 * Unit tests for Router and percent_decode. They cover the routing answers (404, 405 with Allow,
 * HEAD served by GET), decoding and UTF-8 checks on path parameters, layer scope and order against
 * the method check, the any-method route with its body cap, and the decoding rules. request builds
 * a request from a method and target; answer makes a handler that replies 200 with fixed text.
 */
#include "cli/server/router.h"

#include <gtest/gtest.h>

namespace quorvane::server {
namespace {

HttpRequest request(std::string method, std::string target) {
  HttpRequest r;
  r.method = std::move(method);
  r.set_target(std::move(target));
  return r;
}

Handler answer(std::string text) {
  return [text](HttpRequest&) { return HttpResponse::text(200, text); };
}

TEST(Router, UnknownPathsAre404AndUnservedMethods405WithAllow) {
  Router router;
  router.route("/healthz", "GET", answer("ok"));
  // GET and PUT on the same template share one Route, which gives the Allow list "GET,HEAD,PUT".
  router.route("/agents/{agent}/objects/{hash}", "GET", answer("get"));
  router.route("/agents/{agent}/objects/{hash}", "PUT", answer("put"));
  router.route("/agents/{agent}/register", "POST", answer("reg"));

  // The cases include a trailing slash, an empty target, an empty parameter segment and a missing
  // segment, all of which give 404.
  struct Case {
    std::string method, target;
    int status;
    std::string allow, body;
  } cases[] = {
      {"GET", "/healthz", 200, "", "ok"},
      {"GET", "/healthz?x=1", 200, "", "ok"},
      {"HEAD", "/healthz", 200, "", "ok"},  // the server drops the body
      {"POST", "/healthz", 405, "GET,HEAD", ""},
      {"DELETE", "/healthz", 405, "GET,HEAD", ""},
      {"GET", "/healthz/", 404, "", ""},
      {"GET", "/metrics", 404, "", ""},
      {"GET", "", 404, "", ""},
      {"GET", "/agents/a/objects/h", 200, "", "get"},
      {"PATCH", "/agents/a/objects/h", 405, "GET,HEAD,PUT", ""},
      {"GET", "/agents//objects/h", 404, "", ""},
      {"GET", "/agents/a/objects/", 404, "", ""},
      {"GET", "/agents/a/objects", 404, "", ""},
      {"GET", "/agents/a/register", 405, "POST", ""},
  };
  for (const Case& c : cases) {
    HttpRequest req = request(c.method, c.target);
    const HttpResponse res = router.handle(req);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.target;
    const std::string* allow = res.header("allow");
    // An absent Allow header is compared as the empty string.
    EXPECT_EQ(allow ? *allow : "", c.allow) << c.method << " " << c.target;
  }
}

TEST(Router, PathParametersArePercentDecodedAndMustBeUtf8) {
  Router router;
  router.route("/agents/{agent}/token", "DELETE", [](HttpRequest& r) {
    return HttpResponse::text(200, r.params.at("agent"));
  });
  // The encoded slash is decoded after splitting, so "a%2Fb" stays one segment and reaches the
  // handler as "a/b".
  HttpRequest ok = request("DELETE", "/agents/a%2Fb/token");
  EXPECT_EQ(router.handle(ok).body, "a/b");
  HttpRequest bad = request("DELETE", "/agents/%FF/token");
  // "%FF" decodes to a byte that is not UTF-8, so the request is refused with 400 before the
  // handler runs.
  EXPECT_EQ(router.handle(bad).status, 400);
}

TEST(Router, LayersWrapOnlyEarlierRoutesAndRunBeforeTheMethodCheck) {
  Router guarded;
  guarded.route("/metrics", "GET", answer("metrics"));
  int layer_runs = 0;
  // The layer captures the counter by reference and leaves "who" in locals when an authorization
  // header is present.
  guarded.route_layer([&](HttpRequest& r) -> std::optional<HttpResponse> {
    ++layer_runs;
    if (r.header("authorization") == nullptr) return HttpResponse::text(401, "no");
    r.locals["who"] = "me";
    return std::nullopt;
  });
  Router open;
  open.route("/healthz", "GET", answer("ok"));
  // The open routes join after the layer was added, so /healthz is unwrapped.
  guarded.merge(std::move(open));

  HttpRequest health = request("GET", "/healthz");
  EXPECT_EQ(guarded.handle(health).status, 200);
  // The layer never ran for /healthz.
  EXPECT_EQ(layer_runs, 0);

  HttpRequest post = request("POST", "/metrics");
  EXPECT_EQ(guarded.handle(post).status, 401);  // the 405 sits behind the layer

  HttpRequest get = request("GET", "/metrics");
  get.headers.emplace_back("Authorization", "x");
  EXPECT_EQ(guarded.handle(get).status, 200);
  EXPECT_EQ(get.locals["who"], "me");
  // One layer run for the refused POST and one for the GET.
  EXPECT_EQ(layer_runs, 2);
}

TEST(Router, AnyMethodRouteAndBodyCap) {
  Router router;
  router.route_any("/mcp", [](HttpRequest& r) { return HttpResponse::text(200, r.method); });
  // options is called after route_any on the same pattern, so both land on one Route.
  router.options("/mcp", RouteOptions{.execution = Execution::kBlocking, .max_body = 4});
  HttpRequest del = request("DELETE", "/mcp");
  EXPECT_EQ(router.handle(del).body, "DELETE");
  HttpRequest big = request("POST", "/mcp");
  big.body = "12345";
  // Five bytes against a cap of four gives 413.
  EXPECT_EQ(router.handle(big).status, 413);
  HttpRequest sub = request("POST", "/mcp/x");
  // An exact route matches only its whole path, not longer paths under it.
  EXPECT_EQ(router.handle(sub).status, 404);
}

TEST(PercentDecode, FormAndPathRules) {
  EXPECT_EQ(percent_decode("build+error%21", true), "build error!");
  EXPECT_EQ(percent_decode("build+error", false), "build+error");
  // Incomplete or non-hex escapes stay literal.
  EXPECT_EQ(percent_decode("100%", true), "100%");
  EXPECT_EQ(percent_decode("%zz%4", true), "%zz%4");
  // Lower-case hex is accepted and decodes to the raw bytes.
  EXPECT_EQ(percent_decode("%e2%86%92", true), "\xe2\x86\x92");
}

}  // namespace
}  // namespace quorvane::server
