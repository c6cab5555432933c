/*
 * Serves a fake chat-completions and embeddings API over HTTP/1.1 on the loopback address, plus
 * environment guards that point the program's model settings at it during a test. One acceptor
 * thread polls the listening socket and a wake pipe and starts one thread per connection. Each
 * connection thread parses requests off its buffer and passes them to respond, which records them,
 * applies latency and faults, then picks a chat reply or builds embeddings. All scripted state and
 * counters are shared under mu_, taken by both test and server threads. stop wakes and joins every
 * thread before the listening socket is closed.
 */
#include "tests/support/fake_model_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/embed/cached.h"
#include "core/settings/settings.h"

namespace quorvane::test {
namespace {

using nlohmann::json;

// Folds only ASCII A-Z; every other byte passes through unchanged, which is enough for HTTP header
// names.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Strips spaces and tabs from both ends, and also a trailing carriage return left by a line split.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Gives the reason phrase for the status line. A code not listed still gets a valid line, for
// example "HTTP/1.1 418 Status".
std::string_view reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Loops because send may write only part of the data. MSG_NOSIGNAL makes a write to a closed peer
// fail with an error instead of raising SIGPIPE in the test process, and EINTR is retried.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Appends what the peer sends next; false on end of stream or error.
bool recv_more(int fd, std::string& buf) {
  // Makes exactly one successful recv per call. A return of 0 (the peer closed) and any error
  // other than EINTR both give false, and the caller then ends the connection.
  char tmp[16384];
  for (;;) {
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace

// ---- ScopedEnv / ModelEnv ------------------------------------------------

void ScopedEnv::save(const std::string& name) {
  // Only the first value saved for a name is kept. So set("X","1") followed by set("X","2") still
  // restores X to what it was before either call.
  for (const auto& [n, v] : saved_) {
    if (n == name) return;  // the first saved value is the one to restore
  }
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
  save(name);
  ::setenv(name.c_str(), value.c_str(), 1);
  return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
  save(name);
  ::unsetenv(name.c_str());
  return *this;
}

// Clears the saved list afterwards, so a second restore, such as the destructor's after an
// explicit call, changes nothing.
void ScopedEnv::restore() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  saved_.clear();
}

ScopedEnv::~ScopedEnv() { restore(); }

namespace {
// The settings and embedding layers cache what they read from the environment. Resetting both
// makes the next read see the variables as they are now.
void reset_process_caches() {
  settings::reset_config_cache_for_testing();
  embed::reset_for_testing();
}
}  // namespace

ModelEnv::ModelEnv() { reset_process_caches(); }

// The moved-from guard is marked inactive, so only the new object restores the environment and
// resets the caches.
ModelEnv::ModelEnv(ModelEnv&& other) noexcept : env_(std::move(other.env_)) { other.active_ = false; }

// Restores first and resets afterwards, so the caches are rebuilt from the restored variables
// rather than from the test's own.
ModelEnv::~ModelEnv() {
  if (!active_) return;
  env_.restore();
  reset_process_caches();
}

ModelEnv& ModelEnv::set(const std::string& name, const std::string& value) {
  env_.set(name, value);
  reset_process_caches();
  return *this;
}

ModelEnv& ModelEnv::unset(const std::string& name) {
  env_.unset(name);
  reset_process_caches();
  return *this;
}

// ---- Fault / RecordedRequest -----------------------------------------------

Fault Fault::status_code(int code) {
  // The error body mimics an OpenAI-style error object and carries the same code that respond puts
  // in the status line.
  Fault f;
  f.kind = Kind::kStatus;
  f.status = code;
  f.body = json{{"error", {{"message", "fake failure"}, {"type", "fake"}, {"code", code}}}}.dump();
  return f;
}
// respond serves this body with status 200, so the client sees a success whose body is not JSON.
Fault Fault::not_json() {
  Fault f;
  f.kind = Kind::kNotJson;
  f.body = "<html>this is not JSON</html>";
  return f;
}
// respond answers status 200 with an empty choices array for chat, or an empty data array for
// embeddings.
Fault Fault::empty() {
  Fault f;
  f.kind = Kind::kEmpty;
  return f;
}
// The wait comes after the general latency. After it, the request is answered normally.
Fault Fault::delay(std::chrono::milliseconds wait) {
  Fault f;
  f.kind = Kind::kDelay;
  f.wait = wait;
  return f;
}
// respond marks the response as close, so serve writes nothing and closes the connection.
Fault Fault::close() {
  Fault f;
  f.kind = Kind::kClose;
  return f;
}
Fault Fault::raw(int status, std::string body) {
  Fault f;
  f.kind = Kind::kRaw;
  f.status = status;
  f.body = std::move(body);
  return f;
}

// serve stores header names lower-cased, so lower-casing the query makes the lookup
// case-insensitive. The first header with that name wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& [n, v] : headers) {
    if (n == want) return v;
  }
  return std::nullopt;
}

// Parses without exceptions, so a malformed body yields a value that is not an object and the
// result is "". Only the first message with that role and string content counts.
std::string RecordedRequest::message(std::string_view role) const {
  json doc = json::parse(body, nullptr, false);
  if (!doc.is_object() || !doc.contains("messages") || !doc["messages"].is_array()) return "";
  for (const auto& m : doc["messages"]) {
    if (m.is_object() && m.value("role", "") == role && m.contains("content") && m["content"].is_string()) {
      return m["content"].get<std::string>();
    }
  }
  return "";
}

// Only a string input is returned. An array input, as used for a batch of embeddings, gives "".
std::string RecordedRequest::input() const {
  json doc = json::parse(body, nullptr, false);
  if (!doc.is_object() || !doc.contains("input") || !doc["input"].is_string()) return "";
  return doc["input"].get<std::string>();
}

// ---- server ----------------------------------------------------------------

FakeModelServer::FakeModelServer() : FakeModelServer(Options{}) {}

// Binding port 0 lets the kernel pick a free port, which getsockname then reads back. SOCK_CLOEXEC
// keeps the socket out of child processes that a test starts. Any failure throws, so a constructed
// server is always listening.
FakeModelServer::FakeModelServer(Options options) : options_(std::move(options)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake model server: socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake model server: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake model server: pipe failed");
  }
  // The acceptor starts last, once the socket and the wake pipe it polls both exist.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The pipe ends are closed only after stop has joined the acceptor, so no thread is still polling
// them.
FakeModelServer::~FakeModelServer() {
  stop();
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string FakeModelServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + options_.path_prefix;
}

// Points both the chat and the embedding settings at this server, and sets the config path under
// /dev/null, which cannot be a directory, so no config file is read. The caches are reset here
// because env().set goes straight to the ScopedEnv and bypasses ModelEnv::set's reset. The guard
// is returned by move, so the caller's copy restores everything.
ModelEnv FakeModelServer::use_for_models(const std::string& key) const {
  ModelEnv env;
  env.env()
      .set("QUORVANE_CONFIG", "/dev/null/quorvane-test-config.json")
      .set("QUORVANE_LLM_API", base_url())
      .set("QUORVANE_LLM_KEY", key)
      .set("QUORVANE_LLM_MODEL", "fake-chat")
      .set("QUORVANE_EMBED_API", base_url())
      .set("QUORVANE_EMBED_KEY", key)
      .set("QUORVANE_EMBED_MODEL", "fake-embed")
      .unset("DEEPSEEK_API_KEY")
      .unset("QUORVANE_HTTP_TIMEOUT_SECS")
      .unset("QUORVANE_QUERY_PREFIX")
      .set("no_proxy", "127.0.0.1,localhost");  // a developer's proxy must not see test traffic
  settings::reset_config_cache_for_testing();
  embed::reset_for_testing();
  return env;
}

// Queued replies are answered in order, and only to chat requests that no rule has answered first.
void FakeModelServer::reply(std::string content) {
  std::lock_guard lock(mu_);
  default_queue_.push_back(std::move(content));
}

// A needle already registered gets the content added to its one-shot queue. Otherwise a new rule
// is appended, so rules are tried in the order their needles were first registered.
void FakeModelServer::reply_when(std::string needle, std::string content) {
  std::lock_guard lock(mu_);
  for (auto& r : rules_) {
    if (r.needle == needle) {
      r.one_shot.push_back(std::move(content));
      return;
    }
  }
  rules_.push_back(Rule{std::move(needle), {std::move(content)}, std::nullopt});
}

// Replaces the sticky answer of an existing rule and keeps its one-shot queue. Any pending
// one-shot answer of any rule still wins over a sticky one.
void FakeModelServer::always_reply_when(std::string needle, std::string content) {
  std::lock_guard lock(mu_);
  for (auto& r : rules_) {
    if (r.needle == needle) {
      r.sticky = std::move(content);
      return;
    }
  }
  rules_.push_back(Rule{std::move(needle), {}, std::move(content)});
}

void FakeModelServer::set_default_reply(std::string content) {
  std::lock_guard lock(mu_);
  options_.default_reply = std::move(content);
}

void FakeModelServer::set_embedding(std::string text, std::vector<float> vec) {
  std::lock_guard lock(mu_);
  embeddings_[std::move(text)] = std::move(vec);
}

// An exact text match with set_embedding wins; otherwise the vector is hashed from the words with
// the configured dimension.
std::vector<float> FakeModelServer::embedding_for(std::string_view text) const {
  std::lock_guard lock(mu_);
  if (auto it = embeddings_.find(std::string(text)); it != embeddings_.end()) return it->second;
  return hashed_embedding(text, options_.embedding_dim);
}

// Builds a bag-of-words vector. Each run of ASCII letters and digits is lower-cased, hashed into
// bucket h % dim, and added with a sign taken from the hash's top bit. The vector is then scaled
// to unit length, so texts with the same words give the same vector and shared words raise the
// cosine. Example: "Retry retry" puts ±2 in one bucket, which becomes ±1 after scaling. Text with
// no word characters stays all zeros, since the norm is 0.
std::vector<float> FakeModelServer::hashed_embedding(std::string_view text, std::size_t dim) {
  std::vector<float> v(dim, 0.0f);
  if (dim == 0) return v;
  auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_word(text[i])) {
      ++i;
      continue;
    }
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a over the lower-cased word
    while (i < text.size() && is_word(text[i])) {
      char c = text[i++];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    v[h % dim] += (h >> 63) ? -1.0f : 1.0f;
  }
  double norm = 0;
  for (float x : v) norm += static_cast<double>(x) * x;
  if (norm > 0) {
    auto inv = static_cast<float>(1.0 / std::sqrt(norm));
    for (float& x : v) x *= inv;
  }
  return v;
}

