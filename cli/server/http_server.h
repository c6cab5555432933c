// HttpServer: plain HTTP/1.1 over one TCP listener, answering through a
// Router. I/O runs on a multi-threaded event loop (one thread per CPU by
// default); handlers that ask for it run on a blocking pool (the program's
// Runtime: a thread per CPU, growing up to `blocking_threads` while tasks
// wait), so slow store or memory work never holds up accepting and reading
// other requests.
//
// Every connection is bounded: the request header must arrive within
// `header_timeout` (also the idle time allowed between keep-alive requests)
// and within `max_header_bytes`; a body within `body_timeout` and within its
// route's cap, which is checked before the body is buffered (413). A
// connection that breaks these limits is answered (400, 408-less close, 413,
// 431) or closed; serving goes on for every other connection.
//
// Thread-safe: `stop` may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cli/server/router.h"
#include "core/util/error.h"

namespace quorvane::server {

struct ServerOptions {
  std::size_t io_threads = 0;  // 0: one per CPU
  std::size_t blocking_threads = 512;
  std::size_t max_header_bytes = 16 * 1024;
  std::chrono::milliseconds header_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
};

class HttpServer {
 public:
  // Opens the listener on "{host}:{port}". The host may be an IPv4 literal,
  // an IPv6 literal (bare or in brackets) or a name, which is resolved; each
  // address is tried in order (address reuse on) and the first that binds
  // and listens is kept. Error: "Failed to bind {host}:{port}: {reason}",
  // the reason being the system's text, or "could not resolve to any
  // address" when the name resolved to nothing; the system's text when the
  // blocking pool cannot be started. Nothing is served until `start`.
  static Result<std::unique_ptr<HttpServer>> bind(std::string_view host, std::uint16_t port,
                                                  std::shared_ptr<const Router> router, ServerOptions options = {});
  // Stops serving (as `stop`) and waits for running handlers to finish.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port actually bound (the ephemeral one for port 0).
  std::uint16_t port() const;
  // Whether the bound address is a loopback address (127.0.0.0/8, ::1).
  bool loopback() const;

  // Serves on background threads and returns at once. Error: the system's
  // text when a thread cannot be started (nothing is served then).
  Status start();
  // Waits until serving ends: success after `stop`, "HTTP server error: {}"
  // when the event loop failed.
  Status wait();
  // Ends serving: the listener and every connection are closed, requests in
  // flight are not drained. Idempotent.
  void stop();

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::server
