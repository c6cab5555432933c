// Reading a whole file into memory.
//
// Errors are the operating system's text (strerror) with errno as the code,
// without a context line. Thread-safe (no shared state).
#pragma once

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

}  // namespace quorvane
