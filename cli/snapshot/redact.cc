#include "cli/snapshot/redact.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>


#include "core/util/text.h"

namespace quorvane::snapshot {
namespace {

constexpr std::string_view kMarker = "[REDACTED]";
constexpr std::string_view kBearer = "Bearer";
constexpr std::string_view kKeyBegin = "-----BEGIN";
constexpr std::string_view kKeyEnd = "KEY-----";
// Rule D looks this many words past the begin word for the end mark.
constexpr std::size_t kKeyLookahead = 3;

// The code point at byte `i` of `s` (negative for an invalid sequence);
// advances `i` past it.
UChar32 next_char(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto c = p[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  auto at = static_cast<std::int32_t>(i);
  UChar32 cp;
  U8_NEXT(p, at, static_cast<std::int32_t>(s.size()), cp);
  i = static_cast<std::size_t>(at);
  return cp;
}

// Unicode White_Space.
bool is_space(UChar32 c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Alphabetic, or a number (Nd, Nl, No).
bool is_alnum(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// The words of a text, one after another, and a look of up to kWindow
// words ahead. Marks only ever go forward (a rule at word i marks words
// i..i+3), so a word is final once the rules have run on it.
class WordStream {
 public:
  static constexpr std::size_t kWindow = 4;
  struct Word {
    std::string_view text;
    bool marked = false;
  };

  explicit WordStream(std::string_view text) : text_(text) { fill(); }

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  // Word `k` of the window (0: the current word).
  Word& operator[](std::size_t k) { return ring_[(head_ + k) % kWindow]; }
  // Moves on to the next word.
  void pop() {
    head_ = (head_ + 1) % kWindow;
    --count_;
    fill();
  }

 private:
  void fill() {
    while (count_ < kWindow) {
      std::string_view w;
      if (!next_word(w)) return;
      ring_[(head_ + count_) % kWindow] = {w, false};
      ++count_;
    }
  }
  bool next_word(std::string_view& w) {
    std::size_t start = std::string_view::npos;
    while (pos_ < text_.size()) {
      const std::size_t at = pos_;
      const bool space = is_space(next_char(text_, pos_));
      if (start == std::string_view::npos) {
        if (!space) start = at;
      } else if (space) {
        w = text_.substr(start, at - start);
        return true;
      }
    }
    if (start == std::string_view::npos) return false;
    w = text_.substr(start);
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Word ring_[kWindow];
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// Rule A: "sk-" and a run of at least 8 bytes of letters, digits, "-", "_".
bool is_api_key(std::string_view word) {
  if (!word.starts_with(kApiKeyPrefix)) return false;
  constexpr std::size_t kMinRun = 8;
  std::size_t i = kApiKeyPrefix.size();
  while (i < word.size()) {
    const std::size_t at = i;
    const UChar32 c = next_char(word, i);
    if (!(is_alnum(c) || c == '-' || c == '_')) return at - kApiKeyPrefix.size() >= kMinRun;
    if (i - kApiKeyPrefix.size() >= kMinRun) return true;
  }
  return word.size() - kApiKeyPrefix.size() >= kMinRun;
}

// Rule B's test of the word after "Bearer": at least 4 letters or digits.
bool looks_like_token(std::string_view word) {
  int n = 0;
  for (std::size_t i = 0; i < word.size() && n < 4;) n += is_alnum(next_char(word, i)) ? 1 : 0;
  return n >= 4;
}

// Whether `word` holds "passw" in any ASCII letter case. Lower-casing maps no
// non-ASCII character onto these letters, so a word without it cannot hold
// the keywords of rule C once lower-cased.
bool may_hold_password(std::string_view word) {
  constexpr std::string_view kStem = "passw";
  for (std::size_t i = 0; i + kStem.size() <= word.size(); ++i) {
    std::size_t k = 0;
    while (k < kStem.size() && (word[i + k] | 0x20) == kStem[k]) ++k;
    if (k == kStem.size()) return true;
  }
  return false;
}

enum class PasswordMatch { kNone, kWord, kWordAndNext };

// Rule C. The position after the keyword is found in the lower-cased word
// and looked up in the word as written; when lower-casing changed the byte
// length before the keyword it may point elsewhere, or past the end (no match).
PasswordMatch password_assignment(std::string_view word) {
  if (!may_hold_password(word)) return PasswordMatch::kNone;
  const std::string lower = to_lower(word);
  std::size_t p = lower.find("password");
  if (p != std::string::npos) {
    p += 8;
  } else {
    p = lower.find("passwd");
    if (p == std::string::npos) return PasswordMatch::kNone;
    p += 6;
  }
  if (p >= word.size() || (word[p] != '=' && word[p] != ':')) return PasswordMatch::kNone;
  return p + 1 == word.size() ? PasswordMatch::kWordAndNext : PasswordMatch::kWord;
}

}  // namespace

Redaction redact_text(std::string_view text) {
  WordStream words(text);
  Redaction out;
  // The rebuilt text is only started at the first hit; until then the
  // input may come back unchanged.
  bool rebuilding = false;
  auto emit = [&](std::string_view w) {
    if (!out.text.empty()) out.text += ' ';
    out.text += w;
  };

  while (!words.empty()) {
    WordStream::Word& cur = words[0];
    const std::string_view w = cur.text;
    if (is_api_key(w)) {
      cur.marked = true;
      ++out.hits;
    } else if (w == kBearer) {
      if (words.size() > 1 && looks_like_token(words[1].text)) {
        words[1].marked = true;
        ++out.hits;
      }
    } else {
      if (const PasswordMatch m = password_assignment(w); m != PasswordMatch::kNone) {
        cur.marked = true;
        ++out.hits;
        if (m == PasswordMatch::kWordAndNext && words.size() > 1) words[1].marked = true;
      }
      if (w == kKeyBegin) {
        for (std::size_t j = 1; j < words.size() && j <= kKeyLookahead; ++j) {
          if (words[j].text.ends_with(kKeyEnd)) {
            for (std::size_t k = 0; k <= j; ++k) words[k].marked = true;
            ++out.hits;
            break;
          }
        }
      }
    }
    if (out.hits > 0 && !rebuilding) {
      // Every word before this one is unmarked: join them as they stand.
      rebuilding = true;
      out.text.reserve(text.size());
      WordStream before(text.substr(0, static_cast<std::size_t>(w.data() - text.data())));
      for (; !before.empty(); before.pop()) emit(before[0].text);
    }
    if (rebuilding) emit(cur.marked ? kMarker : w);
    words.pop();
  }
  if (!rebuilding) out.text.assign(text);
  return out;
}

}  // namespace quorvane::snapshot
