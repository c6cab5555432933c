// The socket side of the HTTP service, on Boost.Asio and Boost.Beast. This
// is the only file that includes them; everything above it speaks the plain
// HttpRequest and HttpResponse of http_types.h.
#include "cli/server/http_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli/lib/runtime.h"
#include "core/util/log.h"

namespace quorvane::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// Target name attached to every log line this file writes.
constexpr std::string_view kLogTarget = "quorvane_cli::server";
// Free room kept in the read buffer while a body arrives: the size of one read.
constexpr std::size_t kBodyReadBytes = 64 * 1024;

// What every connection of one server shares.
struct Shared {
  // Each Session keeps its own reference to Shared, so the router stays alive as long as any
  // connection does.
  std::shared_ptr<const Router> router;
  // Copied once at bind; sessions read the header cap and the header, body and write timeouts from
  // it on every request.
  ServerOptions options;
  cli::Runtime* pool = nullptr;  // owned by the server, outlives every task it runs
};

// Status 1xx, 204 and 304 answers get neither a body nor a Content-Length; for example, a 204 with
// a non-empty body is sent with both left out.
bool status_has_no_body(int status) { return status < 200 || status == 204 || status == 304; }

// One connection's life: read the header, admit through the router, optionally send 100 Continue
// and read the body, run the handler inline or on the pool, write the answer, then either read the
// next header or close. Every async step captures shared_from_this, so the session lives exactly
// while an operation is pending; the strand it was accepted on runs its handlers one at a time.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, std::shared_ptr<const Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}

  void run() {
    // Dispatching onto the socket's strand makes even the first read run on the executor that runs
    // every later handler of this connection.
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::read_header, shared_from_this()));
  }

 private:
  void read_header() {
    // A Beast parser handles one message only, so each request, keep-alive ones included, gets a
    // new parser here.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_->options.max_header_bytes));
    // The body's cap is the route's; it is set once the route is known.
    parser_->body_limit(boost::none);
    // Cleared so that headers and body from the previous request on this connection do not carry
    // over.
    request_ = HttpRequest{};
    // Since this runs again after each keep-alive answer, the header timeout also bounds the idle
    // time between requests.
    stream_.expires_after(shared_->options.header_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::on_header, shared_from_this()));
  }

  void on_header(error_code ec, std::size_t) {
    // Header over the cap: answer 431 and close, as the rest of the header cannot be parsed.
    if (ec == http::error::header_limit) return send(HttpResponse::text(431, "request header too large"), true);
    // The peer left, the timer fired or the server stopped: there is no one to answer, so the
    // socket is just closed.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
        ec == net::error::connection_reset || ec == net::error::eof) {
      return close();
    }
    // Any other parse error gets 400, and the connection is closed because its framing is lost.
    if (ec) return send(HttpResponse::text(400, "bad request"), true);

    const auto& header = parser_->get();
    request_.method = std::string(header.method_string());
    request_.set_target(std::string(header.target()));
    // Each field is appended in arrival order, so repeated headers such as two Authorization lines
    // keep both values, first one first.
    for (const auto& field : header) {
      request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    // Beast derives this from the HTTP version and the Connection header.
    keep_alive_ = header.keep_alive();
    // Remembered for `send`, which leaves the body out of HEAD answers.
    head_ = request_.method == "HEAD";

    std::variant<HttpResponse, Router::Admitted> admitted;
    try {
      // Layers and route lookup run before any body byte is read, so a refusal costs no upload; an
      // exception there gives 500 and a close.
      admitted = shared_->router->admit(request_);
    } catch (const std::exception& e) {
      log::error(kLogTarget, "request layer failed", {{"error", e.what()}});
      return send(HttpResponse::text(500, "internal server error"), true);
    }
    // A refusal, 404 or 405 keeps the connection only when the request had no body; otherwise the
    // unread bytes would be parsed as the next request.
    if (auto* response = std::get_if<HttpResponse>(&admitted)) {
      // The body, if any, is never read: the connection cannot be reused.
      return send(std::move(*response), !parser_->is_done());
    }
    admitted_ = std::get<Router::Admitted>(admitted);

    // The parser is already done when the header declared no body, so the handler runs at once.
    if (parser_->is_done()) return run_handler();
    const std::size_t cap = admitted_.options.max_body;
    // A declared length is checked before reading: with a 16-byte cap, Content-Length 1000000000
    // gets 413 at once. Chunked bodies have no declared length and are caught by the parser's
    // limit instead.
    if (const auto length = parser_->content_length(); length && *length > cap) {
      return send(HttpResponse::text(413, std::string(admitted_.options.too_large)), true);
    }
    // From here the parser itself fails with body_limit once the received body passes the route's
    // cap.
    parser_->body_limit(static_cast<std::uint64_t>(cap));

    const std::string* expect = request_.header("expect");
    // The interim answer is written only after the route admitted the request and the declared
    // length passed, so refused clients never send the body.
    if (expect != nullptr && iequals_ascii(*expect, "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(shared_->options.write_timeout);
      return net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                              [self = shared_from_this()](error_code wec, std::size_t) {
                                // A failed interim write ends the connection without an answer.
                                if (wec) return self->close();
                                self->read_body();
                              });
    }
    read_body();
  }

  void read_body() {
    // Each read fills at most the buffer's free capacity, which after the
    // header is a few hundred bytes; without room a large body would arrive
    // in a read, a timer reset and a wake-up per kilobyte.
    buffer_.reserve(kBodyReadBytes);
    // One timeout covers the whole body, not each read.
    stream_.expires_after(shared_->options.body_timeout);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::on_body, shared_from_this()));
  }

  void on_body(error_code ec, std::size_t) {
    // A chunked body passing the cap gets 413; since the parser is not done, `send` takes the
    // lingering close.
    if (ec == http::error::body_limit) return send(HttpResponse::text(413, std::string(admitted_.options.too_large)), true);
    // Timeouts, resets and malformed bodies close without an answer.
    if (ec) return close();
    // The parser is dropped at the next request, so its body can be moved out instead of copied.
    request_.body = std::move(parser_->get().body());
    run_handler();
  }

  void run_handler() {
    // A handler may take any time; with the timer off, a slow handler cannot close the connection.
    // `send` sets the write timeout again.
    stream_.expires_never();
    // Inline handlers run on the I/O thread. Blocking ones run on the pool, and their answer is
    // posted back to the connection's strand so `send` never races with other handlers of this
    // session.
    if (admitted_.options.execution == Execution::kInline) return send(call_handler(), false);
    shared_->pool->spawn([self = shared_from_this()] {
      HttpResponse response = self->call_handler();
      net::post(self->stream_.get_executor(), [self, r = std::move(response)]() mutable { self->send(std::move(r), false); });
    });
  }

  HttpResponse call_handler() {
    try {
      // A throwing handler becomes a logged 500; the connection stays usable because the request
      // was fully read.
      return (*admitted_.handler)(request_);
    } catch (const std::exception& e) {
      log::error(kLogTarget, "request handler failed", {{"path", request_.path}, {"error", e.what()}});
      return HttpResponse::text(500, "internal server error");
    }
  }

  void send(HttpResponse response, bool close_after) {
    // The message lives in a shared_ptr captured by the completion, as async_write needs it until
    // the write ends.
    auto res = std::make_shared<http::response<http::string_body>>();
    // Version 11 is HTTP/1.1.
    res->version(11);
    res->result(static_cast<unsigned>(response.status));
    // insert, unlike set, keeps repeated header names.
    for (auto& [name, value] : response.headers) res->insert(name, value);
    if (!status_has_no_body(response.status)) {
      res->content_length(response.body.size());
      // A HEAD answer keeps the GET answer's headers, its length included, without the body.
      if (!head_) res->body() = std::move(response.body);
    }
    // The connection is kept only when the client asked for keep-alive and the caller did not ask
    // to close.
    const bool keep = keep_alive_ && !close_after;
    res->keep_alive(keep);
    stream_.expires_after(shared_->options.write_timeout);
    // A missing or unfinished parser means client bytes may still be arriving, which is when
    // closing needs the drain below.
    const bool unread_body = !parser_ || !parser_->is_done();
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep, unread_body](error_code ec, std::size_t) {
      if (ec) return self->close();
      if (!keep) return unread_body ? self->linger_close() : self->close();
      // The same buffer_ is reused, so pipelined bytes already received are parsed as the next
      // request.
      self->read_header();
    });
  }

  void close() {
    error_code ignored;
    // Shutting the sending side first lets the client see an orderly end; errors are ignored since
    // the peer may already be gone.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  // Closing a socket with unread input makes the kernel reset the
  // connection, and the client may lose the answer it was sent (a 413, say).
  // So the sending side is shut first and what the client still sends is
  // read and dropped, for a short time and up to a bound, before closing.
  void linger_close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // The drain stops at whichever comes first: 8 MiB read, 2 s passed (the expiry fails the
    // pending read), EOF or any error.
    drain_budget_ = kDrainBytes;
    stream_.expires_after(kDrainTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(drain_buffer_), [self = shared_from_this()](error_code ec, std::size_t n) {
      // With 16 KiB reads and an 8 MiB budget, the 512th full read meets the remaining 16384 bytes
      // and closes the socket.
      if (ec || n >= self->drain_budget_) return self->stream_.close();
      self->drain_budget_ -= n;
      self->drain();
    });
  }

  static constexpr std::size_t kDrainBytes = 8 * 1024 * 1024;
  static constexpr std::chrono::seconds kDrainTime{2};
  std::array<char, 16 * 1024> drain_buffer_{};
  std::size_t drain_budget_ = 0;

  // tcp_stream carries the expiry that each expires_after sets for the next operation.
  beast::tcp_stream stream_;
  std::shared_ptr<const Shared> shared_;
  // Kept across requests, as it may already hold the start of the next pipelined request.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;
  // Route handler and options of the request in progress, read again when the body arrives and
  // when the handler runs.
  Router::Admitted admitted_;
  bool keep_alive_ = false;
  bool head_ = false;
};

