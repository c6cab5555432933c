/*
 * Maps agent names to AgentKind and back, and hands out one shared parser per kind. It also
 * renders a ParsedSession as indented JSON in a fixed field order with results sorted by call id.
 * Lookups by kind index the name table and the parser table by the enumerator's value, so both
 * tables must list the kinds in AgentKind's order.
 */
#include "core/session/parsed_session.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/session/claude_parser.h"
#include "core/session/codex_parser.h"
#include "core/session/grok_parser.h"
#include "core/session/kimi_parser.h"

namespace quorvane::session {
namespace {

struct KindNames {
  AgentKind kind;
  std::array<std::string_view, 3> names;
};

// The third slot of a row may be empty; parse_agent_kind skips empty names so that an empty entry
// never matches.
constexpr std::array<KindNames, 4> kKindNames = {{
    {AgentKind::kGrok, {"grok", "grok-build", ""}},
    {AgentKind::kClaude, {"claude", "claude-code", "claude_code"}},
    {AgentKind::kKimi, {"kimi", "openclaw", "kimi-claw"}},
    {AgentKind::kCodex, {"codex", "codex-cli", "openai-codex"}},
}};

}  // namespace

std::optional<AgentKind> parse_agent_kind(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string lower(name);
  for (char& c : lower) {
    // Only ASCII letters are folded, e.g. "Claude-Code" becomes "claude-code" and matches kClaude;
    // other bytes must match exactly.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& entry : kKindNames) {
    for (std::string_view accepted : entry.names) {
      if (!accepted.empty() && lower == accepted) return entry.kind;
    }
  }
  return std::nullopt;
}

std::string_view agent_kind_name(AgentKind kind) {
  // The first name in the row is the canonical one, e.g. kKimi gives "kimi".
  return kKindNames[static_cast<std::size_t>(kind)].names[0];
}

const SessionParser& session_parser(AgentKind kind) {
  static const GrokParser grok;
  static const ClaudeParser claude;
  static const KimiParser kimi;
  static const CodexParser codex;
  // The parsers are function-local statics, built once on first call and shared by every caller.
  static const std::array<const SessionParser*, 4> table = {&grok, &claude, &kimi, &codex};
  return *table[static_cast<std::size_t>(kind)];
}

std::string session_to_json(const ParsedSession& session) {
  using Ordered = nlohmann::ordered_json;
  // ordered_json keeps insertion order, so the fields appear exactly in the order they are set
  // below.
  Ordered out = Ordered::object();
  Ordered& calls = out["tool_calls"] = Ordered::array();
  for (const auto& c : session.tool_calls) {
    calls.push_back(Ordered{{"id", c.id}, {"name", c.name}, {"arguments", c.arguments}});
  }
  Ordered& completions = out["completions"] = Ordered::array();
  for (const auto& c : session.completions) {
    // A missing timestamp is written as null, while a missing call_id leaves the key out.
    Ordered timestamp = c.timestamp ? Ordered(*c.timestamp) : Ordered(nullptr);
    Ordered completion{{"tool_name", c.tool_name}, {"status", c.status}, {"timestamp", timestamp}};
    if (c.call_id) completion["call_id"] = *c.call_id;
    completion["status_from_log"] = c.status_from_log;
    completions.push_back(std::move(completion));
  }
  out["assistant_messages"] = session.assistant_messages;
  std::vector<const std::pair<const std::string, JsonValue>*> results;
  for (const auto& r : session.results) results.push_back(&r);
  // Sorting by id bytes makes the output independent of the map's iteration order.
  std::sort(results.begin(), results.end(), [](auto* a, auto* b) { return a->first < b->first; });
  Ordered& result_map = out["results"] = Ordered::object();
  for (const auto* r : results) result_map[r->first] = Ordered(r->second.json());
  // Indented by two spaces and ended with a newline.
  return out.dump(2) + "\n";
}

}  // namespace quorvane::session
