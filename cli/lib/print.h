// Text for the user on standard output.
#pragma once

#include <string_view>

namespace quorvane::cli {

// Writes `text` to stdout as it is and flushes, so that a report shows before
// whatever the command does next (and before anything it writes to stderr).
void print_stdout(std::string_view text);

}  // namespace quorvane::cli
