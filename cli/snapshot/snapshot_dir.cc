#include "cli/snapshot/snapshot_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/snapshot/commit_name.h"
#include "core/util/text.h"

namespace quorvane::snapshot {

namespace fs = std::filesystem;

std::string snapshot_state_dir(std::string_view db_path) { return std::string(db_path) + ".qv"; }

Status snapshot_state_init(const std::string& dir) {
  for (const std::string& sub : {objects_dir(dir), (fs::path(dir) / "refs" / "heads").string(), backups_dir(dir)}) {
    std::error_code ec;
    fs::create_directories(sub, ec);
    if (ec) return Error(std::strerror(ec.value()), ec.value());
  }
  return {};
}

std::string objects_dir(const std::string& dir) { return (fs::path(dir) / "objects").string(); }
std::string head_ref_path(const std::string& dir) { return (fs::path(dir) / "refs" / "heads" / "main").string(); }
std::string head_file_path(const std::string& dir) { return (fs::path(dir) / "HEAD").string(); }
std::string backups_dir(const std::string& dir) { return (fs::path(dir) / "backups").string(); }

Result<std::string> object_path(const std::string& dir, std::string_view name) {
  QV_TRY(check_commit_name(name));
  return (fs::path(dir) / "objects" / std::string(name)).string();
}

Result<std::optional<std::string>> read_trimmed_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return Error(std::strerror(errno), errno);
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error(std::strerror(err), err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

}  // namespace quorvane::snapshot
