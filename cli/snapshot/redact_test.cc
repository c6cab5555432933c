// Secret redaction: the rule table and its word handling.
#include "cli/snapshot/redact.h"

#include <gtest/gtest.h>

namespace quorvane::snapshot {
namespace {

struct Case {
  const char* what;
  std::string_view in;
  std::string_view out;
  std::uint64_t hits;
};

TEST(RedactTest, RuleTable) {
  const Case cases[] = {
      {"nothing fires: text unchanged byte for byte", "plain  text\n\twith blanks \n", "plain  text\n\twith blanks \n",
       0},
      {"empty", "", "", 0},
      {"white space only", " \n\t\u3000", " \n\t\u3000", 0},
      // Rule A.
      {"key prefix + 7 letters", "key sk-abcdefg end", "key sk-abcdefg end", 0},
      {"key prefix + 8 letters", "key sk-abcdefgh end", "key [REDACTED] end", 1},
      {"run stops at a full stop", "sk-abcd.efghijklmn", "sk-abcd.efghijklmn", 0},
      {"prefix alone", "sk-", "sk-", 0},
      {"four two-byte letters are 8 bytes", "sk-éééé", "[REDACTED]", 1},
      {"hyphens and underscores count", "sk-ab_cd-ef", "[REDACTED]", 1},
      // Rule B.
      {"bearer + 3 letters and a mark", "Bearer abc!", "Bearer abc!", 0},
      {"bearer + letters, stop, digits", "Bearer ab.12", "Bearer [REDACTED]", 1},
      {"lower-case bearer", "bearer abcd1234", "bearer abcd1234", 0},
      {"bearer last", "token Bearer", "token Bearer", 0},
      {"bearer + non-ASCII letters", "Bearer éééé", "Bearer [REDACTED]", 1},
      {"bearer after bearer", "Bearer Bearer abcd", "Bearer [REDACTED] [REDACTED]", 2},
      // Rule C.
      {"capital keyword, colon ends the word", "myPassword: hunter2 rest", "[REDACTED] [REDACTED] rest", 1},
      {"passwd=value", "passwd=abc", "[REDACTED]", 1},
      {"separator standing alone", "password = x", "password = x", 0},
      {"plural", "passwords=x", "passwords=x", 0},
      {"capitals, passwd, colon", "MY_PASSWD:secret", "[REDACTED]", 1},
      {"password found before passwd", "passwd=password", "passwd=password", 0},
      {"separator last, no next word", "x password=", "x [REDACTED]", 1},
      {"lower-casing lengthens the prefix", "\xC4\xB0password=x", "\xC4\xB0password=x", 0},
      {"position beyond the word", "\xC4\xB0\xC4\xB0\xC4\xB0password", "\xC4\xB0\xC4\xB0\xC4\xB0password", 0},
      // Rule D.
      {"begin, two words, end mark", "-----BEGIN RSA PRIVATE KEY----- body -----END KEY-----",
       "[REDACTED] [REDACTED] [REDACTED] [REDACTED] body -----END KEY-----", 1},
      {"three words between", "-----BEGIN A B C KEY-----", "-----BEGIN A B C KEY-----", 0},
      {"end mark right after", "-----BEGIN OPENSSH_KEY-----", "[REDACTED] [REDACTED]", 1},
      // Joining and counting.
      {"three lines, a mark on the third", "first line\nsecond  line\r\nthird sk-abcdefghij",
       "first line second line third [REDACTED]", 1},
      {"one word marked by two rules", "password: sk-abcdefghijkl", "[REDACTED] [REDACTED]", 2},
      {"Unicode white space splits", "a\u00a0sk-abcdefghij\u3000b\u2028c", "a [REDACTED] b c", 1},
  };
  for (const Case& c : cases) {
    const Redaction r = redact_text(c.in);
    EXPECT_EQ(r.text, c.out) << c.what;
    EXPECT_EQ(r.hits, c.hits) << c.what;
  }
}

// Ten megabytes of words that nearly fire every rule: nothing is marked,
// and the work stays linear (a quadratic pass would not finish in time).
TEST(RedactTest, LargeTextOfNearSecretsIsLeftAlone) {
  const std::string unit =
      "sk-abcdefg passwords=x Bearer a! -----BEGIN a b c KEY----- Passwort:x bearer token123 sk-abc.defghijkl\n";
  std::string text;
  text.reserve(10 << 20);
  while (text.size() < (10u << 20)) text += unit;
  const Redaction r = redact_text(text);
  EXPECT_EQ(r.hits, 0u);
  EXPECT_EQ(r.text.size(), text.size());
}

}  // namespace
}  // namespace quorvane::snapshot
