/*
 * Tests read_extracted_decisions and clean_reasoning_reply on model replies. Replies in fences or
 * surrounded by white space must read, and any deviation from an array of objects with exactly one
 * string "decision" and "reasoning" each must yield no items. Hostile replies check nesting limits
 * and size: deep or unterminated nesting yields nothing and never crashes, while large but
 * well-formed replies are read whole.
 */
#include "core/extraction/reasoning_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::extraction {
namespace {

using Items = std::vector<ExtractedDecision>;

// The one-item reply that the fence and white space variants wrap.
const std::string kOne = R"([{"decision":"use X","reasoning":"faster"}])";
const Items kOneItem = {{"use X", "faster"}};

TEST(ReasoningReply, CodeFencesAndWhitespace) {
  // Repeated "```json" openers, a doubled closing fence and white space of several kinds around
  // the fences must all clean down to the same array.
  const std::string cases[] = {
      kOne,
      "```json\n" + kOne + "\n```",
      "```json```json\n" + kOne + "```",
      "```\n" + kOne + "\n```",
      "```json\n" + kOne + "\n``````",
      "  \n```json\n" + kOne + "\n```  ",
      "\t" + kOne + "\n",
      "\u3000" + kOne + "\u00a0",  // Unicode white space is trimmed
  };
  for (const std::string& reply : cases) EXPECT_EQ(read_extracted_decisions(reply), kOneItem) << reply;
  EXPECT_EQ(clean_reasoning_reply("```json\n[]\n```"), "[]");
}

TEST(ReasoningReply, ReadsEveryItemInOrderAndIgnoresOtherMembers) {
  // Ignored members may hold any value, even a nested "decision" of the wrong type, since only
  // keys directly in the item are read. Empty strings and an empty key are fine, and repeated
  // ignored keys are allowed. Escapes are decoded, and a surrogate pair escape becomes one
  // four-byte UTF-8 sequence.
  const std::string reply = R"([
    {"decision": "a", "reasoning": "ra", "confidence": 0.9},
    {"reasoning": "rb", "extra": {"deep": [1, {"x": null}], "decision": 5}, "decision": "b"},
    {"decision": "", "reasoning": "", "": "", "n": [], "m": {}},
    {"decision": "é \u00e9 \ud83d\ude00", "reasoning": "quote \" and\nline", "dup": 1, "dup": 2}
  ])";
  EXPECT_EQ(read_extracted_decisions(reply), (Items{{"a", "ra"},
                                                   {"b", "rb"},
                                                   {"", ""},
                                                   {"é é \xF0\x9F\x98\x80", "quote \" and\nline"}}));
  EXPECT_EQ(read_extracted_decisions("[]"), Items{});
}

TEST(ReasoningReply, AnythingButTheExactShapeGivesNoItems) {
  // Each case breaks the shape once: text around the array, a missing, null, non-string or
  // repeated member, a non-object item, a trailing comma, an unclosed array, rejected leading
  // bytes, invalid UTF-8, or a fence label other than json.
  const std::string bad[] = {
      "",
      "no decisions here",
      R"({"decision":"a","reasoning":"b"})",  // a lone object
      "Here you go: " + kOne,
      kOne + " hope this helps",
      kOne + kOne,
      R"([{"decision":"a"}])",
      R"([{"reasoning":"b"}])",
      R"([{"decision":"a","reasoning":null}])",
      R"([{"decision":1,"reasoning":"b"}])",
      R"([{"decision":["a"],"reasoning":"b"}])",
      R"([{"decision":{"t":"a"},"reasoning":"b"}])",
      R"([{"decision":"a","reasoning":"b","decision":"c"}])",
      R"([{"decision":"a","reasoning":"b"}, 3])",
      R"([{"decision":"a","reasoning":"b"}, ["a","b"]])",
      R"([["a","b"]])",
      R"([{"decision":"a","reasoning":"b"},])",
      R"([{"decision":"a","reasoning":"b"})",
      "[" + std::string("\"a\"") + "]",
      "\xEF\xBB\xBF" + kOne,
      "[{\"decision\":\"\xff\",\"reasoning\":\"b\"}]",  // not UTF-8
      "```yaml\n" + kOne + "\n```",  // another label stays in the text
  };
  for (const std::string& reply : bad) EXPECT_EQ(read_extracted_decisions(reply), Items{}) << reply;
  // An opener without a closing fence still reads.
  EXPECT_EQ(read_extracted_decisions("```json\n" + kOne), kOneItem);
}

// Replies are outside input: nesting beyond any sensible depth, inside the
// list or inside a member that would be ignored, and very large replies must
// give no items (or all of them), never a crash.
TEST(ReasoningReply, HostileReplies) {
  const std::string deep_list = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  EXPECT_EQ(read_extracted_decisions(deep_list), Items{});
  const std::string open_only = std::string(1'000'000, '[');
  EXPECT_EQ(read_extracted_decisions(open_only), Items{});

  // The list adds one level and the item another, so an extra member nested 126 arrays deep
  // reaches 128 levels and is the deepest accepted; 127 is rejected.
  auto with_extra = [](std::size_t depth) {
    return R"([{"decision":"a","reasoning":"b","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}]";
  };
  EXPECT_EQ(read_extracted_decisions(with_extra(126)), (Items{{"a", "b"}}));  // 128 levels in all
  EXPECT_EQ(read_extracted_decisions(with_extra(127)), Items{});
  EXPECT_EQ(read_extracted_decisions(with_extra(500'000)), Items{});

  // 100000 items joined by commas; the final comma is overwritten with ']' to close the list.
  std::string many = "[";
  for (int i = 0; i < 100'000; ++i) many += R"({"decision":"d","reasoning":"r"},)";
  many.back() = ']';
  EXPECT_EQ(read_extracted_decisions(many).size(), 100'000u);

  // An 8 MiB (8 << 20 bytes) member value is read whole, not cut.
  const std::string big = R"([{"decision":")" + std::string(8 << 20, 'd') + R"(","reasoning":"r"}])";
  const Items items = read_extracted_decisions(big);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].decision.size(), std::size_t{8} << 20);
}

}  // namespace
}  // namespace quorvane::extraction
