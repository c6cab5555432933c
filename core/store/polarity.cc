/*
 * Maps Polarity to and from its stored names, and judges a text's polarity by fixed marker lists.
 * signal_word_polarity lower-cases the text and tries three tests in turn: substring success
 * markers, then whole-word success words, then substring failure markers. It returns at the first
 * hit, so any success signal outranks any failure signal. Word splitting walks the UTF-8 text one
 * code point at a time with ICU.
 */
#include "core/store/polarity.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <string>

#include "core/util/text.h"

namespace quorvane::store {

std::string_view polarity_name(Polarity p) {
  switch (p) {
    case Polarity::kPositive: return "positive";
    case Polarity::kNegative: return "negative";
    case Polarity::kMixed: return "mixed";
    case Polarity::kNeutral: return "neutral";
  }
  // Reached only for a value outside the four enumerators.
  return "neutral";
}

std::optional<Polarity> parse_polarity(std::string_view text) {
  if (text == "positive") return Polarity::kPositive;
  if (text == "negative") return Polarity::kNegative;
  if (text == "mixed") return Polarity::kMixed;
  if (text == "neutral") return Polarity::kNeutral;
  return std::nullopt;
}

namespace {

// Matched as substrings, so "failed" counts through "fail". The Chinese entries are compared as
// UTF-8 byte sequences.
constexpr std::array<std::string_view, 10> kNegativeMarkers = {
    "fail", "error", "crash", "deadlock", "timeout", "panic", "失败", "报错", "死锁", "崩溃"};
constexpr std::array<std::string_view, 3> kPositiveMarkers = {"成功", "通过", "修复"};
constexpr std::array<std::string_view, 8> kPositiveWords = {"ok",      "pass",    "passed",   "fixed",
                                                             "resolved", "succeed", "succeeds", "succeeded"};

// Below 0x80, only ASCII letters and digits count, so "_" and "-" end a word. Above it, any
// alphabetic or numeric code point counts.
bool is_word_char(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool is_positive_word(std::string_view w) {
  // A prefix test: "successfully" counts, but "unsuccessful" does not, because its word does not
  // start with "success".
  if (w.substr(0, 7) == "success") return true;
  for (std::string_view p : kPositiveWords) {
    if (w == p) return true;
  }
  return false;
}

bool has_positive_word(std::string_view lower) {
  const auto* s = reinterpret_cast<const uint8_t*>(lower.data());
  const auto n = static_cast<int32_t>(lower.size());
  int32_t i = 0;
  int32_t start = -1;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    // U8_NEXT moves i past one code point and yields a negative c for malformed bytes, which then
    // ends a word like any separator.
    U8_NEXT(s, i, n, c);
    if (c >= 0 && is_word_char(c)) {
      if (start < 0) start = at;
      continue;
    }
    // A word is checked when the first non-word code point after it is met; at is that code
    // point's byte offset.
    if (start >= 0 && is_positive_word(lower.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)))) {
      return true;
    }
    start = -1;
  }
  // A word that runs to the end of the text is checked here.
  return start >= 0 && is_positive_word(lower.substr(static_cast<size_t>(start)));
}

}  // namespace

Polarity signal_word_polarity(std::string_view text) {
  const std::string lower = to_lower(text);
  for (std::string_view m : kPositiveMarkers) {
    if (lower.find(m) != std::string::npos) return Polarity::kPositive;
  }
  if (has_positive_word(lower)) return Polarity::kPositive;
  for (std::string_view m : kNegativeMarkers) {
    if (lower.find(m) != std::string::npos) return Polarity::kNegative;
  }
  return Polarity::kNeutral;
}

}  // namespace quorvane::store