// Faults queued per endpoint are used one per request, in order, and win over a sticky fault on
// the same endpoint.
void FakeModelServer::fail_next(Endpoint endpoint, Fault fault) {
  std::lock_guard lock(mu_);
  next_faults_[endpoint].push_back(std::move(fault));
}

// A sticky fault hits every request on its endpoint whenever that endpoint's next-fault queue is
// empty.
void FakeModelServer::fail_always(Endpoint endpoint, Fault fault) {
  std::lock_guard lock(mu_);
  sticky_faults_[endpoint] = std::move(fault);
}

void FakeModelServer::clear_faults() {
  std::lock_guard lock(mu_);
  next_faults_.clear();
  sticky_faults_.clear();
}

// The latency applies to every chat and embeddings request before any fault is looked at.
void FakeModelServer::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard lock(mu_);
  latency_ = latency;
}

// Returns a copy taken under the lock, so the test can read it while connection threads keep
// recording.
std::vector<RecordedRequest> FakeModelServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakeModelServer::requests(Endpoint endpoint) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.endpoint == endpoint) out.push_back(r);
  }
  return out;
}

std::size_t FakeModelServer::request_count(Endpoint endpoint) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& r : requests_) n += r.endpoint == endpoint ? 1 : 0;
  return n;
}

