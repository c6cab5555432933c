/*
 * Unicode helpers over UTF-8 built on ICU: to_lower converts to UTF-16, lowers in the root locale
 * and converts back, with an ASCII shortcut; trim, char_count and first_chars walk the bytes with
 * ICU's UTF-8 macros, which step over an ill-formed subpart as one negative code point; both
 * truncate_chars forms cut through first_chars.
 */
#include "core/util/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace quorvane {

std::string to_lower(std::string_view text) {
  // Fast path: pure ASCII lowers byte by byte.
  bool ascii = true;
  // Any byte of 0x80 or above sends the text the ICU way, where invalid bytes become U+FFFD.
  for (unsigned char c : text) ascii &= c < 0x80;
  if (ascii) {
    std::string out(text);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // UTF-8 -> UTF-16 -> lower (root locale: no Turkish/Lithuanian special cases) -> UTF-8.
  UErrorCode status = U_ZERO_ERROR;
  // Each UTF-8 byte yields at most one UTF-16 unit, so the text's size plus one is enough.
  std::vector<UChar> wide(text.size() + 1);
  int32_t wide_len = 0;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  // On an ICU error the text comes back unchanged rather than lowered.
  if (U_FAILURE(status)) return std::string(text);
  // Three units per source unit leave room for lower-case mappings longer than their source.
  std::vector<UChar> lower(static_cast<size_t>(wide_len) * 3 + 1);
  status = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_len, "",
                                   &status);
  if (U_FAILURE(status)) return std::string(text);
  // A UTF-16 unit needs at most three UTF-8 bytes.
  std::string out(static_cast<size_t>(lower_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(out_len));
  return out;
}

std::string_view trim(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < len) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    // c < 0 marks an ill-formed sequence, which stops trimming like any non-white character, so "
    // \xFF " keeps its byte.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = len;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    // Stepping back stops at start, so the two scans never overlap.
    U8_PREV(s, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::size_t char_count(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  std::size_t n = 0;
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    // Each step counts one, a valid character and an ill-formed subpart alike.
    U8_NEXT(s, i, len, c);
    ++n;
  }
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  for (std::size_t k = 0; k < n && i < len; ++k) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
  }
  return text.substr(0, static_cast<size_t>(i));
}

std::string truncate_chars(std::string_view text, std::size_t n, std::string_view suffix) {
  const std::string_view head = first_chars(text, n);
  if (head.size() == text.size()) return std::string(text);
  std::string out;
  out.reserve(head.size() + suffix.size());
  out += head;
  out += suffix;
  return out;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  // Checked first so a text of exactly n characters is never shortened.
  if (first_chars(text, n).size() == text.size()) return std::string(text);
  // One character fewer leaves room for the mark: "abcdefg" with n = 6 gives "abcde…"; n = 0 keeps
  // nothing and gives "…" alone.
  return truncate_chars(text, n == 0 ? 0 : n - 1, "…");
}

}  // namespace quorvane