// Strips the brackets of an IPv6 literal, "[::1]" to "::1", because make_address does not accept
// them; anything shorter than two bytes or not wrapped in brackets is returned unchanged.
std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

struct HttpServer::Impl {
  // A zero io_threads means one thread per CPU; hardware_concurrency may report 0, hence the floor
  // of 1. The count is also the io_context's concurrency hint.
  explicit Impl(const ServerOptions& opts)
      : threads_wanted(opts.io_threads != 0 ? opts.io_threads
                                            : std::max<std::size_t>(1, std::thread::hardware_concurrency())),
        ioc(static_cast<int>(threads_wanted)),
        acceptor(ioc),
        retry_timer(ioc) {}

  std::size_t threads_wanted;
  net::io_context ioc;
  tcp::acceptor acceptor;
  // Waits out the 50 ms pause after a failed accept.
  net::steady_timer retry_timer;
  // Declared after the event loop, so it is destroyed first: its remaining
  // tasks finish (and post their answers) while the loop still exists.
  std::unique_ptr<cli::Runtime> pool;
  std::shared_ptr<Shared> shared;
  std::vector<std::thread> threads;
  // port and loopback are set once at bind and only read afterwards.
  std::uint16_t port = 0;
  bool loopback = false;
  std::mutex mu;
  bool stopped = false;
  // Set by `wait`, whose thread then does the joining.
  bool waiting = false;
  std::optional<Error> failure;

