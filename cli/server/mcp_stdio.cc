#include "cli/server/mcp_stdio.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cli/mcp/id_scanner.h"
#include "core/util/log.h"

namespace quorvane::cli {
namespace {

using mcp::McpMessage;

constexpr std::string_view kLogTarget = "quorvane_cli::commands::misc";
constexpr std::size_t kReadBufferBytes = 8192;

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Splits the input into lines through an 8 KiB buffer. A line longer than
// the message limit is dropped as it streams past and reported as such,
// with the id it carried when that could be read on the way.
class LineReader {
 public:
  enum class Event { kLine, kTooLong, kEnd, kError };

  explicit LineReader(int fd) : fd_(fd) {}

  // The next event; for kLine the line (without its line feed) is in `line`,
  // for kTooLong the line's id is in too_long_id(), for kError the errno is
  // in `error`.
  // The id of the line last reported as too long ("null" when unreadable).
  std::string too_long_id() const { return id_scanner_.id_json(); }

  Event next(std::string& line, int& error) {
    for (;;) {
      // Serve what the buffer already holds.
      while (pos_ < len_) {
        const char* start = buf_ + pos_;
        const auto* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
        const std::size_t take = nl ? static_cast<std::size_t>(nl - start) : len_ - pos_;
        if (!discarding_) {
          if (partial_.size() + take > mcp::kMaxMessageBytes) {
            discarding_ = true;
            id_scanner_ = mcp::IdScanner();
            id_scanner_.feed(partial_);
            partial_.clear();
            partial_.shrink_to_fit();
          } else {
            partial_.append(start, take);
          }
        }
        if (discarding_) id_scanner_.feed(std::string_view(start, take));
        pos_ += take + (nl ? 1 : 0);
        if (nl) {
          if (discarding_) {
            discarding_ = false;
            return Event::kTooLong;
          }
          line.swap(partial_);
          partial_.clear();
          return Event::kLine;
        }
      }
      if (ended_) {
        if (discarding_) {
          discarding_ = false;
          return Event::kTooLong;
        }
        if (!partial_.empty()) {  // a last line without a line feed
          line.swap(partial_);
          partial_.clear();
          return Event::kLine;
        }
        return Event::kEnd;
      }
      ssize_t n;
      do {
        n = ::read(fd_, buf_, sizeof buf_);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        error = errno;
        return Event::kError;
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      if (n == 0) ended_ = true;
    }
  }

 private:
  int fd_;
  char buf_[kReadBufferBytes];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool ended_ = false;
  bool discarding_ = false;
  std::string partial_;
  mcp::IdScanner id_scanner_;  // follows the line being dropped
};

// Writes whole lines; lines of concurrent requests never interleave.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  // False once any write has failed (the errno is kept).
  bool write_line(std::string line) {
    line += '\n';
    std::lock_guard lock(mu_);
    if (error_ != 0) return false;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int error() {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  int fd_;
  std::mutex mu_;
  int error_ = 0;
};

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string describe(const McpMessage& m) {
  switch (m.kind()) {
    case McpMessage::Kind::kRequest: return fmt::format("request `{}`", m.method());
    case McpMessage::Kind::kNotification: return fmt::format("notification `{}`", m.method());
    case McpMessage::Kind::kResponse: return "a response";
  }
  return "a message";
}

std::string too_long_line(const LineReader& reader) {
  return mcp::error_line(reader.too_long_id(), mcp::kInvalidRequest,
                         fmt::format("Invalid Request: message longer than {} bytes", mcp::kMaxMessageBytes));
}

Error server_error(std::string_view what) { return Error(fmt::format("MCP server error: {}", what)); }

// Runs the handshake; on success the session may start serving.
Status handshake(const mcp::MessageHandler& handler, LineReader& reader, LineWriter& writer) {
  bool initialized_sent = false;  // the initialize request has been answered
  std::string line;
  int err = 0;
  const auto write = [&](std::string text) -> Status {
    if (!writer.write_line(std::move(text))) return server_error("io error: " + os_error_text(writer.error()));
    return ok_status();
  };
  for (;;) {
    switch (reader.next(line, err)) {
      case LineReader::Event::kEnd:
        return server_error(initialized_sent ? "connection closed: initialized notification"
                                             : "connection closed: initialize request");
      case LineReader::Event::kError:
        return server_error("io error: " + os_error_text(err));
      case LineReader::Event::kTooLong:
        QV_TRY(write(too_long_line(reader)));
        continue;
      case LineReader::Event::kLine:
        break;
    }
    if (is_blank(line)) continue;
    auto parsed = McpMessage::parse(line);
    if (auto* answer = std::get_if<std::string>(&parsed)) {
      QV_TRY(write(std::move(*answer)));
      continue;
    }
    const McpMessage& message = std::get<McpMessage>(parsed);
    const bool request = message.kind() == McpMessage::Kind::kRequest;
    if (!initialized_sent) {
      if (request && (message.method() == "ping" || message.method() == "initialize")) {
        if (auto answer = handler.handle(message)) QV_TRY(write(std::move(*answer)));
        initialized_sent = message.method() == "initialize";
        continue;
      }
      return server_error(fmt::format("expected initialize request, got {}", describe(message)));
    }
    if (message.kind() == McpMessage::Kind::kNotification && message.method() == "notifications/initialized") {
      return ok_status();
    }
    return server_error(fmt::format("expected initialized notification, got {}", describe(message)));
  }
}

}  // namespace

Status serve_mcp_stdio(const mcp::MessageHandler& handler, Runtime& runtime, int in_fd, int out_fd) {
  LineReader reader(in_fd);
  LineWriter writer(out_fd);
  QV_TRY(handshake(handler, reader, writer));
  log::info(kLogTarget, "MCP server initialized; waiting for shutdown");

  std::optional<std::string> failure;
  std::string line;
  int err = 0;
  for (bool reading = true; reading;) {
    switch (reader.next(line, err)) {
      case LineReader::Event::kEnd:
        reading = false;
        continue;
      case LineReader::Event::kError:
        failure = "io error: " + os_error_text(err);
        reading = false;
        continue;
      case LineReader::Event::kTooLong:
        writer.write_line(too_long_line(reader));
        break;
      case LineReader::Event::kLine: {
        if (is_blank(line)) break;
        auto parsed = McpMessage::parse(line);
        if (auto* answer = std::get_if<std::string>(&parsed)) {
          writer.write_line(std::move(*answer));
          break;
        }
        auto message = std::make_shared<McpMessage>(std::get<McpMessage>(std::move(parsed)));
        if (message->kind() != McpMessage::Kind::kRequest) break;  // notifications need no action
        // Each request is a task of its own; its answer is written when ready.
        runtime.spawn([&handler, &writer, message] {
          std::optional<std::string> answer;
          try {
            answer = handler.handle(*message);
          } catch (...) {
            answer = mcp::error_line(message->id_json(), mcp::kInternalError, "internal error");
          }
          if (answer) writer.write_line(std::move(*answer));
        });
        break;
      }
    }
    if (int write_error = writer.error(); write_error != 0) {
      failure = "io error: " + os_error_text(write_error);
      reading = false;
    }
  }
  // Requests still running are answered before the session ends (or, after
  // a write failure, given up as they finish).
  runtime.wait_idle();
  if (!failure) {
    if (int write_error = writer.error(); write_error != 0) failure = "io error: " + os_error_text(write_error);
  }
  if (failure) log::error(kLogTarget, "MCP transport failed", {{"error", *failure}});
  log::info(kLogTarget, "MCP server shut down");
  if (failure) return server_error(*failure);
  return ok_status();
}

Status serve_mcp_stdio_task(mcp::MemoryToolServer server, Runtime& runtime, int in_fd, int out_fd) {
  return serve_mcp_stdio(server, runtime, in_fd, out_fd);
}

}  // namespace quorvane::cli
