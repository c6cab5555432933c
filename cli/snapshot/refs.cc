#include "cli/snapshot/refs.h"

#include <sys/stat.h>

#include "cli/snapshot/commit_name.h"
#include "cli/snapshot/snapshot_dir.h"
#include "core/util/file_write.h"

namespace quorvane::snapshot {

Result<std::optional<std::string>> read_ref(const std::string& path, std::string_view label) {
  auto text = read_trimmed_file(path);
  if (!text.ok()) return Error::wrap("cannot read ref " + std::string(label), text.error());
  if (*text && !is_commit_name(**text)) return Error("corrupt ref " + std::string(label));
  return std::move(*text);
}

Result<std::optional<std::string>> read_head(const std::string& dir) {
  return read_ref(head_ref_path(dir), "refs/heads/main");
}

Status update_head(const std::string& dir, std::string_view name) {
  QV_TRY(check_commit_name(name));
  const std::string head = head_file_path(dir);
  struct stat st;
  if (::stat(head.c_str(), &st) != 0) QV_TRY(write_atomic(head, "ref: refs/heads/main"));
  return write_atomic(head_ref_path(dir), name);
}

}  // namespace quorvane::snapshot