  void do_accept() {
    // Each accepted socket gets its own strand, so one connection's handlers are serialized while
    // different connections run in parallel.
    acceptor.async_accept(net::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
      // Aborted accepts or a closed acceptor end the accept loop without re-arming it.
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors and the like: serving goes on after a pause.
        log::warn(kLogTarget, "accept failed", {{"error", ec.message()}});
        retry_timer.expires_after(std::chrono::milliseconds(50));
        retry_timer.async_wait([this](error_code tec) {
          if (!tec) do_accept();
        });
        return;
      }
      error_code ignored;
      // Disabling Nagle's algorithm sends small answers without delay; failing to set it is not
      // fatal.
      socket.set_option(tcp::no_delay(true), ignored);
      // The Session keeps itself alive through its pending operations, so no reference is held
      // here.
      std::make_shared<Session>(std::move(socket), shared)->run();
      do_accept();
    });
  }

  // Runs on each I/O thread. The first exception is kept for `wait` and stops the loop, so every
  // other thread returns too.
  void run_loop() {
    try {
      ioc.run();
    } catch (const std::exception& e) {
      {
        std::lock_guard lock(mu);
        if (!failure) failure = Error(fmt::format("HTTP server error: {}", e.what()));
      }
      ioc.stop();
    }
  }

  void join() {
    {
      std::lock_guard lock(mu);
      // Joining here as well would join the same threads twice.
      if (waiting) return;  // the waiting thread joins them
    }
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    threads.clear();
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  // Stopping first makes every run_loop return, so the join cannot hang on the event loop.
  stop();
  impl_->join();
}

