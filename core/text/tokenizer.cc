#include "core/text/tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace quorvane {
namespace {

// ---- character classes -------------------------------------------------

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char to_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c + ('a' - 'A')) : c; }

// Word characters by byte, so the hot scan over a word is one load per byte.
constexpr std::array<bool, 256> kAsciiAlnum = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const auto ch = static_cast<char>(c);
    table[static_cast<std::size_t>(c)] = is_ascii_letter(ch) || is_ascii_digit(ch);
  }
  return table;
}();
constexpr bool is_ascii_alnum(char c) { return kAsciiAlnum[static_cast<unsigned char>(c)]; }

// A letter or digit outside ASCII: Alphabetic, or general category Nd/Nl/No.
bool is_other_letter_or_digit(UChar32 c) {
  return u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool is_white_space(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(c);
}

// Decodes the code point at `i` and advances `i` past it. Ill-formed UTF-8
// (stray continuation bytes, truncated or overlong sequences, encoded
// surrogates) never reads past `n`: each maximal ill-formed subpart decodes
// to U+FFFD, which is no letter, digit or white space, so it separates
// tokens like any other symbol.
UChar32 next_code_point(const char* s, std::size_t& i, std::size_t n) {
  const auto* u = reinterpret_cast<const uint8_t*>(s);
  UChar32 c;
  U8_NEXT(u, i, n, c);
  return c < 0 ? 0xFFFD : c;
}

// ---- stop words ----------------------------------------------------------

// The 24 stop words of `tokenize`, tested against a lower-cased ASCII word:
// selected by length, then compared with the few words of that length.
bool is_token_stop_word(const char* w, std::size_t n) {
  auto eq = [w](const char* s, std::size_t len) { return std::equal(w, w + len, s); };
  switch (n) {
    case 1:
      return w[0] == 'a' || w[0] == 'i';
    case 2:
      for (const char* s : {"an", "to", "or", "of", "in", "on", "is", "be", "by", "at", "as", "it", "we"}) {
        if (w[0] == s[0] && w[1] == s[1]) return true;
      }
      return false;
    case 3:
      return eq("the", 3) || eq("and", 3) || eq("for", 3) || eq("are", 3) || eq("was", 3);
    case 4:
      return eq("with", 4) || eq("were", 4) || eq("this", 4) || eq("that", 4);
    default:
      return false;
  }
}

// The stop list of `tokenize_query_terms`, compared in this order ("may"
// stands twice: once as a modal verb, once as a month).
constexpr std::array<std::string_view, 116> kQueryStopWords = {
    "the",      "a",        "an",       "and",     "but",       "so",       "or",        "if",
    "then",     "than",     "she",      "he",      "they",      "we",       "i",         "you",
    "me",       "us",       "her",      "him",     "his",       "hers",     "their",     "my",
    "your",     "our",      "its",      "what",    "when",      "where",    "why",       "how",
    "who",      "which",    "that",     "this",    "these",     "those",    "there",     "here",
    "it",       "as",       "at",       "of",      "in",        "on",       "to",        "for",
    "with",     "by",       "from",     "do",      "does",      "did",      "have",      "has",
    "had",      "was",      "were",     "will",    "would",     "shall",    "should",    "can",
    "could",    "may",      "might",    "must",    "is",        "are",      "be",        "been",
    "being",    "yes",      "no",       "ok",      "okay",      "hi",       "hey",       "hello",
    "thanks",   "thank",    "please",   "like",    "going",     "got",      "get",       "go",
    "went",     "one",      "two",      "three",   "first",     "last",     "today",     "tomorrow",
    "yesterday", "sunday",  "monday",   "tuesday", "wednesday", "thursday", "friday",    "saturday",
    "january",  "february", "march",    "april",   "may",       "june",     "july",      "august",
    "september", "october", "november", "december"};

bool is_query_stop_word(std::string_view term) {
  for (std::string_view s : kQueryStopWords) {
    if (s.size() == term.size() && s == term) return true;
  }
  return false;
}

// ---- tokenize ------------------------------------------------------------

// Hands tokens to the caller's callback; ASCII words are lower-cased into a
// scratch string first.
class Emitter {
 public:
  Emitter(TokenCallback callback, void* context) : callback_(callback), context_(context) {}

  void raw(const char* p, std::size_t n) { callback_(context_, std::string_view(p, n)); }

  // The lower-cased ASCII slice [p, p + n), unless it is a stop word (or,
  // for camelCase parts, shorter than `min_len`).
  void lowered(const char* p, std::size_t n, std::size_t min_len) {
    if (n < min_len) return;
    if (n <= 4) {
      char low[4];
      for (std::size_t k = 0; k < n; ++k) low[k] = to_lower(p[k]);
      if (is_token_stop_word(low, n)) return;
      callback_(context_, std::string_view(low, n));
      return;
    }
    scratch_.assign(p, n);
    for (char& c : scratch_) c = to_lower(c);
    callback_(context_, scratch_);
  }

  // An ASCII word (letters and digits), then, when asked, its camelCase
  // parts. Boundaries sit between a lower-case letter and a capital in the
  // word as written, so "XMLParser" and "IPv6Addr" have none.
  void word(const char* p, std::size_t n, bool split_camel_case) {
    if (n == 0) return;
    lowered(p, n, 1);
    if (!split_camel_case) return;
    std::size_t start = 0;
    for (std::size_t j = 1; j < n; ++j) {
      if (is_ascii_lower(p[j - 1]) && is_ascii_upper(p[j])) {
        lowered(p + start, j - start, 2);
        start = j;
      }
    }
    if (start == 0) return;  // no boundary: the whole word said it all
    lowered(p + start, n - start, 2);
  }

 private:
  TokenCallback callback_;
  void* context_;
  std::string scratch_;
};

}  // namespace

