// A scripted HTTP/1.1 server for tests on 127.0.0.1 (ephemeral port): every
// request is recorded and answered by a handler the test gives, one
// connection at a time, each closed after its answer. Used to play a remote
// that answers in odd ways, and, with a handler that forwards to a real
// server, to count the requests a client makes.
//
// Thread-safe: requests() may be read while the server runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::test {

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (ASCII case ignored), or "".
  std::string header(const std::string& name) const;
};

struct CannedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain; charset=utf-8";
  // Content-Length to announce instead of the body's size (a longer one
  // plays an answer cut off midway).
  std::optional<std::size_t> claimed_length;
};

class ScriptedHttpServer {
 public:
  using Handler = std::function<CannedAnswer(const SeenRequest&)>;

  explicit ScriptedHttpServer(Handler handler);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<SeenRequest> requests() const;
  // Bytes of request bodies and of answer bodies seen so far.
  std::uint64_t bytes_in() const { return bytes_in_; }
  std::uint64_t bytes_out() const { return bytes_out_; }
  void clear();

 private:
  void serve();
  void handle(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_in_{0};
  std::atomic<std::uint64_t> bytes_out_{0};
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

// A handler that forwards each request to 127.0.0.1:`port` (method, target,
// the Authorization header and the body) and answers with what came back.
ScriptedHttpServer::Handler forward_to(std::uint16_t port);

}  // namespace quorvane::test
