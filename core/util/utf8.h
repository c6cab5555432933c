// UTF-8 validity: whole texts, byte streams read in chunks, and lossy
// display of byte strings. Pure functions; Utf8Validator instances are not
// shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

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

// True when `text` is entirely well-formed UTF-8 (the empty text included):
// no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 text with every invalid sequence (maximal ill-formed
// subpart) replaced by U+FFFD; for showing paths and names in messages.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quorvane
