// One-pass reading of a JSON-lines file with bounded memory.
//
// The file is read in chunks; each complete line is handed to the caller as
// a view into the reader's buffer, so no copy of the whole file is ever held.
// Every byte is checked as UTF-8 on the way in: a file that is not valid
// UTF-8 fails as a whole, so callers must discard what the earlier lines gave
// them when an error comes back. Stateless apart from one call; thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::session {

struct LineReaderOptions {
  // Size of the first buffer; it doubles when a line does not fit.
  std::size_t initial_buffer = std::size_t{1} << 20;
  // A longer line is passed over (logged, never handed out), so that one
  // enormous line cannot exhaust memory. Its bytes are still checked as UTF-8.
  std::size_t max_line = std::size_t{256} << 20;
};

// Calls `on_line` for every line of the file at `path`, in order. Lines end
// at "\n"; one "\r" right before it is removed; a last line without "\n"
// counts too. Empty lines are handed out like any other.
// Errors: the file cannot be opened or read (the operating system's message),
// or its bytes are not valid UTF-8 (the offset of the first bad sequence).
// A file that shrinks or is removed while being read simply ends earlier.
Status for_each_line(const std::filesystem::path& path,
                     const std::function<void(std::string_view)>& on_line,
                     const LineReaderOptions& options = {});

// The path as text for messages, invalid UTF-8 bytes replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace quorvane::session
