/*
 * Table-driven test of parse_distill_reply: each Case pairs a reply with the exact DistilledItem
 * list expected. The helpers build expected items already stamped with the session date. The cases
 * cover reply shapes, repeated or mistyped members, kinds and relations, supersedes and dates,
 * trimming and repeats, and hostile inputs. Whole vectors are compared, so order and every field
 * matter, and a failure prints both sides through describe.
 */
#include "core/distill/distill_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::distill {
namespace {

using store::DistilledItem;
using store::RelationCode;
using store::MemoryKind;

// A valid date, so any item without a valid date of its own expects this one.
constexpr const char* kSession = "2025-03-01";

// Leaves kind and relation at DistilledItem's defaults, which these cases rely on matching what
// the parser gives an item with no kind and no relation.
DistilledItem fact(std::string text, std::optional<std::string> date = kSession) {
  return DistilledItem{.text = std::move(text), .date = std::move(date)};
}
DistilledItem of_kind(MemoryKind kind, std::string text) {
  return DistilledItem{.text = std::move(text), .date = kSession, .kind = kind};
}
// The kind is always kCausal, as the parser gives any recognised relation; kNone with kCausal
// stands for an item whose own kind is "causal".
DistilledItem causal(RelationCode rel, std::string text, std::optional<std::string> decision = {}) {
  return DistilledItem{.text = std::move(text),
                       .date = kSession,
                       .decision = std::move(decision),
                       .kind = MemoryKind::kCausal,
                       .relation = rel};
}
DistilledItem superseding(std::string text, std::string supersedes) {
  return DistilledItem{.text = std::move(text), .date = kSession, .supersedes = std::move(supersedes)};
}

// Builds deep nesting inputs, e.g. repeat("[", 3) is "[[[".
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  const char* name;
  std::string reply;
  std::vector<DistilledItem> want;
  // Defaults to kSession, so only the date-fallback cases name another session date.
  std::string session_date = kSession;
};

// Enums print as integers, and optionals print quoted or as none, so an absent value and an empty
// one look different.
std::string show(const DistilledItem& i) {
  // Quotes a present value and prints none for an absent one.
  auto opt = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("none"); };
  return "{text=\"" + i.text + "\" date=" + opt(i.date) + " supersedes=" + opt(i.supersedes) +
         " decision=" + opt(i.decision) + " kind=" + std::to_string(static_cast<int>(i.kind)) +
         " relation=" + std::to_string(static_cast<int>(i.relation)) + "}";
}

// Lists one item per line so a failing case shows every field of both sides.
std::string describe(const std::vector<DistilledItem>& items) {
  std::string out = "[";
  for (const auto& i : items) out += "\n  " + show(i);
  return out + "\n]";
}

