#include "core/util/utf8.h"

#include <cstring>

namespace quorvane {
namespace {

// Sets the continuation-byte count and the range of the first continuation
// byte for a lead byte; false for bytes that cannot start a sequence.
bool lead_byte(std::uint8_t b, std::uint8_t& need, std::uint8_t& lo, std::uint8_t& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2;
    lo = 0xA0;  // no overlong three-byte forms
  } else if (b == 0xED) {
    need = 2;
    hi = 0x9F;  // no surrogates
  } else if (b >= 0xE1 && b <= 0xEF) {
    need = 2;
  } else if (b == 0xF0) {
    need = 3;
    lo = 0x90;  // no overlong four-byte forms
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3;
    hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return false;
  }
  return true;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

}  // namespace

bool Utf8Validator::feed(const char* data, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  while (i < size) {
    if (need_ == 0) {
      // Plain ASCII runs are checked eight bytes at a time.
      while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & kHighBits) break;
        i += 8;
      }
      while (i < size && p[i] < 0x80) ++i;
      if (i >= size) break;
      sequence_start_ = consumed_ + i;
      if (!lead_byte(p[i], need_, lo_, hi_)) {
        error_offset_ = sequence_start_;
        return false;
      }
      ++i;
    } else {
      if (p[i] < lo_ || p[i] > hi_) {
        error_offset_ = sequence_start_;
        return false;
      }
      lo_ = 0x80;
      hi_ = 0xBF;
      --need_;
      ++i;
    }
  }
  consumed_ += size;
  return true;
}

bool Utf8Validator::finish() {
  if (need_ != 0) {
    error_offset_ = sequence_start_;
    return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  Utf8Validator v;
  return v.feed(text.data(), text.size()) && v.finish();
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i++]));
      continue;
    }
    std::uint8_t need, lo, hi;
    if (!lead_byte(p[i], need, lo, hi)) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (need > 0 && j < n && p[j] >= lo && p[j] <= hi) {
      lo = 0x80;
      hi = 0xBF;
      --need;
      ++j;
    }
    if (need == 0) {
      out.append(bytes.data() + i, j - i);
    } else {
      out += kReplacement;  // one replacement for the whole valid-so-far prefix
    }
    i = j;
  }
  return out;
}

}  // namespace quorvane