void FakeModelServer::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// This is the highest number of requests in progress at once. A request counts from respond's
// increment until serve's decrement after it sends the reply.
int FakeModelServer::max_in_flight() const {
  std::lock_guard lock(mu_);
  return max_in_flight_;
}

std::size_t FakeModelServer::connections_accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

// Binds an ephemeral loopback port and closes the socket without listening, so a client that
// connects to the returned URL is refused.
std::string FakeModelServer::unreachable_base_url() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound but never listened: connections to it are refused
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Runs only once, because of stopping_. Shutting down each live socket wakes threads blocked in
// recv, the condition variable wakes threads sleeping in wait_or_stop, and the pipe byte wakes the
// acceptor's poll. The acceptor is joined before the listening socket is closed, so accept never
// sees a closed descriptor.
void FakeModelServer::stop() {
  std::vector<std::unique_ptr<Connection>> conns;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    for (auto& c : connections_) {
      if (!c->done) ::shutdown(c->fd, SHUT_RDWR);  // wakes a thread blocked in recv
    }
  }
  cv_.notify_all();
  char b = 1;
  (void)!::write(wake_pipe_[1], &b, 1);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard lock(mu_);
    // The connections are swapped out and joined outside the lock, because each serve thread takes
    // mu_ at its end; joining while holding mu_ would deadlock.
    conns.swap(connections_);
  }
  for (auto& c : conns) {
    if (c->thread.joinable()) c->thread.join();
  }
}