// a carries its own valid date and a null supersedes, so want_a keeps 2025-02-01 and no
// supersedes; b has no date and takes the session date.
TEST(ParseDistillReply, Cases) {
  const std::string a = R"({"kind": "fact", "text": "Alpha", "date": "2025-02-01", "supersedes": null})";
  const std::string b = R"({"kind": "event", "text": "Beta"})";
  const DistilledItem want_a{.text = "Alpha", .date = "2025-02-01"};
  const DistilledItem want_b = of_kind(MemoryKind::kEvent, "Beta");

  // Cases the parser handles indirectly include these. "JSON" in capitals is not stripped, so the
  // whole-document read fails and scan_objects recovers the object. An array under an unknown key
  // is read as one textless item and dropped. A nested object is not scanned on its own. A
  // repeated key keeps its last value in a whole document but makes a scanned object unreadable. A
  // reply of kMaxReplyBytes spaces plus an array exceeds the limit and yields nothing. Member
  // nesting of 100 levels reads but 200 does not.
  const std::vector<Case> cases = {
      // ---- shapes of the reply ----
      {"fenced array", "```json\n[" + a + ",\n" + b + "]\n```", {want_a, want_b}},
      {"fence without language", "```\n[" + a + "]\n```", {want_a}},
      {"upper-case JSON fence keeps the word; objects still found", "```JSON\n[" + a + "]\n```", {want_a}},
      {"lone closing fence", "[" + a + "]\n```", {want_a}},
      {"items wrapper", R"({"items": [)" + a + "]}", {want_a}},
      {"memories wrapper", R"({"memories": [)" + b + "]}", {want_b}},
      {"memory wrapper", R"({"memory": [)" + a + "," + b + "]}", {want_a, want_b}},
      {"items not an array, memories is", R"({"items": "none", "memories": [)" + b + "]}", {want_b}},
      {"single object", b, {want_b}},
      {"array under an unknown key reads as one textless item", R"({"results": [)" + a + "]}", {}},
      {"truncated inside the third object", "[" + a + ", " + b + R"(, {"kind": "fact", "text": "Gam)", {want_a, want_b}},
      {"prose around the array", "Here is what I found:\n[" + a + "]\nHope this helps!", {want_a}},
      {"closing brace inside a string", R"(Sure: {"text": "uses } and { in text"} and {"text": "next"})",
       {fact("uses } and { in text"), fact("next")}},
      {"escaped quote inside a string", R"(x {"text": "say \"hi\" }"} y)", {fact("say \"hi\" }")}},
      {"nested objects are not visited on their own", R"(note {"wrapper": {"text": "inner"}} end)", {}},
      {"stray closing braces are ignored", R"(}} {"text": "ok"} })", {fact("ok")}},
      {"empty array", "[]", {}},
      {"empty reply", "   ", {}},
      {"prose without braces", "Nothing worth remembering here.", {}},

      // ---- members named twice, wrong types ----
      {"repeated key in a bare array: last value wins", R"([{"text": "first", "text": "second"}])",
       {fact("second")}},
      {"repeated key in a wrapper keeps the last array", R"({"items": [{"text": "a"}], "items": [{"text": "b"}]})",
       {fact("b")}},
      {"repeated key inside prose is unreadable", R"(see {"text": "first", "text": "second"} and {"text": "ok"})",
       {fact("ok")}},
      {"text and content together are unreadable", R"([{"text": "a", "content": "b"}, {"text": "c"}])",
       {fact("c")}},
      {"kind and type together are unreadable", R"([{"kind": "event", "type": "event", "text": "a"}, {"text": "c"}])",
       {fact("c")}},
      {"content and description alone serve as text", R"([{"content": "via content"}, {"description": "via desc"}])",
       {fact("via content"), fact("via desc")}},
      {"text of the wrong type", R"([{"text": 5}, {"text": "ok"}])", {fact("ok")}},
      {"null text", R"([{"text": null}, {"text": "ok"}])", {fact("ok")}},
      {"null kind", R"([{"kind": null, "text": "a"}, {"text": "ok"}])", {fact("ok")}},
      {"decision of the wrong type", R"([{"text": "a", "decision": 7}, {"text": "ok"}])", {fact("ok")}},
      {"causal_relation of the wrong type", R"([{"text": "a", "causal_relation": ["caused"]}, {"text": "ok"}])",
       {fact("ok")}},
      {"null relation and decision are absent", R"([{"text": "a", "causal_relation": null, "decision": null}])",
       {fact("a")}},
      {"a non-object element fails the array; objects still found", R"(["loose", {"text": "a"}])", {fact("a")}},
      {"unknown members are ignored, whatever they hold", R"([{"text": "a", "extra": {"x": [1, {"y": null}]}, "n": 3}])",
       {fact("a")}},

      // ---- kinds and relations ----
      {"type names the kind", R"([{"type": "event", "text": "a"}])", {of_kind(MemoryKind::kEvent, "a")}},
      {"kind is trimmed and lower-cased", R"([{"kind": "Preference ", "text": "a"}])",
       {of_kind(MemoryKind::kPreference, "a")}},
      {"lesson", R"([{"kind": "LESSON", "text": "a"}])", {of_kind(MemoryKind::kLesson, "a")}},
      {"unknown kind is a fact", R"([{"kind": "facts", "text": "a"}, {"kind": "opinion", "text": "b"}])",
       {fact("a"), fact("b")}},
      {"missing kind is a fact", R"([{"text": "a"}])", {fact("a")}},
      {"a relation makes the item causal", R"([{"kind": "fact", "causal_relation": "Caused", "text": "a"}])",
       {causal(RelationCode::kCaused, "a")}},
      {"causal kind without a relation", R"([{"kind": "causal", "text": "a", "decision": "did x"}])",
       {causal(RelationCode::kNone, "a", "did x")}},
      {"unrecognised relation leaves the kind alone", R"([{"kind": "lesson", "causal_relation": "causes", "text": "a"}])",
       {of_kind(MemoryKind::kLesson, "a")}},
      {"relation names and synonyms",
       R"([{"causal_relation": " ENABLED", "text": "e"}, {"causal_relation": "prevented", "text": "p"},
           {"causal_relation": "associated", "text": "s"}, {"causal_relation": "correlated", "text": "c"},
           {"causal_relation": "co-occurrence", "text": "h"}, {"causal_relation": "co_occurrence", "text": "u"}])",
       {causal(RelationCode::kEnabled, "e"), causal(RelationCode::kPrevented, "p"),
        causal(RelationCode::kCoOccurrence, "s"), causal(RelationCode::kCoOccurrence, "c"),
        causal(RelationCode::kCoOccurrence, "h"), causal(RelationCode::kCoOccurrence, "u")}},
      {"decision kept as written; empty decision absent",
       R"([{"kind": "causal", "text": "a", "decision": "  ran tests "}, {"kind": "causal", "text": "b", "decision": ""}])",
       {causal(RelationCode::kNone, "a", "  ran tests "), causal(RelationCode::kNone, "b")}},

      // ---- supersedes and dates ----
      {"supersedes null, empty, blank or \"null\" is absent",
       R"([{"text": "a", "supersedes": null}, {"text": "b", "supersedes": ""}, {"text": "c", "supersedes": "  "},
           {"text": "d", "supersedes": "null"}, {"text": "e", "supersedes": 5}])",
       {fact("a"), fact("b"), fact("c"), fact("d"), fact("e")}},
      {"supersedes trimmed; NULL in capitals stays",
       R"([{"text": "a", "supersedes": "  likes coffee "}, {"text": "b", "supersedes": "NULL"}])",
       {superseding("a", "likes coffee"), superseding("b", "NULL")}},
      {"valid date kept as written, trimmed", R"([{"text": "a", "date": " 2024-02-29 "}])", {fact("a", "2024-02-29")}},
      {"one-digit month and day are valid", R"([{"text": "a", "date": "2025-1-5"}])", {fact("a", "2025-1-5")}},
      {"signed or five-digit years are not", R"([{"text": "a", "date": "+2025-01-01"}, {"text": "b", "date": "12025-01-01"}])",
       {fact("a"), fact("b")}},
      {"invalid dates fall back to the session date",
       R"([{"text": "a", "date": "yesterday"}, {"text": "b", "date": "2023-02-29"}, {"text": "c", "date": 20250101},
           {"text": "d", "date": "2025-03-01T10:00"}, {"text": "e", "date": null}])",
       {fact("a"), fact("b"), fact("c"), fact("d"), fact("e")}},
      {"no valid session date: no date", R"([{"text": "a", "date": "yesterday"}])", {fact("a", std::nullopt)},
       "someday"},
      {"session date is trimmed", R"([{"text": "a"}])", {fact("a", "2024-12-31")}, " 2024-12-31\n"},

      // ---- texts and repeats ----
      {"text trimmed; blank text dropped", R"([{"text": "  spaced out \n"}, {"text": "   "}, {"text": ""}, {}])",
       {fact("spaced out")}},
      {"repeats differing in case or spaces: first stays",
       R"([{"kind": "lesson", "text": "Run the tests"}, {"kind": "event", "text": " RUN THE TESTS "},
           {"text": "École"}, {"text": "ÉCOLE"}])",
       {of_kind(MemoryKind::kLesson, "Run the tests"), fact("École")}},

      // ---- hostile replies ----
      {"100,000 opening brackets", std::string(100'000, '['), {}},
      {"deep but closed array", repeat("[", 100'000) + repeat("]", 100'000), {}},
      {"deep closed object in prose", "x " + repeat(R"({"a":)", 50'000) + "1" + std::string(50'000, '}'), {}},
      {"deep unknown member makes its item unreadable",
       R"([{"text": "a", "x": )" + repeat("[", 200) + repeat("]", 200) + R"(}, {"text": "b"}])", {fact("b")}},
      {"moderate nesting is fine", R"([{"text": "a", "x": )" + repeat("[", 100) + repeat("]", 100) + "}]",
       {fact("a")}},
      {"enormous reply", std::string(kMaxReplyBytes, ' ') + "[" + a + "]", {}},
      {"invalid UTF-8 inside a string", "[{\"text\": \"bad \xff byte\"}, {\"text\": \"ok\"}]", {fact("ok")}},
  };

  // Every case is parsed afresh, and EXPECT_EQ rather than ASSERT lets every case run and report.
  for (const Case& c : cases) {
    auto got = parse_distill_reply(c.reply, c.session_date);
    EXPECT_EQ(got, c.want) << c.name << "\n got: " << describe(got) << "\nwant: " << describe(c.want);
  }
}

}  // namespace
}  // namespace quorvane::distill
