/*
 * Runs the scripted server's accept loop on a thread of its own. serve polls the loopback
 * listening socket and passes each accepted connection to handle. handle reads the head up to the
 * blank line, splits out the method, target and headers, and reads the body up to the announced
 * Content-Length. It then asks the handler for an answer, records the request under mu_ and writes
 * a reply before the connection is closed. Connections are served strictly one after another, so a
 * handler that blocks holds up every later client. forward_to builds a handler that replays each
 * request against another local port.
 */
#include "tests/support/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/http_client.h"

namespace quorvane::test {
namespace {

// Reads more bytes into `buf`; false on close, error or a 10 s silence.
bool read_more(int fd, std::string& buf) {
  pollfd p{fd, POLLIN, 0};
  // Waits at most 10000 ms for data, so a client that goes quiet partway through a request ends
  // its connection instead of pinning the serving thread.
  if (::poll(&p, 1, 10000) <= 0) return false;
  char tmp[65536];
  const ssize_t n = ::read(fd, tmp, sizeof tmp);
  if (n <= 0) return false;
  buf.append(tmp, static_cast<std::size_t>(n));
  return true;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a peer that hung up into
// an error return instead of a SIGPIPE.
bool write_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string SeenRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (iequals_ascii(k, name)) return v;
  }
  return "";
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 is left in addr, so the kernel picks a free port; getsockname below reads it back, so
  // port_ is known before any client can be pointed here.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last, after the socket is listening and port_ is set, so serve never sees a
  // half-built server.
  thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // serve checks stop_ between polls, so an idle server notices within one 50 ms poll; a
  // connection already in handle is finished first.
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

std::vector<SeenRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void ScriptedHttpServer::clear() {
  std::lock_guard lock(mu_);
  seen_.clear();
  bytes_in_ = 0;
  bytes_out_ = 0;
}

void ScriptedHttpServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void ScriptedHttpServer::handle(int fd) {
  std::string buf;
  std::size_t end = std::string::npos;
  // A connection that closes or goes silent before the blank line is dropped without being
  // recorded or answered.
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more(fd, buf)) return;
  }
  SeenRequest req;
  const std::string head = buf.substr(0, end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  // For "GET /a?b HTTP/1.1", sp1 is 3 and sp2 is 8, so target is substr(4, 4), "/a?b".
  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = request_line.rfind(' ');
  req.method = request_line.substr(0, sp1);
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t content_length = 0;
  // Each pass takes the text from just after the previous CRLF to the next one; the last header
  // runs to the end of head, because head stops before the blank line. Lines without a colon are
  // skipped.
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t next = head.find("\r\n", line_end + 2);
    const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    line_end = next;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    req.headers.emplace_back(line.substr(0, colon), value);
    // strtoull yields 0 for a value with no leading digits, so such a request is read as having no
    // body beyond what already arrived.
    if (iequals_ascii(line.substr(0, colon), "Content-Length")) content_length = std::strtoull(value.c_str(), nullptr, 10);
  }
  // Bytes read past the head already belong to the body; reading then continues until at least
  // content_length bytes are there.
  req.body = buf.substr(end + 4);
  while (req.body.size() < content_length) {
    if (!read_more(fd, req.body)) return;
  }
  // The handler runs outside mu_, so requests() can be read while it works.
  const CannedAnswer answer = handler_(req);
  bytes_in_ += req.body.size();
  bytes_out_ += answer.body.size();
  {
    std::lock_guard lock(mu_);
    seen_.push_back(req);
  }
  // claimed_length may differ from the body: a claimed 100 with a 10-byte body, followed by the
  // close, gives the client a cut-off answer.
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                    std::to_string(answer.claimed_length.value_or(answer.body.size())) + "\r\n";
  // An empty content_type leaves the Content-Type line out entirely.
  if (!answer.content_type.empty()) out += "Content-Type: " + answer.content_type + "\r\n";
  out += "Connection: close\r\n\r\n" + answer.body;
  write_all(fd, out);
}

ScriptedHttpServer::Handler forward_to(std::uint16_t port) {
  return [port](const SeenRequest& req) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Host", "127.0.0.1"}};
    const std::string auth = req.header("Authorization");
    if (!auth.empty()) headers.emplace_back("Authorization", auth);
    const RawResponse r = http_request(port, req.method, req.target, headers, req.body);
    CannedAnswer a{.status = r.status, .body = r.body, .content_type = r.header("Content-Type").value_or("")};
    return a;
  };
}

}  // namespace quorvane::test