// The caller holds mu_. done is set as the last step of serve, under mu_, so joining such a thread
// waits only for it to release the lock and return.
void FakeModelServer::reap_finished_locked() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();  // already returned: does not block
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

// A readable wake pipe ends the loop, and a failed accept is simply retried. TCP_NODELAY keeps
// small replies from being held back.
void FakeModelServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu_);
    // stopping_ is checked under the lock, so no connection is added after stop has taken its
    // shutdown pass over the list.
    if (stopping_) {
      ::close(fd);
      return;
    }
    reap_finished_locked();
    auto conn = std::make_unique<Connection>();
    conn->fd = fd;
    Connection* raw = conn.get();
    conn->thread = std::thread([this, raw] { serve(raw); });
    connections_.push_back(std::move(conn));
    ++accepted_;
  }
}

// Returns true if the whole wait passed and false if stop cut it short. A zero or negative wait
// returns true at once, without locking.
bool FakeModelServer::wait_or_stop(std::chrono::milliseconds d) {
  if (d.count() <= 0) return true;
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

// Serves requests one after another on a keep-alive connection. Only the bytes of a finished
// request are erased from buf, so the start of a pipelined next request stays in the buffer. The
// request line is split at its first and last space, and a line without two distinct spaces ends
// the connection with no reply.
void FakeModelServer::serve(Connection* conn) {
  const int fd = conn->fd;
  std::string buf;
  for (;;) {
    std::size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!recv_more(fd, buf)) goto done;
    }
    {
      RecordedRequest req;
      std::string_view head(buf.data(), head_end);
      std::size_t line_end = head.find("\r\n");
      std::string_view request_line = head.substr(0, line_end);
      std::size_t sp1 = request_line.find(' ');
      std::size_t sp2 = request_line.rfind(' ');
      if (sp1 == std::string_view::npos || sp2 == sp1) goto done;
      req.method = std::string(request_line.substr(0, sp1));
      req.path = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
      std::string_view version = request_line.substr(sp2 + 1);
      std::size_t content_length = 0;
      bool keep_alive = version == "HTTP/1.1";
      bool expect_continue = false;
      std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        if (e == std::string_view::npos) e = head.size();
        std::string_view line = head.substr(pos, e - pos);
        pos = e + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = lower(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        if (name == "content-length") content_length = std::strtoull(value.c_str(), nullptr, 10);
        // A value of "close" always turns keep-alive off. "keep-alive" turns it on even for
        // HTTP/1.0, and any other value keeps the version's default.
        if (name == "connection") keep_alive = lower(value) != "close" && (keep_alive || lower(value) == "keep-alive");
        if (name == "expect" && lower(value) == "100-continue") expect_continue = true;
        req.headers.emplace_back(std::move(name), std::move(value));
      }
      if (expect_continue && !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) goto done;
      std::size_t body_start = head_end + 4;
      // The body is read up to Content-Length. A request without that header counts as having an
      // empty body.
      while (buf.size() < body_start + content_length) {
        if (!recv_more(fd, buf)) goto done;
      }
      req.body = buf.substr(body_start, content_length);
      buf.erase(0, body_start + content_length);

      Response resp = respond(req);
      bool sent = true;
      if (!resp.close) {
        std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + std::string(reason(resp.status)) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(resp.body.size()) + "\r\nConnection: " +
                          (keep_alive ? "keep-alive" : "close") + "\r\n\r\n" + resp.body;
        sent = send_all(fd, out);
      }
      {
        std::lock_guard lock(mu_);
        // Every path through respond increments in_flight_ exactly once, so this single decrement
        // keeps the count balanced.
        --in_flight_;
      }
      // The connection ends after a close fault, a failed send, or a request that did not ask to
      // be kept alive.
      if (resp.close || !sent || !keep_alive) goto done;
    }
  }
