// Text helpers of the session-log readers: UTF-8 validation (whole and
// streaming), lossy display of byte strings and case-insensitive word tests.
// All functions are pure; Utf8Validator instances are not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvane::session {

// Checks UTF-8 incrementally over a byte stream split into arbitrary chunks.
// Rejects overlong forms, surrogates, code points above U+10FFFF and
// sequences cut short by the end of the stream. Not thread-safe.
class Utf8Validator {
 public:
  // Validates the next chunk. Returns false at the first invalid sequence;
  // error_offset() then gives its stream offset. Feeding after a failure is not allowed.
  bool feed(const char* data, std::size_t size);
  // Ends the stream: false when the last sequence is incomplete.
  bool finish();
  // Stream offset of the first byte of the offending sequence, after a failure.
  std::uint64_t error_offset() const { return error_offset_; }

 private:
  std::uint64_t consumed_ = 0;      // bytes fed so far
  std::uint64_t sequence_start_ = 0;
  std::uint64_t error_offset_ = 0;
  std::uint8_t need_ = 0;           // continuation bytes still expected
  std::uint8_t lo_ = 0x80, hi_ = 0xBF;  // allowed range of the next continuation byte
};

// True when `text` is entirely valid UTF-8.
bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 text with every invalid sequence (maximal ill-formed
// subpart) replaced by U+FFFD; for showing paths and names in messages.
std::string lossy_utf8(std::string_view bytes);

// True when `text` contains any of `words` as a plain substring.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words);

// The text with the lower-casing that matters to a search for ASCII words:
// A-Z lower-cased, U+212A KELVIN SIGN as "k", U+0130 as "i" + U+0307, every
// other byte kept. Full Unicode lower-casing maps no other character to
// anything that holds an ASCII byte, so an ASCII word occurs in this text
// exactly when it occurs in to_lower(text) (core/util/text.h), at a fraction
// of the cost.
std::string fold_for_ascii_search(std::string_view text);

// True when the UTF-8 text lower-cased (Unicode) contains any of `words`,
// which must be lower-case ASCII.
bool lower_contains_any(std::string_view text, std::initializer_list<std::string_view> words);

}  // namespace quorvane::session
