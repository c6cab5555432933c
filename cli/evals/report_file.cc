#include "cli/evals/report_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quorvane::cli::evals {
namespace {

Error write_error(const std::string& path, int err) {
  return Error("cannot write " + path + ": " + std::strerror(err), err);
}

}  // namespace

Status create_report_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error("cannot create directory " + dir + ": " + ec.message(), ec.value());
  return ok_status();
}

Status write_report_file(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return write_error(path, errno);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return write_error(path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return write_error(path, errno);
  return ok_status();
}

}  // namespace quorvane::cli::evals
