/*
 * Binds a real server on an ephemeral loopback port and drives it over the socket, through a
 * one-shot request helper and a raw connection that writes bytes and reads responses one at a
 * time. Each test sets its routes, options and layers on the fixture's Router before `start`,
 * since the server holds that router from bind on. The cases cover routing, HEAD, 404 and 405
 * answers, keep-alive pipelining, 100 Continue, body caps for declared and chunked lengths,
 * timeouts, header limits, the blocking pool, layer refusals and bind errors.
 */
#include "cli/server/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tests/support/http_client.h"

namespace quorvane::server {
namespace {

using test::http_request;
using test::RawHttpConnection;
using namespace std::chrono_literals;

// Port 0 lets the system pick a free port, so tests never collide; `start` returns void because
// gtest's ASSERT macros may only return from void functions.
struct Fixture {
  std::shared_ptr<Router> router = std::make_shared<Router>();
  std::unique_ptr<HttpServer> server;

  void start(ServerOptions opts = {}) {
    auto bound = HttpServer::bind("127.0.0.1", 0, router, opts);
    ASSERT_TRUE(bound.ok()) << bound.error().chain();
    server = std::move(*bound);
    ASSERT_TRUE(server->start().ok());
  }
  std::uint16_t port() const { return server->port(); }
};

TEST(HttpServer, RoutingAnswersOverTheSocket) {
  Fixture f;
  f.router->route("/healthz", "GET", [](HttpRequest&) { return HttpResponse::text(200, "ok"); });
  f.router->route("/echo", "POST", [](HttpRequest& r) { return HttpResponse::text(200, r.body); });
  // Blocking execution sends /echo through the pool rather than the I/O thread, and the 1024-byte
  // cap is far above the 10-byte test body.
  f.router->options("/echo", RouteOptions{.execution = Execution::kBlocking, .max_body = 1024});
  f.start();

  auto get = http_request(f.port(), "GET", "/healthz");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "ok");
  EXPECT_EQ(get.header("content-type"), "text/plain; charset=utf-8");

  auto head = http_request(f.port(), "HEAD", "/healthz");
  EXPECT_EQ(head.status, 200);
  // The HEAD answer keeps the GET answer's length: "ok" is 2 bytes, yet no body follows.
  EXPECT_EQ(head.header("content-length"), "2");
  EXPECT_EQ(head.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(head.body, "");

  // /healthz is routed for GET only, so POST gets 405 with an empty body and an Allow list that
  // also names HEAD.
  auto post = http_request(f.port(), "POST", "/healthz");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "");
  EXPECT_EQ(post.header("allow"), "GET,HEAD");

  auto missing = http_request(f.port(), "GET", "/nope");
  EXPECT_EQ(missing.status, 404);
  // An unknown path answers 404 with an empty body, so the declared length is 0.
  EXPECT_EQ(missing.header("content-length"), "0");

