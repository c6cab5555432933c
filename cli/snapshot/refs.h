// The branch head of a snapshot directory: refs/heads/main holds the name
// of the newest commit, 64 lowercase hexadecimal digits and no line end.
//
// Reading is strict, so that a damaged ref never passes for an empty
// history (a commit would otherwise start a new root over it): only a
// missing file, or one that is empty or white space, means "no commits".
// Thread-safe; no locks (of two concurrent head updates the last wins).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::snapshot {

// Reads the ref file at `path`, whose name in messages is `label` (for
// example "refs/heads/main"). Returns none when the file is missing or
// blank, the commit name when the trimmed text is one. Errors: "cannot
// read ref {label}" with the OS error as cause when the file exists but
// cannot be read; "corrupt ref {label}" when the trimmed text is not 64
// lowercase hexadecimal digits.
Result<std::optional<std::string>> read_ref(const std::string& path, std::string_view label);

// read_ref of dir/refs/heads/main.
Result<std::optional<std::string>> read_head(const std::string& dir);

// Points the branch at `name`: writes dir/HEAD ("ref: refs/heads/main")
// when it does not exist (an existing one is left as it is), then writes
// `name` to dir/refs/heads/main; both with write_atomic. Refuses a text
// that is not a commit name ("invalid commit hash: {}") before writing.
Status update_head(const std::string& dir, std::string_view name);

}  // namespace quorvane::snapshot
