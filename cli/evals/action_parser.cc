/*
 * Turns a model's reply into one agent action. The reply is trimmed and unfenced, and a small
 * scanner cuts out the first balanced brace-delimited span. That span is parsed as JSON with later
 * duplicate members winning, and its "action" string selects which variant to build from the
 * required string members. Every rejection becomes an Error whose text is part of the parser's
 * contract.
 */
#include "cli/evals/action_parser.h"

#include <optional>

#include "core/util/json_parse.h"
#include "core/util/text.h"

namespace quorvane::cli::evals {
namespace {

constexpr std::string_view kFence = "```";

// The text from the first "{" to its matching "}", or nothing when there is
// no "{" or the text ends first. A backslash escapes the character after it,
// so an escaped quotation mark neither opens nor closes a string.
std::optional<std::string_view> first_object(std::string_view text) {
  const std::size_t start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash escapes the next character even outside strings; this scan only has to locate
    // the span, and the JSON parser judges validity afterwards.
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      in_string = !in_string;
    } else if (!in_string && c == '{') {
      ++depth;
    } else if (!in_string && c == '}') {
      // Scanning starts on the first "{", so depth is at least one whenever a "}" outside a string
      // arrives. The span ends when depth returns to zero: in `{"a":{}} x` the second "}" closes
      // it.
      if (--depth == 0) return text.substr(start, i - start + 1);
    }
  }
  // Unbalanced text such as `{"action":"finish"` ends here, so it is reported as "no JSON object
  // found" rather than as a parse error.
  return std::nullopt;
}

// The string member `name`, or nothing when it is absent or not a string.
std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<AgentAction> parse_agent_action(std::string_view reply) {
  std::string_view text = trim(reply);
  if (text.starts_with("```json")) {
    // 7 is the length of "```json"; this branch is tried first because the plain fence check would
    // also match and leave "json" in the text.
    text.remove_prefix(7);
  } else if (text.starts_with(kFence)) {
    text.remove_prefix(kFence.size());
  }
  // A closing fence is removed whether or not an opening one was, so a reply ending in "```" after
  // a bare object still parses.
  if (text.size() > 2 && text.ends_with(kFence)) text.remove_suffix(kFence.size());
  text = trim(text);

  const std::optional<std::string_view> object_text = first_object(text);
  if (!object_text) return Error("no JSON object found");
  // kKeepLast lets a repeated "action" member take its last value, so
  // `{"action":"finish","action":"search_memory","query":"q"}` yields SearchMemory.
  auto parsed = parse_json_exact(*object_text, {.duplicates = JsonDuplicates::kKeepLast});
  if (!parsed.ok()) return Error("invalid JSON: " + parsed.error().what());
  const nlohmann::json& object = *parsed;

  const std::optional<std::string> action = string_member(object, "action");
  // A non-string "action", such as 3, is reported as missing, the same as an absent one.
  if (!action) return Error(R"(missing "action" field)");
  if (*action == "run_command") {
    auto cmd = string_member(object, "cmd");
    if (!cmd) return Error(R"(run_command missing "cmd")");
    return AgentAction(RunCommand{std::move(*cmd)});
  }
  // Both spellings map to Finish, which reads no other members.
  if (*action == "finish" || *action == "finish_task") return AgentAction(Finish{});
  if (*action == "search_memory") {
    auto query = string_member(object, "query");
    if (!query) return Error(R"(search_memory missing "query")");
    return AgentAction(SearchMemory{std::move(*query)});
  }
  if (*action == "record_memory") {
    auto decision = string_member(object, "decision");
    auto outcome = string_member(object, "outcome");
    if (!decision || !outcome) return Error(R"(record_memory missing "decision"/"outcome")");
    return AgentAction(RecordMemory{std::move(*decision), std::move(*outcome)});
  }
  if (*action == "intervention_query") {
    auto query = string_member(object, "query");
    if (!query) return Error(R"(intervention_query missing "query")");
    return AgentAction(InterventionQuery{std::move(*query)});
  }
  // Action names are matched exactly and case-sensitively, so "Finish" lands here.
  return Error("unknown action: " + *action);
}

}  // namespace quorvane::cli::evals
