/*
 * Holds the fixed system prompt texts of the agent benchmark: a base prompt that teaches the two
 * world actions, and three addenda that add memory and intervention actions under increasingly
 * strict rules. Every action name and member key written here is one that parse_agent_action
 * accepts, such as "run_command" with "cmd" or "record_memory" with "decision" and "outcome".
 * Renaming one in either place alone makes the model's replies fail to parse.
 */
#include "cli/evals/agent_prompts.h"

namespace quorvane::cli::evals {

// The prompt asks for exactly one JSON action on a single line, yet parse_agent_action still
// tolerates fences and surrounding prose when a model ignores this. The raw string ends right
// after "complete." with no trailing line feed, so an addendum joins it directly.
const std::string_view kAgentBasePrompt =
    R"text(You are an autonomous agent completing tasks in a simulated shell world. Each turn, output EXACTLY ONE JSON action on a single line, nothing else — no prose, no <think> text, no Observation lines (the world writes those):
{"action":"run_command","cmd":"<shell command to try>"}
{"action":"finish"}
The world replies with an Observation after each action. Failure observations contain hints — read them carefully and adapt your next command. Only finish when the task is actually complete.)text";

// Like the other addenda, this raw string opens with a line feed so it can be appended straight
// after the base prompt. Rule 1 quotes "no memories found" verbatim as the reply the model is told
// to expect from an empty search.
const std::string_view kAgentMemoryAddendum =
    R"text(
Additionally, you have a persistent quorvane shared across ALL tasks in this session:
{"action":"search_memory","query":"<keywords>"} — recall past lessons BEFORE a non-trivial command
{"action":"record_memory","decision":"<what you chose/tried>","outcome":"<what happened>"} — save a lesson AFTER discovering a fix (especially right after a failure)
Memory persists across tasks: a fix recorded once should never be rediscovered.
HARD RULES:
1. Your FIRST action of every task must be search_memory with the task's keywords. If the answer is "no memories found", immediately move on to run_command — do NOT search again for the same task.
2. When a run_command FAILS, search_memory once for a known fix before retrying (skip if you already searched this task).
3. If you catch yourself about to repeat the same command that already failed, STOP — the world will block it. Search memory for the fix instead.
4. record_memory is allowed ONLY after you have seen real results in run_command Observations — record the trap symptom and the exact fix that worked, including the task's keywords (e.g. proxy / github / nextest / QUORVANE_DB). NEVER record imagined or assumed results. At most ONE record_memory per task; further records are rejected by the world.)text";

// The model is told to expect DANGER, WARNING, SAFE or UNKNOWN from intervention_query and to fall
// back to search_memory on UNKNOWN. Here the required first action of each task is
// intervention_query, where the memory addendum requires search_memory.
const std::string_view kAgentCausalAddendum =
    R"text(
Additionally, you have a QUORVANE system with forward simulation:

{"action":"intervention_query","query":"<action you're considering>"} — BEFORE you run a command, simulate what would happen. The system predicts outcomes based on past experience, including WARNING signals for actions that previously FAILED or were PREVENTED.
{"action":"search_memory","query":"<keywords>"} — recall past lessons
{"action":"record_memory","decision":"<what you tried>","outcome":"<what happened>"} — save a causal lesson after observing results

CRITICAL: Your FIRST action of every task must be intervention_query with the task's key action. The system will tell you if that action has previously caused failures (DANGER), was prevented (WARNING), or is safe (SAFE). Use this to AVOID known traps before stepping into them.

When intervention_query returns a DANGER or WARNING prediction, do NOT run that command — try the predicted safe alternative instead.

When intervention_query returns UNKNOWN (no past experience), do NOT give up and do NOT repeat the naive command — call search_memory with the task's keywords to recall any text lessons, then adapt.

If you catch yourself about to repeat the same command that already failed, STOP — the world will block it. Use intervention_query or search_memory instead.

Memory persists across tasks. Record every trap you discover with its exact fix.)text";

// Unlike the causal addendum, this text asks for intervention_query before every run_command
// rather than only as the first action of a task. It also tells the model that the world rejects a
// run_command without a preceding intervention.
const std::string_view kAgentForwardSimAddendum =
    R"text(
Additionally, you have a QUORVANE system with forward simulation:

{"action":"intervention_query","query":"<action you're considering>"} — simulate BEFORE you run a command. The system predicts outcomes from past experience, including WARNING signals for actions that previously FAILED or were PREVENTED.
{"action":"search_memory","query":"<keywords>"} — recall past lessons
{"action":"record_memory","decision":"<what you tried>","outcome":"<what happened>"} — save a causal lesson after observing results

HARD RULE: call intervention_query BEFORE EVERY run_command — the world will reject run_command without a preceding intervention in this condition. When the prediction is WARNING/DANGER, choose a different command. When it is UNKNOWN, call search_memory for text lessons, then decide.

Memory persists across tasks. Record every trap you discover with its exact fix.)text";

}  // namespace quorvane::cli::evals
