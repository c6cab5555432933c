// One-pass reading of a JSON-lines file with bounded memory.
//
// The file is read in chunks; each complete line is handed to the caller as
// a view into the reader's buffer, so no copy of the whole file is ever held.
// Each line is checked as UTF-8: a line with bytes that are not is handed out
// with U+FFFD in place of each bad sequence, so one bad byte never costs more
// than its character. Stateless apart from one call; thread-safe.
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
  // enormous line cannot exhaust memory.
  std::size_t max_line = std::size_t{256} << 20;
};

// Calls `on_line` for every line of the file at `path`, in order. Lines end
// at "\n"; one "\r" right before it is removed; a last line without "\n"
// counts too (a "\r" at its end is kept). Empty lines are handed out like any
// other; invalid UTF-8 is replaced as described above.
// Errors: the file cannot be opened or read (the operating system's message).
// A file that shrinks or is removed while being read simply ends earlier.
Status for_each_line(const std::filesystem::path& path,
                     const std::function<void(std::string_view)>& on_line,
                     const LineReaderOptions& options = {});

// The path as text for messages, invalid UTF-8 bytes replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace quorvane::session
