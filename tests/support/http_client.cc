/*
 * Talks HTTP/1.1 to a local server over one blocking TCP socket. RawHttpConnection holds the
 * socket and a byte buffer: send writes raw bytes, fill appends what one recv returns within the
 * timeout, and read_response cuts one answer off the front of the buffer, leaving later bytes for
 * the next call on the same connection. http_request sends one request on a fresh connection that
 * asks the server to close after answering.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace quorvane::test {

bool iequals_ascii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which it does not accept.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::optional<std::string> RawResponse::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (iequals_ascii(n, name)) return v;
  }
  return std::nullopt;
}

RawHttpConnection::RawHttpConnection(std::uint16_t port, std::chrono::milliseconds timeout) : timeout_(timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On failure fd_ stays negative, so connected() reports false and the destructor closes nothing.
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawHttpConnection::~RawHttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawHttpConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a connection the server already closed into an error return
    // instead of a SIGPIPE that would end the test process; a partial write loops on with the
    // rest.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool RawHttpConnection::fill() {
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  if (ready <= 0) return false;
  char buf[8192];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // Zero is the server's orderly close; like a timeout or an error, it ends the wait for more
  // bytes.
  if (n <= 0) return false;
  buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

RawResponse RawHttpConnection::read_response(bool head) {
  RawResponse r;
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) {
      r.closed = true;
      return r;
    }
  }
  const std::string header = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  std::size_t line_end = header.find("\r\n");
  const std::string status_line = header.substr(0, line_end);
  // The code starts after "HTTP/1.1 " (9 bytes) and 12 bytes ensure three digits, so "HTTP/1.1 413
  // Payload Too Large" gives 413 and a shorter line leaves 0.
  if (status_line.size() >= 12) r.status = std::atoi(status_line.c_str() + 9);
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = header.find("\r\n", start);
    const std::string line = header.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  std::size_t length = 0;
  // A HEAD answer carries Content-Length without a body, so length stays 0 and no bytes are
  // awaited; without the header the body is empty.
  if (auto cl = r.header("content-length"); cl && !head) length = std::stoul(*cl);
  while (buffer_.size() < length) {
    if (!fill()) break;
  }
  r.body = buffer_.substr(0, length);
  // When the server closed or timed out early, body holds only what arrived and the buffer is
  // emptied.
  buffer_.erase(0, std::min(length, buffer_.size()));
  if (auto conn = r.header("connection"); conn && iequals_ascii(*conn, "close")) r.closed = true;
  return r;
}

bool RawHttpConnection::wait_closed() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout_.count())) <= 0) return false;
  char buf[256];
  return ::recv(fd_, buf, sizeof buf, 0) <= 0;
}

RawResponse http_request(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  RawHttpConnection conn(port);
  if (!conn.connected()) return {};
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [n, v] : headers) req += n + ": " + v + "\r\n";
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n" + body;
  // A server may answer (413, say) before the whole body is sent and stop
  // reading: the answer is read even when sending failed.
  conn.send(req);
  return conn.read_response(method == "HEAD");
}

}  // namespace quorvane::test