void for_each_token(std::string_view text, bool split_camel_case, TokenCallback callback, void* context) {
  Emitter emit(callback, context);
  const char* s = text.data();
  const std::size_t n = text.size();

  // A word is a maximal run of ASCII letters and digits, and a run a maximal
  // run of other letters and digits; both are slices of the input, and since
  // any character that is not part of one ends it, a token never mixes the
  // two. For the run only its previous code point matters: each new code
  // point closes the two-character window that starts at its predecessor,
  // and a run of a single code point is emitted as itself when it ends.
  std::size_t run_prev = 0, run_prev_end = 0, run_len = 0;
  auto end_run = [&] {
    if (run_len == 1) emit.raw(s + run_prev, run_prev_end - run_prev);
    run_len = 0;
  };

  std::size_t i = 0;
  while (i < n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      end_run();
      if (!is_ascii_alnum(s[i])) {
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < n && is_ascii_alnum(s[j])) ++j;
      emit.word(s + i, j - i, split_camel_case);
      i = j;
      continue;
    }
    const std::size_t cp_start = i;
    if (is_other_letter_or_digit(next_code_point(s, i, n))) {
      if (run_len > 0) emit.raw(s + run_prev, i - run_prev);
      run_prev = cp_start;
      run_prev_end = i;
      ++run_len;
    } else {
      end_run();
    }
  }
  end_run();
}

std::vector<std::string> tokenize(std::string_view text, bool split_camel_case) {
  std::vector<std::string> out;
  out.reserve(text.size() / 5 + 1);
  for_each_token(text, split_camel_case, [&out](std::string_view token) { out.emplace_back(token); });
  return out;
}

std::vector<std::string> tokenize_query_terms(std::string_view text) {
  std::vector<std::string> out;
  const char* s = text.data();
  const std::size_t n = text.size();

  // Instead of scanning backwards from each term, remember the last code
  // point that was not white space (U_SENTINEL: none yet).
  UChar32 last_non_space = U_SENTINEL;
  std::size_t i = 0;
  while (i < n) {
    if (!is_ascii_letter(s[i])) {
      const UChar32 c = next_code_point(s, i, n);
      if (!is_white_space(c)) last_non_space = c;
      continue;
    }
    // A term: an ASCII letter, then ASCII letters, digits and straight apostrophes.
    const std::size_t start = i;
    std::size_t k = i + 1;
    while (k < n && (is_ascii_alnum(s[k]) || s[k] == '\'')) ++k;
    std::size_t len = k - start;
    if (len >= 2 && s[k - 2] == '\'' && s[k - 1] == 's') len -= 2;

    // Capitalisation counts only mid-sentence: not at the start of the text,
    // not after a sentence end or an opening double quote.
    const UChar32 prev = last_non_space;
    const bool mid_sentence = is_ascii_upper(s[start]) && prev != U_SENTINEL && prev != '.' && prev != '!' &&
                              prev != '?' && prev != '"' && prev != 0x201C && prev != 0x201D;
    if (mid_sentence && len >= 2) {
      std::string term(s + start, len);
      for (char& c : term) c = to_lower(c);
      if (!is_query_stop_word(term)) out.push_back(std::move(term));
    }
    last_non_space = static_cast<unsigned char>(s[k - 1]);
    i = k;
  }
  return out;
}

TokenSet token_set(const std::vector<std::string>& tokens) {
  TokenSet set;
  set.reserve(tokens.size());
  for (const std::string& t : tokens) set.emplace(t);
  return set;
}

std::size_t token_set_union_count(const TokenSet& a, const TokenSet& b) {
  const TokenSet& larger = a.size() >= b.size() ? a : b;
  const TokenSet& smaller = a.size() >= b.size() ? b : a;
  std::size_t count = larger.size();
  for (std::string_view t : smaller) count += larger.contains(t) ? 0 : 1;
  return count;
}

float jaccard_similarity(std::string_view a, std::string_view b) {
  const std::vector<std::string> ta = tokenize(a, false);
  const std::vector<std::string> tb = tokenize(b, false);
  const TokenSet sa = token_set(ta);
  const TokenSet sb = token_set(tb);
  if (sa.empty() && sb.empty()) return 1.0f;
  const TokenSet& larger = sa.size() >= sb.size() ? sa : sb;
  const TokenSet& smaller = sa.size() >= sb.size() ? sb : sa;
  std::size_t shared = 0;
  for (std::string_view t : smaller) shared += larger.contains(t) ? 1 : 0;
  return static_cast<float>(shared) / static_cast<float>(token_set_union_count(sa, sb));
}

}  // namespace quorvane
