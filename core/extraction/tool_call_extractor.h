// The rule-based tool-call extractor: turns the tool calls of one parsed
// agent session into decision -> outcome causal edges without a language
// model. State-changing calls with a result, and observation calls whose
// output shows a failure, become edges "Tool(detail)" -caused-> the first 200
// characters of the result; labels and confidences follow from the call's
// completion status and whether the result confirms the call.
//
// All functions are synchronous and thread-safe; the extractor keeps no state
// between runs. Logs to target "quorvane::extractor".
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/session/json_value.h"
#include "core/session/parsed_session.h"

namespace quorvane::store {
class CausalStore;
}  // namespace quorvane::store

namespace quorvane::extraction {

// What one run did; all counts start at 0.
struct RuleExtractStats {
  std::uint64_t calls_seen = 0;      // tool calls in the session
  std::uint64_t pairs = 0;           // calls that reached the write (whether it succeeded or not)
  std::uint64_t edges_inserted = 0;  // writes that succeeded
  std::uint64_t skipped = 0;         // calls of no interest, and observations without a failure
  std::uint64_t high_confidence = 0;     // "rule"/"temporal" pairs of confidence >= 0.7
  std::uint64_t llm_inferred_pairs = 0;  // pairs labelled "llm_inferred"

  friend bool operator==(const RuleExtractStats&, const RuleExtractStats&) = default;
};

// Writes one "caused" edge through store.record_decision_full for each tool
// call worth one, in log order, and returns the counts. Every call with a
// result takes its completion: one that names a call id pairs with the first
// call of that id and tool name; one without pairs with calls by exact tool
// name, first come first served. Pairing works on a copy of the session's
// queue (the session is unchanged). Where the completion's status is the
// log's own ("success" or a failure status with status_from_log), it alone
// decides whether the call failed; otherwise failure markers (observations)
// and failure words in the result do. A command call that applies a patch
// through the shell counts as a state-changing call. A failed write is logged
// as a warning ("Failed to insert edge: {}") and the run goes on; the
// function itself never fails. Writes are not de-duplicated across runs.
RuleExtractStats extract_tool_call_edges(const store::CausalStore& store, const session::ParsedSession& session);

// True when `result` confirms the effect of the call that `decision` (the
// "Tool(detail)" text) describes: after Unicode lower-casing, a piece of at
// least 4 bytes of the detail (a maximal run of letters, digits, "-", "."
// and "_" between the first "(" and the last ")") occurs in the result, or
// the tool's kind has a typical confirmation word there ("write": "written",
// "created", "file "...; "search_replace": "updated", "replaced"...;
// "run_terminal_command": "exit:", "stdout", "stderr"; "spawn_subagent":
// "subagent", "completed", "returned").
bool tool_result_confirms(std::string_view decision, std::string_view result);

// The index tokens (camelCase not split) of the state-changing tool names,
// built anew on each call: the vocabulary pattern mining uses to recognise
// edits.
std::set<std::string> mutating_tool_tokens();

// The text form of a tool result (a string as is, an array as its string
// elements joined by one blank, anything else as compact JSON).
using session::result_value_text;

// The decision text of a call: "{name}({detail})". The detail is, when the
// arguments are a JSON object with members, the value of its first member
// among "command", "file_path", "target_file", "target_directory", "prompt",
// else of the member whose key sorts first (a string as is, any other value
// as compact JSON); otherwise the raw argument text. A shell command that
// runs apply_patch, and a detail that is a whole patch ("*** Begin Patch"),
// give the files the patch changes instead ("a.rs, b.rs"). A detail of more
// than 50 characters is cut to 50 followed by "..."; a path (from
// "file_path", "target_file", "target_directory", or a patch) keeps its end
// instead: "..." followed by its last 50 characters.
std::string tool_call_decision_text(const session::ToolCallEntry& call);

// The task tag of a call from its lower-cased "{name} {arguments}" text, the
// first row that matches winning: "code-edit" (replace, edit, write),
// "testing" (test), "build" (build, cargo, compile), "vcs" (git, commit,
// push), "deploy" (deploy, docker), "search" (search, grep, find), else
// "general".
std::string_view tool_call_task_tag(std::string_view name, std::string_view arguments);

}  // namespace quorvane::extraction
