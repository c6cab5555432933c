#include "cli/evals/token_estimate.h"

#include <unicode/utf8.h>

#include <cstddef>

namespace quorvane::cli::evals {

std::uint64_t estimate_tokens(std::string_view text) {
  std::uint64_t cjk = 0;
  std::uint64_t other = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t len = text.size();
  std::size_t i = 0;
  while (i < len) {
    if (s[i] < 0x80) {  // ASCII, the common case
      ++other;
      ++i;
      continue;
    }
    // ICU's macros index with int32_t; decode one character from a window
    // of at most four bytes so that texts of any length are handled.
    const auto window = static_cast<std::int32_t>(len - i < 4 ? len - i : 4);
    std::int32_t at = 0;
    UChar32 c;
    U8_NEXT(s + i, at, window, c);
    i += static_cast<std::size_t>(at);
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x303F)) {
      ++cjk;
    } else {
      ++other;
    }
  }
  return cjk + (other + 3) / 4;
}

}  // namespace quorvane::cli::evals
