// Best-effort scrubbing of credentials out of exported chunk texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::snapshot {

// The three bytes that open the API keys rule A looks for ("sk-").
inline constexpr std::string_view kApiKeyPrefix = "sk-";

struct Redaction {
  std::string text;
  std::uint64_t hits = 0;
};

// Splits `text` into words at runs of Unicode White_Space and replaces whole
// words by "[REDACTED]" under four rules, tried on each word in turn:
//  A  a word that starts with "sk-" followed by at least 8 bytes of letters,
//     digits, "-" or "_" (the run stops at the first other character);
//  B  the word after a word that is exactly "Bearer", when it holds at least
//     4 letters or digits ("Bearer" itself stays);
//  C  a word whose lower-cased form holds "password" (else "passwd") directly
//     followed by "=" or ":"; when that separator ends the word, the next
//     word is replaced too;
//  D  "-----BEGIN" and the words up to the first of the next three that ends
//     in "KEY-----".
// Each firing of a rule is one hit. With no hit the text comes back byte for
// byte; otherwise the words are joined by single blanks, so line breaks and
// runs of white space become one blank. Letters and digits are the Unicode
// Alphabetic characters and the Nd, Nl and No categories. Linear in the size
// of the text; never fails. Thread-safe.
Redaction redact_text(std::string_view text);

}  // namespace quorvane::snapshot