// The socket is closed and done is set under mu_. stop checks done under the same lock, so it
// never shuts down a descriptor that was already closed and possibly reused.
done:
  std::lock_guard lock(mu_);
  ::close(fd);
  conn->done = true;
}

// The caller holds mu_. A needle matches if it appears in the content of any message. The reply is
// chosen in this order: the first rule with a pending one-shot reply, then the first matching
// sticky rule, then the default queue, then default_reply. Example: after reply_when("plan","A")
// and always_reply_when("plan","B"), the first request mentioning plan gets A and every later one
// gets B.
std::string FakeModelServer::chat_content_locked(const RecordedRequest& req) {
  std::vector<std::string> contents;
  json doc = json::parse(req.body, nullptr, false);
  if (doc.is_object() && doc.contains("messages") && doc["messages"].is_array()) {
    for (const auto& m : doc["messages"]) {
      if (m.is_object() && m.contains("content") && m["content"].is_string()) {
        contents.push_back(m["content"].get<std::string>());
      }
    }
  }
  auto matches = [&](const std::string& needle) {
    for (const auto& c : contents) {
      if (c.find(needle) != std::string::npos) return true;
    }
    return false;
  };
  for (auto& r : rules_) {
    if (!r.one_shot.empty() && matches(r.needle)) {
      std::string out = std::move(r.one_shot.front());
      r.one_shot.pop_front();
      return out;
    }
  }
  for (auto& r : rules_) {
    if (r.sticky && matches(r.needle)) return *r.sticky;
  }
  if (!default_queue_.empty()) {
    std::string out = std::move(default_queue_.front());
    default_queue_.pop_front();
    return out;
  }
  return options_.default_reply;
}

