#include "core/session/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/util/utf8.h"
#include "core/util/log.h"

namespace quorvane::session {
namespace {

// Closes the descriptor on every exit path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error os_error(const std::filesystem::path& path, int err) {
  return Error(fmt::format("cannot read {}: {}", display_path(path), std::strerror(err)), err);
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

Status for_each_line(const std::filesystem::path& path,
                     const std::function<void(std::string_view)>& on_line,
                     const LineReaderOptions& options) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(path, errno);

  const std::size_t max_line = options.max_line;
  std::size_t capacity = std::min(std::max<std::size_t>(options.initial_buffer, 1), max_line + 1);
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t begin = 0;  // start of the line being assembled
  std::size_t scan = 0;   // where the search for "\n" resumes
  std::size_t end = 0;    // end of the bytes read so far
  bool skipping = false;  // inside a line longer than max_line
  std::uint64_t line_number = 1;
  Utf8Validator utf8;

  auto emit = [&](std::size_t from, std::size_t to) {
    if (to > from && buffer[to - 1] == '\r') --to;
    on_line(std::string_view(buffer.get() + from, to - from));
  };

  while (true) {
    // Hand out every complete line in the buffer.
    while (scan < end) {
      const void* hit = std::memchr(buffer.get() + scan, '\n', end - scan);
      if (hit == nullptr) {
        scan = end;
        break;
      }
      const std::size_t nl = static_cast<const char*>(hit) - buffer.get();
      if (skipping) {
        skipping = false;
      } else {
        emit(begin, nl);
      }
      ++line_number;
      begin = scan = nl + 1;
    }
    if (!skipping && end - begin > max_line) {
      log::warn("quorvane::session", "session log line too long; skipped",
                {{"path", display_path(path)}, {"line", line_number}, {"limit_bytes", max_line}});
      skipping = true;
    }
    if (skipping) begin = scan = end = 0;  // drop what is read of the long line

    // Make room: move the partial line to the front, or grow the buffer.
    if (begin > 0) {
      std::memmove(buffer.get(), buffer.get() + begin, end - begin);
      end -= begin;
      scan -= begin;
      begin = 0;
    }
    if (end == capacity) {
      std::size_t grown = std::min(capacity * 2, max_line + 1);
      auto bigger = std::make_unique_for_overwrite<char[]>(grown);
      std::memcpy(bigger.get(), buffer.get(), end);
      buffer = std::move(bigger);
      capacity = grown;
    }

    ssize_t n;
    do {
      n = ::read(fd.get(), buffer.get() + end, capacity - end);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return os_error(path, errno);
    if (n == 0) break;
    if (!utf8.feed(buffer.get() + end, static_cast<std::size_t>(n))) {
      return Error(fmt::format("cannot read {}: not valid UTF-8 (byte {})", display_path(path),
                               utf8.error_offset()));
    }
    end += static_cast<std::size_t>(n);
  }
  if (!utf8.finish()) {
    return Error(fmt::format("cannot read {}: not valid UTF-8 (byte {})", display_path(path),
                             utf8.error_offset()));
  }
  if (end > begin && !skipping) on_line(std::string_view(buffer.get() + begin, end - begin));
  return ok_status();
}

}  // namespace quorvane::session
