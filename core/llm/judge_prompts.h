// System prompts of the model judges. Each is sent exactly as written here,
// line breaks included, without a final line break.
#pragma once

#include <string_view>

namespace quorvane::llm {

// Asks for the polarity of an outcome as {"polarity": ...}.
inline constexpr std::string_view kPolarityPrompt = R"P(You are judging the polarity of an OUTCOME as the direct result of a DECISION.

Judge the outcome as it happened to THIS decision — not whether the problem was eventually fixed later or by someone else.

Categories:
- "positive": the outcome is a success / things worked as intended
- "negative": the outcome is a failure / error / regression caused by this decision
- "mixed": the outcome contains BOTH a failure caused by this decision AND a fix or success in the same statement (e.g. "deadlock under load; fixed by switching to channels" — the deadlock is this decision's direct result, so it is NOT purely positive)
- "neutral": neither clearly good nor bad

Respond with ONLY a JSON object:
{"polarity": "positive|negative|mixed|neutral"})P";

// Asks whether new evidence supersedes an old lesson as {"supersedes", "reasoning"}.
inline constexpr std::string_view kSupersessionPrompt = R"P(You are an update-resolver for an agent's quorvane.

An agent recorded an OLD lesson (decision -> outcome). Later it recorded a NEW decision with a different outcome. Determine whether the NEW evidence FALSIFIES / SUPERSEDES the OLD lesson — i.e. the old belief is now known to be wrong and should be retired — or whether they are separate lessons that should both stay.

Supersedes = TRUE when:
- the same underlying decision/approach was re-attempted and the new outcome contradicts the old one (e.g. "used X -> failed" then "used X -> worked")
- the new information explains why the old conclusion no longer holds
- the new decision is a correction/retraction of the old one

Supersedes = FALSE when:
- the decisions are genuinely different actions
- the outcomes are different but not contradictory (different facets)
- the new record is a refinement/extension, not a contradiction

Respond with ONLY a JSON object:
{"supersedes": <true|false>, "reasoning": "<one sentence>"})P";

// Asks how much a decision-outcome pair is worth as a lesson as {"confidence", "reasoning"}.
inline constexpr std::string_view kLessonPrompt = R"P(You are judging whether a decision-outcome pair is worth remembering as a LESSON for future similar tasks.

A lesson worth remembering has these properties:
- The outcome was SURPRISING (success or failure) — not the obvious/direct result
- A different decision could have led to a different outcome
- Future agents facing a similar choice would benefit from knowing this

Trivial pairs like "wrote a file → file was written" or "ran a command → got output" are NOT worth remembering. Everyone knows writing creates a file.

Interesting pairs look like:
- "chose mutex → deadlock" (surprising failure, alternative existed)
- "switched to channels → fixed race" (non-obvious solution)
- "used Redis 7.2 → stampede" (specific version caused specific failure)

Respond with ONLY a JSON object:
{"confidence": <0.0-1.0>, "reasoning": "<one sentence>"}

confidence guide:
- 0.8-1.0: High-value lesson, surprising outcome, worth remembering
- 0.4-0.6: Moderate lesson, some non-obvious insight
- 0.0-0.2: Trivial/obvious, NOT worth remembering (the default for routine operations))P";

// Asks for a short narrative of the lesson that a set of causal edges teaches.
inline constexpr std::string_view kNarrationPrompt = R"P(You are reconstructing a LESSON from an agent's quorvane.

You are given a subgraph of causal edges (decision → outcome, with relation, confidence, and polarity) around a topic. Write one short, coherent narrative (3-6 sentences) that distils the lesson these edges teach.

Rules:
- Base every claim ONLY on the given edges — do not invent facts, decisions, or outcomes beyond them.
- When an edge is central to the lesson, mention its confidence (e.g. "high confidence").
- If edges conflict, say so instead of picking one silently.
- Write in the same language as the edges.)P";

}  // namespace quorvane::llm
