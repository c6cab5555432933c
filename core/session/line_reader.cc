#include "core/session/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/util/log.h"
#include "core/util/utf8.h"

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

ssize_t read_some(int fd, char* into, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, into, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

constexpr std::size_t kProbeChunk = std::size_t{64} << 10;

// What a look ahead in the file found about the rest of a line.
struct Probe {
  std::size_t length = 0;  // bytes of the line from the read position on, "\n" excluded
  bool newline = false;    // false: the file ended first
  bool seekable = true;    // false: the file cannot be read ahead (a pipe)
};

// Reads ahead from the current position to the end of the line, through a
// small scratch buffer, and returns to the position it started from. Stops
// counting once the length passes `limit`. Errors: a failed read.
Result<Probe> probe_line(int fd, char* scratch, std::size_t limit) {
  Probe probe;
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) {
    probe.seekable = false;
    return probe;
  }
  while (probe.length <= limit) {
    const ssize_t n = read_some(fd, scratch, kProbeChunk);
    if (n < 0) return Error(std::strerror(errno), errno);
    if (n == 0) break;
    if (const void* hit = std::memchr(scratch, '\n', static_cast<std::size_t>(n))) {
      probe.length += static_cast<const char*>(hit) - scratch;
      probe.newline = true;
      break;
    }
    probe.length += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, start, SEEK_SET) < 0) return Error(std::strerror(errno), errno);
  return probe;
}

// Moves the read position past the next "\n" (or to the end of the file).
Status skip_past_newline(int fd, char* scratch) {
  while (true) {
    const ssize_t n = read_some(fd, scratch, kProbeChunk);
    if (n < 0) return Error(std::strerror(errno), errno);
    if (n == 0) return ok_status();
    if (const void* hit = std::memchr(scratch, '\n', static_cast<std::size_t>(n))) {
      const off_t after = static_cast<const char*>(hit) - scratch + 1;
      if (::lseek(fd, after - n, SEEK_CUR) < 0) return Error(std::strerror(errno), errno);
      return ok_status();
    }
  }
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
  std::unique_ptr<char[]> scratch;  // for reading ahead, made on first need
  std::size_t begin = 0;  // start of the line being assembled
  std::size_t scan = 0;   // where the search for "\n" resumes
  std::size_t end = 0;    // end of the bytes read so far
  bool skipping = false;  // inside a line longer than max_line (files that cannot be read ahead)
  bool seekable = true;
  std::uint64_t line_number = 1;

  // Bytes that are not UTF-8 are read as U+FFFD: one bad byte costs its
  // character, not the session.
  auto emit = [&](std::size_t from, std::size_t to, bool ended_by_newline) {
    if (ended_by_newline && to > from && buffer[to - 1] == '\r') --to;
    const std::string_view line(buffer.get() + from, to - from);
    if (is_valid_utf8(line)) {
      on_line(line);
    } else {
      on_line(lossy_utf8(line));
    }
  };
  auto warn_long = [&] {
    log::warn("quorvane::session", "session log line too long; skipped",
              {{"path", display_path(path)}, {"line", line_number}, {"limit_bytes", max_line}});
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
        emit(begin, nl, true);
      }
      ++line_number;
      begin = scan = nl + 1;
    }
    if (!skipping && end - begin > max_line) {
      warn_long();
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
    if (end == capacity && seekable) {
      // The partial line fills the buffer. Measure the rest of it first, so
      // that a line over the limit is passed over without being held.
      if (!scratch) scratch = std::make_unique_for_overwrite<char[]>(kProbeChunk);
      auto probe = probe_line(fd.get(), scratch.get(), max_line - end);
      if (!probe) return os_error(path, probe.error().code());
      seekable = probe->seekable;
      if (seekable && end + probe->length > max_line) {
        warn_long();
        if (probe->newline) {
          if (Status s = skip_past_newline(fd.get(), scratch.get()); !s.ok()) return os_error(path, s.error().code());
          ++line_number;
        } else if (::lseek(fd.get(), 0, SEEK_END) < 0) {
          return os_error(path, errno);
        }
        begin = scan = end = 0;
        continue;
      }
      if (seekable) {
        // Room for the whole line and its "\n" at once.
        std::size_t grown = std::max(capacity * 2, end + probe->length + 1);
        grown = std::min(grown, max_line + 1);
        auto bigger = std::make_unique_for_overwrite<char[]>(grown);
        std::memcpy(bigger.get(), buffer.get(), end);
        buffer = std::move(bigger);
        capacity = grown;
      }
    }
    if (end == capacity) {
      std::size_t grown = std::min(capacity * 2, max_line + 1);
      auto bigger = std::make_unique_for_overwrite<char[]>(grown);
      std::memcpy(bigger.get(), buffer.get(), end);
      buffer = std::move(bigger);
      capacity = grown;
    }

    const ssize_t n = read_some(fd.get(), buffer.get() + end, capacity - end);
    if (n < 0) return os_error(path, errno);
    if (n == 0) break;
    end += static_cast<std::size_t>(n);
  }
  if (end > begin && !skipping) emit(begin, end, false);
  return ok_status();
}

}  // namespace quorvane::session
