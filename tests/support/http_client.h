// A small HTTP/1.1 client over a raw TCP socket to 127.0.0.1, for tests that
// must send exact bytes (odd headers, several Authorization headers, slow
// or oversized bodies) and see the exact answer. Blocking, bounded in time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::test {

// Header names and tokens compare with ASCII case ignored.
bool iequals_ascii(const std::string& a, const std::string& b);

struct RawResponse {
  int status = 0;  // 0 when no status line arrived
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool closed = false;  // the server closed the connection after the answer

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(const std::string& name) const;
};

class RawHttpConnection {
 public:
  // Connects to 127.0.0.1:port; every read waits at most `timeout`.
  explicit RawHttpConnection(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~RawHttpConnection();
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends the bytes as they are; false when the socket refused them.
  bool send(const std::string& bytes);
  // Reads one answer: status line, headers, then a Content-Length body
  // (none for a HEAD answer when `head` is set). status 0 when the
  // connection closed or timed out before a whole header arrived.
  RawResponse read_response(bool head = false);
  // True when the server has closed the connection (read returns 0) within the timeout.
  bool wait_closed();

 private:
  bool fill();
  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string buffer_;
};

// One request on a fresh connection: "{method} {target} HTTP/1.1", the
// headers given (a Host header is not added), "Content-Length" when `body`
// is not empty, then the body.
RawResponse http_request(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         const std::string& body = "");

}  // namespace quorvane::test
