#include "core/util/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

Error os_error(int err) { return Error(std::strerror(err), err); }

Error os_error(const std::error_code& ec) { return Error(std::strerror(ec.value()), ec.value()); }

// The directory a file of `target` goes in: its parent, "." for a bare name.
std::string dir_of(const fs::path& target) {
  const fs::path parent = target.parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Nanoseconds within the current second of the wall clock; 0 before the epoch.
long long clock_nanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
}

// Creates the temporary file and returns its path and open descriptor.
Result<std::pair<std::string, int>> open_temp(const fs::path& target) {
  const fs::path parent = target.parent_path();
  for (int attempt = 0;; ++attempt) {
    const std::string name = fmt::format(".tmp-{}-{}", static_cast<long>(::getpid()), clock_nanos());
    const std::string temp = parent.empty() ? name : (parent / name).string();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The umask can only take bits away; this makes the mode exactly 0600.
      if (::fchmod(fd, 0600) != 0) {
        const int err = errno;
        ::close(fd);
        return os_error(err);
      }
      return std::pair{temp, fd};
    }
    // Another writer of this process took the same name in the same
    // nanosecond: read the clock again.
    if (errno != EEXIST || attempt >= 16) return os_error(errno);
  }
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes the pieces through a buffer of about 1 MiB, so that many small
// pieces do not cost a system call each.
Status write_pieces(int fd, std::span<const std::string_view> pieces) {
  constexpr std::size_t kBuffer = 1 << 20;
  std::string buffer;
  buffer.reserve(kBuffer);
  for (std::string_view piece : pieces) {
    if (buffer.size() + piece.size() > kBuffer) {
      QV_TRY(write_all(fd, buffer));
      buffer.clear();
      if (piece.size() >= kBuffer) {
        QV_TRY(write_all(fd, piece));
        continue;
      }
    }
    buffer.append(piece);
  }
  return write_all(fd, buffer);
}

Status fsync_path(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return os_error(err);
  }
  ::close(fd);
  return {};
}

bool has_parent(const fs::path& p) {
  // The empty path and the root have no parent directory; a bare file name
  // lies in the current directory.
  return !p.empty() && p != p.root_path();
}

}  // namespace

Status sync_directory(const std::string& dir) { return fsync_path(dir, O_RDONLY | O_DIRECTORY); }

Status write_atomic(const std::string& path, std::span<const std::string_view> pieces, AtomicWriteOptions options) {
  const fs::path target(path);
  if (!has_parent(target)) return Error("path has no parent dir");
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return os_error(ec);
  }
  QV_ASSIGN(auto temp, open_temp(target));
  const auto& [temp_path, fd] = temp;
  Status written = write_pieces(fd, pieces);
  if (written.ok() && ::fsync(fd) != 0) written = os_error(errno);
  if (::close(fd) != 0 && written.ok()) written = os_error(errno);
  if (written.ok() && ::rename(temp_path.c_str(), path.c_str()) != 0) written = os_error(errno);
  if (!written.ok()) {
    if (options.remove_temp_on_error) ::unlink(temp_path.c_str());
    return written;
  }
  return sync_directory(dir_of(target));
}

Status write_atomic(const std::string& path, std::string_view bytes, AtomicWriteOptions options) {
  const std::string_view pieces[] = {bytes};
  return write_atomic(path, std::span<const std::string_view>(pieces), options);
}

Result<std::string> create_temp_beside(const std::string& target) {
  const fs::path t(target);
  if (!has_parent(t)) return Error("path has no parent dir");
  QV_ASSIGN(auto temp, open_temp(t));
  ::close(temp.second);
  return temp.first;
}

Status finish_atomic(const std::string& temp, const std::string& target) {
  QV_TRY(fsync_path(temp, O_RDONLY));
  if (::rename(temp.c_str(), target.c_str()) != 0) return os_error(errno);
  return sync_directory(dir_of(fs::path(target)));
}

Status write_whole_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  if (Status written = write_all(fd, bytes); !written.ok()) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return os_error(errno);
  return {};
}

}  // namespace quorvane
