/*
 * Table-driven checks of the tokenizer functions. Each Case names an operation, one or two input
 * texts and the expected tokens or number. The loop copies every text into an exactly sized heap
 * buffer, so that any read past the end shows up under AddressSanitizer. It then dispatches on the
 * operation and compares the result. Similarity and union counts are checked in both argument
 * orders, so a result that depends on which set is larger fails here.
 */
#include "core/text/tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {
namespace {

// kPlain and kCamel call tokenize without and with camelCase splitting, kQuery calls
// tokenize_query_terms, kJaccard calls jaccard_similarity, and kUnion calls token_set_union_count
// on the token sets of both texts.
enum class Op { kPlain, kCamel, kQuery, kJaccard, kUnion };

// Fields an operation ignores keep their defaults, so each designated-initializer row names only
// the fields it needs.
struct Case {
  Op op;
  // Views string literals, which outlive the table; an embedded NUL survives only when the view is
  // built with an explicit length, as in the "a\0b9" row.
  std::string_view text;
  std::string_view other = {};            // second text of kJaccard / kUnion
  // Compared in full, so order and duplicates matter: for "abAb" with camelCase, the whole word
  // gives "abab", the boundary at index 2 gives "ab", and the tail "Ab" gives another "ab".
  std::vector<std::string> tokens = {};   // expected output of kPlain / kCamel / kQuery
  // Holds either a similarity or a count. For example, "日本語" gives the bigrams {日本, 本語} and "日本"
  // gives {日本}, which share 1 of a union of 2, so the similarity is 0.5.
  double value = 0;                       // expected similarity or union size
};

// Each input is copied into a heap buffer of exactly its size (no terminator),
// so a read past the end of the view trips AddressSanitizer.
class ExactBuffer {
 public:
  // An empty view still gets a valid zero-length allocation; memcpy is skipped for it because
  // data() may be null.
  explicit ExactBuffer(std::string_view s) : size_(s.size()), data_(new char[s.size()]) {
    if (size_ > 0) std::memcpy(data_.get(), s.data(), size_);
  }
  // Spans exactly size_ bytes with no terminator, so a scan that goes one byte too far reads the
  // heap redzone.
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  // Stored separately, since the buffer has no terminator to measure.
  std::size_t size_;
  // unique_ptr<char[]> releases the array with delete[].
  std::unique_ptr<char[]> data_;
};

TEST(Tokenizer, Cases) {
  // Query rows trace the suffix rule. "X's" is cut to length 1, which is under 2, so it is
  // dropped. "BOB'S" ends in a capital S, so nothing is cut and "bob's" is kept. In "ThisIsATest"
  // the parts "this" and "is" are stop words, and "ATest" has no lower-to-upper boundary inside
  // it.
  const std::vector<Case> cases = {
      // ---- tokenize: words, stop words, separators
      {.op = Op::kPlain, .text = "The user_id isn't set", .tokens = {"user", "id", "isn", "t", "set"}},
      {.op = Op::kPlain, .text = "3.14 2024-01-15", .tokens = {"3", "14", "2024", "01", "15"}},
      {.op = Op::kPlain, .text = "", .tokens = {}},
      {.op = Op::kCamel, .text = "  ,.;-- !? ()\t\n", .tokens = {}},
      {.op = Op::kCamel, .text = "the and of", .tokens = {}},
      {.op = Op::kPlain, .text = "THE With wErE", .tokens = {}},
      {.op = Op::kPlain, .text = "don't", .tokens = {"don", "t"}},
      {.op = Op::kPlain, .text = "a I x 7 k8s", .tokens = {"x", "7", "k8s"}},
      {.op = Op::kPlain, .text = "deploy\U0001F680now", .tokens = {"deploy", "now"}},
      {.op = Op::kPlain, .text = "ab\u00A0cd", .tokens = {"ab", "cd"}},
      // ---- tokenize: camelCase, whole word first, parts >= 2 chars and not stop words
      {.op = Op::kCamel, .text = "parseJSONResponse", .tokens = {"parsejsonresponse", "parse", "jsonresponse"}},
      {.op = Op::kPlain, .text = "parseJSONResponse", .tokens = {"parsejsonresponse"}},
      {.op = Op::kCamel, .text = "isOK", .tokens = {"isok", "ok"}},
      {.op = Op::kCamel, .text = "iPhone", .tokens = {"iphone", "phone"}},
      {.op = Op::kCamel, .text = "aB", .tokens = {"ab"}},
      {.op = Op::kCamel, .text = "abAb", .tokens = {"abab", "ab", "ab"}},
      {.op = Op::kCamel, .text = "XMLParser IPv6Addr", .tokens = {"xmlparser", "ipv6addr"}},
      {.op = Op::kCamel, .text = "getV2Name", .tokens = {"getv2name", "get", "v2name"}},
      {.op = Op::kCamel, .text = "ThisIsATest", .tokens = {"thisisatest", "atest"}},
      {.op = Op::kCamel, .text = "user_idValue", .tokens = {"user", "idvalue", "id", "value"}},
      // ---- tokenize: non-ASCII runs and bigrams, never case-folded
      {.op = Op::kPlain, .text = "日本語テキスト", .tokens = {"日本", "本語", "語テ", "テキ", "キス", "スト"}},
      {.op = Op::kPlain, .text = " 日 ", .tokens = {"日"}},
      {.op = Op::kPlain, .text = "日本", .tokens = {"日本"}},
      {.op = Op::kCamel, .text = "日本abc", .tokens = {"日本", "abc"}},
      {.op = Op::kCamel, .text = "abc日本Def", .tokens = {"abc", "日本", "def"}},
      {.op = Op::kPlain, .text = "café", .tokens = {"caf", "é"}},
      {.op = Op::kPlain, .text = "naïve", .tokens = {"na", "ï", "ve"}},
      {.op = Op::kPlain, .text = "Ünïcode", .tokens = {"Ü", "n", "ï", "code"}},
      {.op = Op::kPlain, .text = "ＡＢ Straße", .tokens = {"ＡＢ", "stra", "ß", "e"}},
      {.op = Op::kPlain, .text = "１２３", .tokens = {"１２", "２３"}},
      {.op = Op::kPlain, .text = "x² ١٢", .tokens = {"x", "²", "١٢"}},
      // ---- tokenize: ill-formed UTF-8 decodes to U+FFFD, which separates like a symbol
      {.op = Op::kPlain, .text = "ab\xff" "cd", .tokens = {"ab", "cd"}},
      {.op = Op::kPlain, .text = "日\xe6\x97本", .tokens = {"日", "本"}},
      {.op = Op::kPlain, .text = "日\x80\x80本語", .tokens = {"日", "本語"}},
      {.op = Op::kPlain, .text = "\xc0\xafx \xed\xa0\x80日本", .tokens = {"x", "日本"}},
      {.op = Op::kPlain, .text = "abc\xe6\x97", .tokens = {"abc"}},
      {.op = Op::kPlain, .text = "日本\xf0\x9f", .tokens = {"日本"}},
      {.op = Op::kPlain, .text = "\xf4\x90\x80\x80\xc3", .tokens = {}},
      {.op = Op::kPlain, .text = std::string_view("a\0b9", 4), .tokens = {"b9"}},

      // ---- tokenize_query_terms
      {.op = Op::kQuery, .text = "Why did Redis fail after Bob's deploy on Monday?", .tokens = {"redis", "bob"}},
      {.op = Op::kQuery, .text = "Fixed it. Postgres was down", .tokens = {}},
      {.op = Op::kQuery, .text = "", .tokens = {}},
      {.op = Op::kQuery, .text = " .,;!? -- ", .tokens = {}},
      {.op = Op::kQuery, .text = "Use Redis", .tokens = {"redis"}},
      {.op = Op::kQuery, .text = "Redis", .tokens = {}},
      {.op = Op::kQuery, .text = "   Redis", .tokens = {}},
      {.op = Op::kQuery, .text = "we said: Kafka", .tokens = {"kafka"}},
      {.op = Op::kQuery, .text = "we said X's", .tokens = {}},
      {.op = Op::kQuery, .text = "AWS's outage hit JSON", .tokens = {"json"}},
      {.op = Op::kQuery, .text = "ask BOB'S", .tokens = {"bob's"}},
      {.op = Op::kQuery, .text = "ask Bob\u2019s", .tokens = {"bob"}},
      {.op = Op::kQuery, .text = "he said \"Kafka", .tokens = {}},
      {.op = Op::kQuery, .text = "he said \u201C Kafka\u201D Redis", .tokens = {}},
      {.op = Op::kQuery, .text = "Done!\t\n Redis? Kafka", .tokens = {}},
      {.op = Op::kQuery, .text = "Done.\u3000\u2028Redis", .tokens = {}},
      {.op = Op::kQuery, .text = "(Kafka) -Redis v2 Nginx", .tokens = {"kafka", "redis", "nginx"}},
      {.op = Op::kQuery, .text = "ask Bob, then Bob", .tokens = {"bob", "bob"}},
      {.op = Op::kQuery, .text = "ask O'Brien", .tokens = {"o'brien"}},
      {.op = Op::kQuery, .text = "said 'Kafka'", .tokens = {"kafka'"}},
      {.op = Op::kQuery, .text = "ask I or May or Thanks or Bob2go", .tokens = {"bob2go"}},
      {.op = Op::kQuery, .text = "ask 3Kafka", .tokens = {"kafka"}},
      {.op = Op::kQuery, .text = "café Redis", .tokens = {"redis"}},
      {.op = Op::kQuery, .text = "x\xff Redis \xe6\x97", .tokens = {"redis"}},
      {.op = Op::kQuery, .text = "\xe6\x97Redis", .tokens = {"redis"}},

      // ---- token sets and Jaccard (camelCase never split)
      {.op = Op::kJaccard, .text = "", .other = "", .value = 1.0},
      {.op = Op::kJaccard, .text = "...", .other = "!! the", .value = 1.0},
      {.op = Op::kJaccard, .text = "", .other = "cache", .value = 0.0},
      {.op = Op::kJaccard, .text = "cache", .other = " - ", .value = 0.0},
      {.op = Op::kJaccard, .text = "redis cache miss", .other = "Redis cache hit", .value = 0.5},
      {.op = Op::kJaccard, .text = "cache cache redis", .other = "redis cache", .value = 1.0},
      {.op = Op::kJaccard, .text = "parseJsonFile", .other = "parse json file", .value = 0.0},
      {.op = Op::kJaccard, .text = "日本語", .other = "日本", .value = 0.5},
      {.op = Op::kUnion, .text = "b c d f", .other = "c d e", .value = 5},
      {.op = Op::kUnion, .text = "x x", .other = "", .value = 1},
      {.op = Op::kUnion, .text = "", .other = "", .value = 0},
  };

  // Iterates by index so the index can appear in the failure trace.
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    // Labels every failure in this iteration with the case index and both texts.
    SCOPED_TRACE(testing::Message() << "case " << n << ": \"" << c.text << "\" / \"" << c.other << "\"");
    // Both texts are copied even when the operation ignores `other`; an empty one becomes an empty
    // view.
    const ExactBuffer text(c.text), other(c.other);
    switch (c.op) {
      case Op::kPlain:
        EXPECT_EQ(tokenize(text.view(), false), c.tokens);
        break;
      case Op::kCamel:
        EXPECT_EQ(tokenize(text.view(), true), c.tokens);
        break;
      case Op::kQuery:
        EXPECT_EQ(tokenize_query_terms(text.view()), c.tokens);
        break;
      case Op::kJaccard:
        // Jaccard is symmetric, so swapping the texts must give the same value; EXPECT_FLOAT_EQ
        // allows a difference of a few ULPs.
        EXPECT_FLOAT_EQ(jaccard_similarity(text.view(), other.view()), static_cast<float>(c.value));
        EXPECT_FLOAT_EQ(jaccard_similarity(other.view(), text.view()), static_cast<float>(c.value));
        break;
      case Op::kUnion: {
        // The token vectors must stay alive while the sets are used, because a TokenSet only
        // borrows views into them.
        const auto ta = tokenize(text.view(), false), tb = tokenize(other.view(), false);
        const TokenSet a = token_set(ta), b = token_set(tb);
        // The function walks whichever set is smaller, so both orders are checked to cover both
        // branches; for "b c d f" and "c d e" the count is 4 + 1 = 5.
        EXPECT_EQ(token_set_union_count(a, b), static_cast<std::size_t>(c.value));
        EXPECT_EQ(token_set_union_count(b, a), static_cast<std::size_t>(c.value));
        break;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
