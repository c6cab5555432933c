// Reading a whole file into memory.
//
// Errors are the operating system's text (strerror) with errno as the code,
// without a context line. Thread-safe (no shared state).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/util/error.h"

namespace quorvane {

// The whole file at `path`, read in one pass into a buffer sized from the
// file's size (a file that grows meanwhile is read to its end).
Result<std::string> read_whole_file(const std::string& path);

// The same, but nothing when the file does not exist (ENOENT, or a
// directory on its path is missing: ENOTDIR).
Result<std::optional<std::string>> read_file_if_present(const std::string& path);

// A small file that another party may have placed: read only when `path`
// itself is a regular file (a symlink is not followed; a directory, FIFO or
// device is refused without blocking) of at most `max_bytes`. Nothing when
// it does not exist (as read_file_if_present). Errors: "not a regular
// file" (code ELOOP for a symlink, else EINVAL), "larger than {max_bytes}
// bytes" (code EFBIG), or the operating system's text.
Result<std::optional<std::string>> read_small_regular_file(const std::string& path, std::size_t max_bytes);

}  // namespace quorvane