  auto echo = http_request(f.port(), "POST", "/echo", {}, "hello body");
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(echo.body, "hello body");
}

TEST(HttpServer, KeepAlivePipeliningAndContinue) {
  Fixture f;
  f.router->route("/echo", "POST", [](HttpRequest& r) { return HttpResponse::text(200, "got " + r.body); });
  f.start();
  RawHttpConnection c(f.port());
  ASSERT_TRUE(c.connected());
  // Two pipelined requests on one connection are answered in order.
  ASSERT_TRUE(c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nA"
                     "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nB"));
  // Both requests go out in one write; the second is already in the session's read buffer when the
  // first answer is sent, and keep-alive parses it next.
  EXPECT_EQ(c.read_response().body, "got A");
  EXPECT_EQ(c.read_response().body, "got B");
  // A client that waits for "100 Continue" gets it before sending the body.
  ASSERT_TRUE(c.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
  // The interim 100 is read as its own response before any body byte is sent.
  EXPECT_EQ(c.read_response().status, 100);
  ASSERT_TRUE(c.send("xyz"));
  EXPECT_EQ(c.read_response().body, "got xyz");
}

TEST(HttpServer, BodiesOverTheCapAreRefusedBeforeBeingRead) {
  Fixture f;
  std::atomic<int> calls = 0;
  f.router->route("/small", "POST", [&](HttpRequest&) {
    ++calls;
    return HttpResponse::text(200, "ok");
  });
  f.router->options("/small", RouteOptions{.max_body = 16});
  f.start();

  {
    // The declared length alone is refused: the client never sends the body.
    RawHttpConnection c(f.port());
    // The declared 1000000000 bytes pass the 16-byte cap, so 413 comes straight after the header;
    // the server drains and then closes, which wait_closed sees.
    ASSERT_TRUE(c.send("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n"));
    const auto r = c.read_response();
    EXPECT_EQ(r.status, 413);
    EXPECT_TRUE(c.wait_closed());
  }
  {
    // A chunked body is cut off as soon as it passes the cap.
    RawHttpConnection c(f.port());
    // Chunk size 10 is hex for 16: the first chunk fills the cap exactly and the second passes it,
    // so the parser stops with a body-limit error.
    ASSERT_TRUE(c.send("POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "10\r\n0123456789abcdef\r\n10\r\n0123456789abcdef\r\n"));
    EXPECT_EQ(c.read_response().status, 413);
  }
  // Exactly 16 bytes equals the cap and is admitted; the single call shows that neither refused
  // request reached the handler.
  auto ok = http_request(f.port(), "POST", "/small", {}, "0123456789abcdef");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(calls.load(), 1);
}

TEST(HttpServer, IdleAndSlowConnectionsAreClosed) {
  Fixture f;
  f.router->route("/echo", "POST", [](HttpRequest& r) { return HttpResponse::text(200, r.body); });
  // 300 ms limits make the three stalled connections below close quickly; 5 s is only the client's
  // own wait bound.
  f.start(ServerOptions{.header_timeout = 300ms, .body_timeout = 300ms});

  RawHttpConnection idle(f.port(), 5s);
  EXPECT_TRUE(idle.wait_closed());

  RawHttpConnection half_header(f.port(), 5s);
  ASSERT_TRUE(half_header.send("POST /echo HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(half_header.wait_closed());

  RawHttpConnection half_body(f.port(), 5s);
  // Ten bytes are declared but three sent, so the body timeout ends the connection.
  ASSERT_TRUE(half_body.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  EXPECT_TRUE(half_body.wait_closed());

  // The server still answers others.
  EXPECT_EQ(http_request(f.port(), "POST", "/echo", {}, "x").body, "x");
}

TEST(HttpServer, OversizedAndMalformedHeaders) {
  Fixture f;
  f.router->route("/", "GET", [](HttpRequest&) { return HttpResponse::text(200, "ok"); });
  f.start(ServerOptions{.max_header_bytes = 1024});
  // A 4096-byte header field passes the 1024-byte header cap, giving 431.
  auto big = http_request(f.port(), "GET", "/", {{"X-Big", std::string(4096, 'a')}});
  EXPECT_EQ(big.status, 431);
  RawHttpConnection c(f.port());
  // A header line without a colon is a parse error, answered 400.
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nBad Header\r\n\r\n"));
  EXPECT_EQ(c.read_response().status, 400);
}

TEST(HttpServer, ASlowBlockingHandlerDoesNotStallOtherRequests) {
  Fixture f;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  f.router->route("/slow", "GET", [released](HttpRequest&) {
    released.wait_for(20s);
    return HttpResponse::text(200, "slow");
  });
  f.router->options("/slow", RouteOptions{.execution = Execution::kBlocking});
  f.router->route("/fast", "GET", [](HttpRequest&) { return HttpResponse::text(200, "fast"); });
  // One I/O thread: only the blocking pool keeps it free.
  f.start(ServerOptions{.io_threads = 1});

  // The slow request starts on its own thread and stays blocked in its handler until `release` is
  // set.
  auto slow = std::async(std::launch::async, [&] { return http_request(f.port(), "GET", "/slow"); });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(http_request(f.port(), "GET", "/fast").body, "fast");
  // It is still pending after five fast answers, which shows the single I/O thread was free while
  // the handler waited on the pool.
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(slow.get().body, "slow");
}

TEST(HttpServer, LayerRefusalClosesAConnectionWhoseBodyWasNotRead) {
  Fixture f;
  f.router->route("/guarded", "POST", [](HttpRequest&) { return HttpResponse::text(200, "in"); });
  // The layer refuses every request with 401 before the body is read; the five declared bytes are
  // never sent, so the server must close the connection.
  f.router->route_layer([](HttpRequest&) -> std::optional<HttpResponse> { return HttpResponse::text(401, "no"); });
  f.start();
  RawHttpConnection c(f.port());
  ASSERT_TRUE(c.send("POST /guarded HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n"));
  const auto r = c.read_response();
  EXPECT_EQ(r.status, 401);
  EXPECT_TRUE(r.closed);
}

TEST(HttpServer, BindErrors) {
  Fixture f;
  f.start();
  const std::uint16_t taken = f.port();
  // The port is still held by the fixture's server, so a second bind fails with a single message
  // and no causes.
  auto again = HttpServer::bind("127.0.0.1", taken, f.router);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().chain(), "Failed to bind 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
  EXPECT_TRUE(again.error().causes().empty());

  auto unresolvable = HttpServer::bind("no-such-host.invalid", 0, f.router);
  ASSERT_FALSE(unresolvable.ok());
  EXPECT_TRUE(unresolvable.error().what().starts_with("Failed to bind no-such-host.invalid:0: "));

  // IPv6 may be missing on the host, so the bracketed and bare forms are only checked when the
  // bind succeeds.
  auto v6 = HttpServer::bind("[::1]", 0, f.router);
  if (v6.ok()) {
    EXPECT_TRUE((*v6)->loopback());
  }
  auto bare_v6 = HttpServer::bind("::1", 0, f.router);
  if (bare_v6.ok()) {
    EXPECT_NE((*bare_v6)->port(), 0);
  }
  EXPECT_TRUE(f.server->loopback());
}

}  // namespace
}  // namespace quorvane::server
