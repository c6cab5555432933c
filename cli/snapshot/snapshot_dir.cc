#include "cli/snapshot/snapshot_dir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/snapshot/commit_name.h"
#include "core/util/file_read.h"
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
  QV_ASSIGN(std::optional<std::string> text, read_file_if_present(path));
  if (!text) return text;
  const std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

}  // namespace quorvane::snapshot
