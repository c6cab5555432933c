/*
 * Puts four fixed questions to the chat model and reads the answers strictly. Each judge builds a
 * user message from its inputs, cutting long texts by characters. It sends that message with its
 * system prompt, token cap and temperature through chat_completion, then hands the reply to a
 * read_* function. The readers share read_record, which parses the reply as exactly one JSON value
 * and matches it against a member table, either by name in an object or by position in an array.
 * Any parse or shape error is wrapped together with the raw reply.
 */
#include "core/llm/judges.h"

#include <fmt/format.h>

#include <array>
#include <span>
#include <vector>

#include "core/llm/chat.h"
#include "core/llm/judge_prompts.h"
#include "core/util/json_parse.h"
#include "core/util/text.h"

namespace quorvane::llm {
namespace {

using nlohmann::json;

// Cuts count characters, not bytes: first_chars turns 600 two-byte "é" into 500 of them (1000
// bytes), as the tests show.
constexpr std::size_t kOutcomeChars = 500;
constexpr std::size_t kSupersessionChars = 300;
// Token caps are 100 for the polarity and lesson answers, 120 for the supersession answer with its
// reasoning, and 400 for narration's free text.
constexpr std::uint32_t kJudgeMaxTokens = 100;
constexpr std::uint32_t kSupersessionMaxTokens = 120;
constexpr std::uint32_t kNarrationMaxTokens = 400;

enum class Kind { kString, kBool, kNumber };

// One expected member of a reply: its name in the object form, its JSON kind, and whether leaving
// it out is an error. In the array form, its position in the table is its position in the array.
struct Member {
  std::string_view name;
  Kind kind;
  bool required;
};

std::string_view expected_text(Kind k) {
  switch (k) {
    case Kind::kString: return "a string";
    case Kind::kBool: return "a boolean";
    case Kind::kNumber: return "a number";
  }
  return "";
}

// Null matches no kind, so an explicit null is rejected even for an optional member. kNumber
// accepts integers and floats alike, so {"confidence": 1} is accepted.
bool has_kind(const json& v, Kind k) {
  switch (k) {
    case Kind::kString: return v.is_string();
    case Kind::kBool: return v.is_boolean();
    case Kind::kNumber: return v.is_number();
  }
  return false;
}

// Reads a record given either as an object or as an array of its values in
// member order. Returns one value per member; null stands for an absent
// optional member (null itself is never accepted as a value).
Result<std::vector<json>> read_record(std::string_view reply, std::span<const Member> members) {
  // The parse must consume the whole reply, so trailing prose or a second JSON value fails here,
  // before any member is looked at.
  QV_ASSIGN(json doc, parse_json_exact(reply));
  // Slots start as null, which is what an absent optional member leaves behind.
  std::vector<json> out(members.size());
  auto check = [](const json& v, const Member& m) -> Status {
    if (has_kind(v, m.kind)) return ok_status();
    return Error(fmt::format("invalid type: {}, expected {} for `{}`", json_kind_name(v), expected_text(m.kind), m.name));
  };
  // The count of mandatory members is also the shortest array accepted.
  std::size_t required = 0;
  for (const auto& m : members) required += m.required ? 1 : 0;

  if (doc.is_object()) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Only the table's names are looked up, so extra members such as "why" are ignored.
      auto it = doc.find(std::string(members[i].name));
      if (it == doc.end()) {
        if (members[i].required) return Error(fmt::format("missing field `{}`", members[i].name));
        continue;
      }
      QV_TRY(check(*it, members[i]));
      out[i] = std::move(*it);
    }
    return out;
  }
  if (doc.is_array()) {
    std::size_t n = doc.size();
    // Example: supersession has 1 required member out of 2, so [true] gives {true, null} and an
    // empty reasoning, while [true, "r", 1] fails with "invalid length 3, expected 1 to 2 values".
    // Slots past n stay null, which relies on each table listing its required member first.
    if (n < required || n > members.size()) {
      return Error(fmt::format("invalid length {}, expected {} to {} values", n, required, members.size()));
    }
    for (std::size_t i = 0; i < n; ++i) {
      QV_TRY(check(doc[i], members[i]));
      out[i] = std::move(doc[i]);
    }
    return out;
  }
  // A bare string such as "positive" ends up here.
  return Error(fmt::format("invalid type: {}, expected an object or an array", json_kind_name(doc)));
}

// Puts the cause's message after the context and appends the raw reply after "\nRaw: ", so the
// caller sees exactly what the model sent.
Error parse_failure(std::string_view what, const Error& e, std::string_view reply) {
  return Error(fmt::format("{}: {}\nRaw: {}", what, e.what(), reply));
}