Result<std::unique_ptr<HttpServer>> HttpServer::bind(std::string_view host, std::uint16_t port,
                                                     std::shared_ptr<const Router> router, ServerOptions options) {
  auto impl = std::make_unique<Impl>(options);
  // The blocking pool is created before any socket; its failure is returned as is.
  auto pool = cli::Runtime::create(cli::Runtime::Options{.max_threads = options.blocking_threads});
  if (!pool.ok()) return std::move(pool).error();
  impl->pool = std::move(*pool);
  impl->shared = std::make_shared<Shared>(Shared{std::move(router), options, impl->pool.get()});
  const auto fail = [&](const std::string& reason) {
    return Error(fmt::format("Failed to bind {}:{}: {}", host, port, reason));
  };

  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  // A literal address is used directly; only when it does not parse is the text resolved as a
  // name, with the passive flag for a listening socket.
  const std::string literal(strip_brackets(host));
  const net::ip::address address = net::ip::make_address(literal, ec);
  if (!ec) {
    endpoints.emplace_back(address, port);
  } else {
    tcp::resolver resolver(impl->ioc);
    const auto results = resolver.resolve(literal, std::to_string(port), tcp::resolver::passive, ec);
    if (ec) return fail(ec.message());
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) return fail("could not resolve to any address");
  }

  error_code last;
  // Each address is tried in turn on the same acceptor, which is closed after a failure so the
  // next open starts fresh; the last error becomes the reason.
  for (const tcp::endpoint& endpoint : endpoints) {
    error_code e;
    tcp::acceptor& a = impl->acceptor;
    a.open(endpoint.protocol(), e);
    if (!e) a.set_option(net::socket_base::reuse_address(true), e);
    if (!e) a.bind(endpoint, e);
    if (!e) a.listen(net::socket_base::max_listen_connections, e);
    if (!e) {
      // The bound endpoint gives the real port when 0 was asked for.
      const tcp::endpoint bound = a.local_endpoint(e);
      if (!e) {
        impl->port = bound.port();
        impl->loopback = bound.address().is_loopback();
        return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
      }
    }
    last = e;
    error_code ignored;
    a.close(ignored);
  }
  return fail(last.message());
}

std::uint16_t HttpServer::port() const { return impl_->port; }
bool HttpServer::loopback() const { return impl_->loopback; }

Status HttpServer::start() {
  std::lock_guard lock(impl_->mu);
  // Starting after `stop`, or a second time, does nothing and reports success.
  if (impl_->stopped || !impl_->threads.empty()) return ok_status();
  // The first accept is queued before the threads start, so the loop has work and does not return
  // at once.
  impl_->do_accept();
  try {
    for (std::size_t i = 0; i < impl_->threads_wanted; ++i) {
      impl_->threads.emplace_back([this] { impl_->run_loop(); });
    }
  } catch (const std::system_error& e) {
    impl_->stopped = true;
    impl_->ioc.stop();
    for (auto& t : impl_->threads) t.join();
    impl_->threads.clear();
    return Error(e.code().message());
  }
  return ok_status();
}

Status HttpServer::wait() {
  {
    std::lock_guard lock(impl_->mu);
    // Only one thread may wait; a second call gets an error instead of joining the same threads.
    if (impl_->waiting) return Error("HTTP server error: already waited on");
    impl_->waiting = true;
  }
  // Joined without the lock, so `stop` on another thread can take it meanwhile.
  for (auto& t : impl_->threads) t.join();
  std::lock_guard lock(impl_->mu);
  impl_->threads.clear();
  // Holds the first event-loop exception, if any.
  if (impl_->failure) return *impl_->failure;
  return ok_status();
}

void HttpServer::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  // The listener and the connections close when the server is destroyed;
  // from now on nothing is accepted or read.
  impl_->ioc.stop();
}

}  // namespace quorvane::server
