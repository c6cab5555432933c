// The tool names the rule-based extractor recognises, as data: the one place
// to add the name of another agent's tool. Internal to core/extraction.
#pragma once

#include <array>
#include <string_view>

namespace quorvane::extraction::tool_names {

// Tools that look at the world: commands, reads, listings, searches. A call
// is an observation when its name contains any entry (case-sensitive).
// "shell" (Codex), "bash" (pi/OpenClaw) and "run_terminal_cmd" (Grok) are
// the command tools of those agents.
inline constexpr std::array<std::string_view, 18> kObservationTools = {
    "run_terminal_command", "Bash", "exec", "exec_command", "read", "Read", "WebSearch", "WebFetch",
    "update_goal", "update_plan", "kill_command_or_subagent", "list_dir", "List", "search_tool", "use_tool",
    "shell", "bash", "run_terminal_cmd"};

// Tools that change state: this table and the next. A call is one when an
// entry of either occurs in its name as a whole word (case-sensitive):
// neither preceded nor followed by an ASCII letter or digit, so "TodoWrite"
// holds no "Write" while "write_file" holds "write". This table alone also
// gives the tool words that pattern mining and consolidation leave out of
// decision texts (mutating_tool_tokens).
inline constexpr std::array<std::string_view, 10> kMutatingTools = {
    "write", "search_replace", "image_gen", "image_edit", "spawn_subagent", "scheduler_create",
    "scheduler_delete", "Write", "Edit", "NotebookEdit"};

// The edit tools of particular agents: "edit" and "edit_file" (pi/OpenClaw),
// "MultiEdit" (Claude), "apply_patch" (Codex, written as a custom tool call).
// Their words ("file", "patch", ...) are ordinary words in decision texts,
// so they stay out of mutating_tool_tokens.
inline constexpr std::array<std::string_view, 4> kAgentEditTools = {"MultiEdit", "edit", "edit_file",
                                                                    "apply_patch"};

}  // namespace quorvane::extraction::tool_names