constexpr std::array<Member, 1> kPolarityMembers = {{{"polarity", Kind::kString, true}}};
constexpr std::array<Member, 2> kSupersessionMembers = {
    {{"supersedes", Kind::kBool, true}, {"reasoning", Kind::kString, false}}};
constexpr std::array<Member, 2> kJudgmentMembers = {
    {{"confidence", Kind::kNumber, true}, {"reasoning", Kind::kString, false}}};

// Turns the null of an absent reasoning into an empty string.
std::string string_or_empty(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

Result<std::string> read_polarity(std::string_view reply) {
  auto rec = read_record(reply, kPolarityMembers);
  if (!rec.ok()) return parse_failure("Failed to parse LLM polarity", rec.error(), reply);
  // Reading it as a string is safe: read_record has already checked that the required slot holds a
  // string.
  std::string polarity = (*rec)[0].get<std::string>();
  // Exact, case-sensitive match without trimming: "Positive" or " mixed" fail as an unknown
  // polarity rather than as a parse failure.
  for (std::string_view known : {"positive", "negative", "mixed", "neutral"}) {
    if (polarity == known) return polarity;
  }
  return Error(fmt::format("LLM returned unknown polarity: {}", polarity));
}

Result<SupersessionVerdict> read_supersession_verdict(std::string_view reply) {
  auto rec = read_record(reply, kSupersessionMembers);
  if (!rec.ok()) return parse_failure("Failed to parse supersession verdict", rec.error(), reply);
  return SupersessionVerdict{(*rec)[0].get<bool>(), string_or_empty((*rec)[1])};
}

Result<CausalJudgment> read_causal_judgment(std::string_view reply) {
  auto rec = read_record(reply, kJudgmentMembers);
  if (!rec.ok()) return parse_failure("Failed to parse LLM judgment", rec.error(), reply);
  // get<double> reads an integer confidence as a double. Values outside 0..1 are kept as given.
  return CausalJudgment{(*rec)[0].get<double>(), string_or_empty((*rec)[1])};
}

Result<std::string> judge_polarity(const LlmConfig& config, std::string_view decision,
                                   std::string_view outcome) {
  // Only the outcome is cut; the decision goes in whole.
  std::string user = fmt::format("Decision: {}\nOutcome: {}\n\nJudge the outcome polarity.", decision,
                                 first_chars(outcome, kOutcomeChars));
  // The judging calls use temperature 0. Any chat_completion error is returned unchanged.
  QV_ASSIGN(std::string reply, chat_completion(config, kPolarityPrompt, user, kJudgeMaxTokens, 0.0f));
  return read_polarity(reply);
}

Result<SupersessionVerdict> judge_supersession(const LlmConfig& config, std::string_view old_decision,
                                               std::string_view old_outcome,
                                               std::string_view new_decision,
                                               std::string_view new_outcome) {
  // All four texts are cut to 300 characters each.
  std::string user = fmt::format(
      "OLD lesson:\n  decision: {}\n  outcome: {}\n\nNEW evidence:\n  decision: {}\n  outcome: {}\n\n"
      "Does the new evidence supersede the old lesson?",
      first_chars(old_decision, kSupersessionChars), first_chars(old_outcome, kSupersessionChars),
      first_chars(new_decision, kSupersessionChars), first_chars(new_outcome, kSupersessionChars));
  QV_ASSIGN(std::string reply,
            chat_completion(config, kSupersessionPrompt, user, kSupersessionMaxTokens, 0.0f));
  return read_supersession_verdict(reply);
}

Result<CausalJudgment> judge_lesson(const LlmConfig& config, std::string_view decision,
                                    std::string_view outcome) {
  std::string user = fmt::format("Decision: {}\nOutcome: {}\n\nJudge the causal confidence.", decision,
                                 first_chars(outcome, kOutcomeChars));
  QV_ASSIGN(std::string reply, chat_completion(config, kLessonPrompt, user, kJudgeMaxTokens, 0.0f));
  return read_causal_judgment(reply);
}

Result<std::string> narrate_lesson(const LlmConfig& config, std::string_view topic, std::string_view edges,
                                   float temperature) {
  // Neither topic nor edges are cut. The reply is returned as chat_completion gives it, with no
  // JSON reading, and the caller chooses the temperature.
  std::string user = fmt::format("Topic: {}\n\nCausal edges:\n{}", topic, edges);
  return chat_completion(config, kNarrationPrompt, user, kNarrationMaxTokens, temperature);
}

}  // namespace quorvane::llm
