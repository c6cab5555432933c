#include "core/util/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorvane {
namespace {

// The error of the call that just failed on `fd` (errno), after closing it.
Error close_after_error(int fd) {
  const int err = errno;
  ::close(fd);
  return Error(std::strerror(err), err);
}

}  // namespace

Result<std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return Error(std::strerror(err), err);
  }
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[1 << 16];
  while (true) {
    // Read straight into the reserved space while the file is as large as
    // its size said; a file that grew meanwhile is read on through `chunk`.
    const std::size_t room = data.capacity() - data.size();
    const std::size_t before = data.size();
    ssize_t n;
    if (room >= sizeof(chunk)) {
      data.resize(before + room);
      n = ::read(fd, data.data() + before, room);
      data.resize(before + (n > 0 ? static_cast<std::size_t>(n) : 0));
    } else {
      n = ::read(fd, chunk, sizeof(chunk));
      if (n > 0) data.append(chunk, static_cast<std::size_t>(n));
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return close_after_error(fd);
    if (n == 0) break;
  }
  ::close(fd);
  return data;
}

Result<std::optional<std::string>> read_file_if_present(const std::string& path) {
  auto data = read_whole_file(path);
  if (!data.ok()) {
    const int err = data.error().code();
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
    return std::move(data).error();
  }
  return std::optional<std::string>(std::move(*data));
}

Result<std::optional<std::string>> read_small_regular_file(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
    if (err == ELOOP) return Error("not a regular file", ELOOP);
    return Error(std::strerror(err), err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return close_after_error(fd);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("not a regular file", EINVAL);
  }
  const auto too_large = [&] { return Error("larger than " + std::to_string(max_bytes) + " bytes", EFBIG); };
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return too_large();
  }
  // One byte more than allowed tells a file that grew since the fstat.
  std::string data(max_bytes + 1, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return close_after_error(fd);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > max_bytes) return too_large();
  data.resize(got);
  return std::optional<std::string>(std::move(data));
}

}  // namespace quorvane
