/*
 * Writes text unchanged to stdout and flushes it immediately.
 */
#include "cli/lib/print.h"

#include <cstdio>

namespace quorvane::cli {

void print_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace quorvane::cli
