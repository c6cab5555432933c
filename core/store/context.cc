// Context fingerprints of recorded decisions.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/store/decisions.h"
#include "core/util/text.h"

namespace quorvane::store {

// Lowercases via to_lower, then drops whitespace at both ends and turns each inner run of Unicode
// whitespace into one space. For example "  Use\t\tA Cache " becomes "use a cache". Bytes that do
// not decode (c < 0) are copied as they are.
std::string normalize_context_text(std::string_view text) {
  const std::string lower = to_lower(text);
  const auto* s = reinterpret_cast<const uint8_t*>(lower.data());
  const auto n = static_cast<int32_t>(lower.size());
  std::string out;
  out.reserve(lower.size());
  bool pending_blank = false;
  for (int32_t i = 0; i < n;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      // A blank is written only before the next non-blank and only after earlier output, so
      // leading and trailing runs vanish.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out.append(lower, static_cast<size_t>(at), static_cast<size_t>(i - at));
  }
  return out;
}

// An absent task tag normalizes like an empty one, so both give the same fingerprint.
std::string context_fingerprint(std::optional<std::string_view> task_tag, std::string_view context) {
  std::string out = normalize_context_text(task_tag.value_or(std::string_view{}));
  out += '\x1f';
  out += normalize_context_text(context);
  return out;
}

}  // namespace quorvane::store
