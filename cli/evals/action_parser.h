// Reading the one JSON action a model proposes at each step of a
// bench-agent episode. Models wrap JSON in code fences or add prose around
// it; the first balanced JSON object of the reply counts. The error texts
// are shown to the model in the next observation. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/util/error.h"

namespace quorvane::cli::evals {

struct RunCommand {
  std::string cmd;
  bool operator==(const RunCommand&) const = default;
};
struct Finish {
  bool operator==(const Finish&) const = default;
};
struct RecordMemory {
  std::string decision;
  std::string outcome;
  bool operator==(const RecordMemory&) const = default;
};
struct SearchMemory {
  std::string query;
  bool operator==(const SearchMemory&) const = default;
};
struct InterventionQuery {
  std::string query;
  bool operator==(const InterventionQuery&) const = default;
};

using AgentAction = std::variant<RunCommand, Finish, RecordMemory, SearchMemory, InterventionQuery>;

// The action of a model reply: white space and a surrounding fence of three
// backquotes (optionally "```json") are removed, the first "{" and its
// matching "}" (braces inside JSON strings do not count) are parsed as JSON,
// and its "action" member picks the action ("run_command" with "cmd",
// "finish" or "finish_task", "search_memory" with "query", "record_memory"
// with "decision" and "outcome", "intervention_query" with "query"). Member
// texts are taken as they are; other members are ignored.
//
// Errors (the message is the text): "no JSON object found", "invalid JSON:
// {parser message}", `missing "action" field`, `run_command missing "cmd"`,
// `search_memory missing "query"`, `record_memory missing
// "decision"/"outcome"`, `intervention_query missing "query"`, "unknown
// action: {}".
Result<AgentAction> parse_agent_action(std::string_view reply);

}  // namespace quorvane::cli::evals
