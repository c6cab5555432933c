// The snapshot directory beside a database: "<database path>.qv/", holding
//   objects/<name>      one commit object per commit (commit_object.h)
//   refs/heads/main     the name of the newest commit (refs.h)
//   HEAD                "ref: refs/heads/main", written once, never read
//   config.json         the remotes
//   backups/            database copies made before checkout and pull
// Pure path arithmetic plus directory creation; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::snapshot {

// The database path as given with ".qv" appended to its text (no
// separator): "/data/q.db" gives "/data/q.db.qv", "db.sqlite" gives
// "db.sqlite.qv".
std::string snapshot_state_dir(std::string_view db_path);

// Creates dir/objects, dir/refs/heads and dir/backups (with their parents;
// existing ones are fine). Returns the first OS error as it is.
Status snapshot_state_init(const std::string& dir);

// Paths inside a snapshot directory.
std::string objects_dir(const std::string& dir);
std::string head_ref_path(const std::string& dir);  // dir/refs/heads/main
std::string head_file_path(const std::string& dir);  // dir/HEAD
std::string backups_dir(const std::string& dir);

// dir/objects/<name>, after checking that `name` is a commit name
// (commit_name.h): "invalid commit hash: {}" otherwise.
Result<std::string> object_path(const std::string& dir, std::string_view name);

// The file's text trimmed of Unicode white space at both ends; none when
// the file does not exist (or a directory on its path is missing) or the
// trimmed text is empty. A file that exists but cannot be read is an error
// with the OS text. The bytes are not checked for UTF-8 here.
Result<std::optional<std::string>> read_trimmed_file(const std::string& path);

}  // namespace quorvane::snapshot