// The endpoint is chosen by path suffix, so any path prefix works. A non-POST request to a known
// path is still recorded, delayed and counted before its 405. Faults are checked before the body
// is parsed, so a fault fires even for a malformed request.
FakeModelServer::Response FakeModelServer::respond(const RecordedRequest& incoming) {
  RecordedRequest req = incoming;
  const bool chat = ends_with(req.path, "/chat/completions");
  const bool embeddings = ends_with(req.path, "/embeddings");
  if (!chat && !embeddings) {
    std::lock_guard lock(mu_);
    ++in_flight_;  // balanced by the caller
    return {404, R"({"error":{"message":"not found"}})", false};
  }
  req.endpoint = chat ? Endpoint::kChat : Endpoint::kEmbeddings;

  std::optional<Fault> fault;
  std::chrono::milliseconds latency;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    ++in_flight_;
    max_in_flight_ = std::max(max_in_flight_, in_flight_);
    // operator[] creates an empty queue for an endpoint seen for the first time, so the emptiness
    // check is always valid.
    auto& queue = next_faults_[req.endpoint];
    if (!queue.empty()) {
      fault = std::move(queue.front());
      queue.pop_front();
    } else if (auto it = sticky_faults_.find(req.endpoint); it != sticky_faults_.end()) {
      fault = it->second;
    }
    latency = latency_;
  }
  // If stop interrupts the latency or a delay fault, the response is marked close, so nothing is
  // sent and the connection ends.
  if (!wait_or_stop(latency)) return {0, "", true};
  if (fault && fault->kind == Fault::Kind::kDelay && !wait_or_stop(fault->wait)) return {0, "", true};
  if (req.method != "POST") return {405, R"({"error":{"message":"method not allowed"}})", false};
  if (fault) {
    switch (fault->kind) {
      case Fault::Kind::kStatus:
      case Fault::Kind::kRaw: return {fault->status, fault->body, false};
      case Fault::Kind::kNotJson: return {200, fault->body, false};
      case Fault::Kind::kClose: return {0, "", true};
      case Fault::Kind::kEmpty:
        return {200, chat ? R"({"id":"chatcmpl-fake","object":"chat.completion","choices":[]})"
                          : R"({"object":"list","data":[]})",
                false};
      // A delay fault has already done its waiting above, so the request falls through to a normal
      // answer.
      case Fault::Kind::kDelay: break;
    }
  }

  json doc = json::parse(req.body, nullptr, false);
  if (!doc.is_object()) return {400, R"({"error":{"message":"request body is not a JSON object"}})", false};
  std::string model = doc.contains("model") && doc["model"].is_string() ? doc["model"].get<std::string>() : "";

  if (chat) {
    std::string content;
    std::uint64_t seq;
    {
      std::lock_guard lock(mu_);
      content = chat_content_locked(req);
      // reply_seq_ counts chat replies across all connections, so each completion id is distinct.
      seq = ++reply_seq_;
    }
    json out = {
        {"id", "chatcmpl-fake-" + std::to_string(seq)},
        {"object", "chat.completion"},
        {"created", 0},
        {"model", model},
        {"choices",
         json::array({{{"index", 0},
                       {"message", {{"role", "assistant"}, {"content", content}}},
                       {"finish_reason", "stop"}}})},
        {"usage", {{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}}},
    };
    // The replace error handler turns invalid UTF-8 in a scripted reply into replacement
    // characters, so the dump does not throw.
    return {200, out.dump(-1, ' ', false, json::error_handler_t::replace), false};
  }

  std::vector<std::string> inputs;
  if (doc.contains("input") && doc["input"].is_string()) {
    inputs.push_back(doc["input"].get<std::string>());
  } else if (doc.contains("input") && doc["input"].is_array()) {
    // Non-string items are skipped, so each index in the reply counts only the strings that were
    // kept.
    for (const auto& x : doc["input"]) {
      if (x.is_string()) inputs.push_back(x.get<std::string>());
    }
  } else {
    return {400, R"({"error":{"message":"missing input"}})", false};
  }
  json data = json::array();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // embedding_for takes mu_ itself, which is why it is called here without the lock held.
    data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", embedding_for(inputs[i])}});
  }
  json out = {{"object", "list"}, {"data", data}, {"model", model},
              {"usage", {{"prompt_tokens", 0}, {"total_tokens", 0}}}};
  return {200, out.dump(), false};
}

}  // namespace quorvane::test
