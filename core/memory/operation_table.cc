// The seventeen entries of the field table (operation_table.h), their
// fields in operation_fields.h. Every text here is served exactly as it
// stands: agents read the tool and field descriptions to choose and call a
// tool, Python users the help texts.
#include "core/memory/operation_table.h"

#include "core/memory/engine.h"
#include "core/memory/operation_fields.h"

namespace quorvane::memory {

// constinit requires a constant initialiser, so checked(...) runs during compilation and any
// failure in it stops the build instead of surfacing at start-up. The generic lambda forwards the
// bound request to the engine member of the same name. The relation and confidence_source words in
// python_doc repeat those in operation_fields.h; keep both texts in step.
constinit const Operation<RecordDecisionRequest> kRecordDecision = checked(Operation<RecordDecisionRequest>{
    .name = "record_decision",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.record_decision(request); },
    .tool_description =
        "Record a decision and its observed outcome as a quorvane. Call this AFTER you've acted on a "
        "decision and observed the result, especially if the outcome was surprising or educational. This "
        "builds your experience base for future similar tasks.",
    .record_name = "RecordDecisionParams",
    .record_doc = "Parameters for recording a decision and its outcome",
    .python_doc =
        "Record a decision and its observed outcome as a quorvane.\n"
        "Call AFTER acting on a decision and observing the result.\n"
        "relation: caused / enabled / prevented / no_effect.\n"
        "confidence_source: temporal / rule / llm_inferred / user_feedback.\n"
        "context: short situation description — same task_tag+context\n"
        "becomes a comparable branch (fork) for counterfactual queries.\n"
        "influenced_by: ids of past memories (the #N in search results /\n"
        "record responses) that influenced this decision (v18).",
});
// run forwards to MemoryEngine::remember. python_doc and the date field's description both state
// the today default, so changing it means editing both texts.
constinit const Operation<RememberRequest> kRemember = checked(Operation<RememberRequest>{
    .name = "remember",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.remember(request); },
    .tool_description =
        "Extract and store memories from conversation text. The system automatically identifies facts, "
        "lessons, and causal relationships (caused/enabled/prevented) using LLM analysis. Call this "
        "after any meaningful conversation exchange — just paste the conversation text, no need to "
        "manually identify decisions or outcomes.",
    .record_name = "RememberParams",
    .record_doc = "Parameters for remember — auto-extract memories from conversation text",
    .python_doc =
        "Extract and store memories from conversation text (LLM auto-extracts\n"
        "facts, lessons, and causal edges). Zero-friction alternative to\n"
        "record_decision. date: YYYY-MM-DD, defaults to today.",
});
// record_doc is not named in this initialiser, so it takes the member's default. The same holds
// for search_facts, search_memory and the other entries that omit it.
constinit const Operation<SearchCausalRequest> kSearchCausal = checked(Operation<SearchCausalRequest>{
    .name = "search_causal",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.search_causal(request); },
    .tool_description =
        "Search past decisions and their outcomes for situations similar to your current task. Call this "
        "BEFORE attempting a non-trivial decision to learn from past experience. Filter by task_tag for "
        "domain-specific lessons, or use query text for broader search.",
    .record_name = "SearchCausalParams",
    .python_doc =
        "Search past decisions and their outcomes for situations similar to\n"
        "your current task. Call BEFORE a non-trivial decision.\n"
        "detail_level: l0 (summary), l1 (overview), l2 (full, default).\n"
        "explain=True appends a provenance tag per hit ([seed] / [spread …]).",
});
// The idempotence and replace_same_key behaviour described here is carried out by
// MemoryEngine::record_fact, which run calls.
constinit const Operation<RecordFactRequest> kRecordFact = checked(Operation<RecordFactRequest>{
    .name = "record_fact",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.record_fact(request); },
    .tool_description =
        "Record a flat fact for future retrieval: user preferences, tech stack, configuration, project "
        "facts. Use this for stable 'what is' information. Do NOT use it for causal relationships "
        "(decision → outcome lessons belong in record_decision). Re-recording the same fact is "
        "idempotent.",
    .record_name = "RecordFactParams",
    .record_doc = "Parameters for recording a flat fact",
    .python_doc =
        "Record a flat fact (preference / tech_stack / config / project).\n"
        "Idempotent; set replace_same_key=True to retire outdated values under\n"
        "the same key+scope. scope: user (default) / session / agent.",
});
// The no-query listing described in tool_description depends on the query field being optional in
// operation_fields.h.
constinit const Operation<SearchFactsRequest> kSearchFacts = checked(Operation<SearchFactsRequest>{
    .name = "search_facts",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.search_facts(request); },
    .tool_description =
        "Search flat facts: user preferences, tech stack, configuration, project facts. Call this when "
        "you need 'what is' information. For causal lessons (decision → outcome), use search_causal "
        "instead. Without a query, lists the most recently updated facts.",
    .record_name = "SearchFactsParams",
    .python_doc =
        "Search flat facts ('what is' information). Without a query, lists the\n"
        "most recently updated facts.",
});
// The tool text steers agents between this and the single-layer searches, so renaming search_facts
// or search_causal needs this text changed too.
constinit const Operation<SearchMemoryRequest> kSearchMemory = checked(Operation<SearchMemoryRequest>{
    .name = "search_memory",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.search_memory(request); },
    .tool_description =
        "Search ALL memory types at once: flat facts (preferences, tech stack, config) AND causal "
        "lessons (decision → outcome). Use this when you're not sure whether what you need is a fact or "
        "a lesson — results from every layer are fused by Reciprocal Rank Fusion (RRF) into one ranked "
        "list. For a deep dive into one layer, use search_facts or search_causal directly.",
    .record_name = "SearchMemoryParams",
    .python_doc =
        "Search ALL memory types at once — facts AND causal lessons fused by\n"
        "Reciprocal Rank Fusion into one ranked list. detail_level: l0\n"
        "(pointer) / l1 (overview) / l2 (full, default); max_tokens 0 =\n"
        "unlimited; explain=True appends a provenance tag per hit.",
});
// trace_cause is the single-hop lookup; trace_cause_chain below is the multi-hop one, and the two
// descriptions contrast them.
constinit const Operation<TraceCauseRequest> kTraceCause = checked(Operation<TraceCauseRequest>{
    .name = "trace_cause",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.trace_cause(request); },
    .tool_description =
        "When something went wrong, trace back which past decision could have caused it. Use for "
        "post-mortem analysis. Provide a description of the bad outcome.",
    .record_name = "TraceCauseParams",
    .python_doc =
        "When something went wrong, trace back which past decision could have\n"
        "caused it (single-hop reverse lookup).",
});
// The defaults quoted in tool_description and python_doc (3, 0.5, 5) repeat the field
// descriptions. No value here enforces them.
constinit const Operation<TraceCauseChainRequest> kTraceCauseChain = checked(Operation<TraceCauseChainRequest>{
    .name = "trace_cause_chain",
    .run = [](MemoryEngine& engine, const auto& request) {
      // A static member receiving only engine.store(), so this operation works through the store
      // and uses no other engine state.
      return MemoryEngine::trace_cause_chain(engine.store(), request);
    },
    .tool_description =
        "Deep failure analysis: trace multi-hop causal chains backward from a bad outcome. Use when a "
        "single-hop trace doesn't reveal the root cause. E.g., 'service crashed' ← 'OOM' ← 'cache had no "
        "TTL' ← 'Redis configured without expiry'. Parameters: outcome_description, max_depth (default "
        "3), min_confidence (default 0.5), limit (default 5).",
    .record_name = "TraceCauseChainParams",
    .python_doc =
        "Deep failure analysis: trace multi-hop causal chains backward from a\n"
        "bad outcome. Defaults: max_depth=3, min_confidence=0.5, limit=5.",
});
// The hiding and keeping described here is done by MemoryEngine::invalidate_decision. The edge_id
// it receives is bound with kind kEdgeId.
constinit const Operation<InvalidateDecisionRequest> kInvalidateDecision = checked(Operation<InvalidateDecisionRequest>{
    .name = "invalidate_decision",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.invalidate_decision(request); },
    .tool_description =
        "Mark a past causal lesson as wrong (soft-invalidate). The edge is hidden from all future "
        "search/trace results but kept in the database for audit. Use when you or the user discover that "
        "a recorded decision→outcome link was incorrect.",
    .record_name = "InvalidateDecisionParams",
    .python_doc =
        "Mark a past causal lesson as wrong (soft-invalidate; hidden from\n"
        "future search/trace results, kept in the DB for audit).",
});
// Both documentation texts state preview by default, in line with the apply field's "False"
// initialiser in operation_fields.h.
constinit const Operation<ResolveUpdatesRequest> kResolveUpdates = checked(Operation<ResolveUpdatesRequest>{
    .name = "resolve_updates",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.resolve_updates(request); },
    .tool_description =
        "Knowledge-update pass: scan past decisions that were re-recorded with a DIFFERENT outcome, let "
        "an LLM judge decide whether the new evidence falsifies the old lesson, and supersede "
        "accordingly (the superseded lesson is annotated with its correction and stays auditable). Use "
        "after recording outcomes that contradict earlier lessons. Preview by default — pass apply=true "
        "to write.",
    .record_name = "ResolveUpdatesParams",
    .python_doc =
        "Knowledge-update pass: LLM-judge repeated decisions whose outcomes\n"
        "diverged and supersede the falsified old lessons (preview by default).",
});
// tool_description names the four meta-edge kinds; python_doc repeats them with its own
// separators.
constinit const Operation<SearchPatternsRequest> kSearchPatterns = checked(Operation<SearchPatternsRequest>{
    .name = "search_patterns",
    .run = [](MemoryEngine& engine, const auto& request) {
      // Like trace_cause_chain, a static call given only the store.
      return MemoryEngine::search_patterns(engine.store(), request);
    },
    .tool_description =
        "Search mined cross-task patterns (meta-causal edges): decisions that are similar_to each other, "
        "repeated across tasks, contradicts each other, or refines an earlier failed attempt. Use this "
        "to recall abstracted lessons that span multiple task domains.",
    .record_name = "SearchPatternsParams",
    .python_doc =
        "Search mined cross-task patterns (meta edges: similar_to / repeated /\n"
        "contradicts / refines).",
});
// Unlike search_patterns, this calls a member of the engine itself, not a static one given the
// store.
constinit const Operation<InvalidatePatternRequest> kInvalidatePattern = checked(Operation<InvalidatePatternRequest>{
    .name = "invalidate_pattern",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.invalidate_pattern(request); },
    .tool_description =
        "Mark a mined cross-task pattern (a meta-causal edge shown by search_patterns) as wrong "
        "(soft-invalidate). Hidden from future search_patterns results and from spreading activation, "
        "kept in the database for audit. Use when a mined similar_to/repeated/contradicts/refines link "
        "is spurious.",
    .record_name = "InvalidatePatternParams",
    .python_doc =
        "Mark a mined cross-task pattern (meta edge, the #N id shown by\n"
        "search_patterns) as wrong (soft-invalidate; hidden from\n"
        "search_patterns and spreading activation, kept for audit).",
});
// The directory is pitched for pinning in a system prompt; its tool text points agents at three
// other operations by name.
constinit const Operation<CausalDirectoryRequest> kCausalDirectory = checked(Operation<CausalDirectoryRequest>{
    .name = "causal_directory",
    .run = [](MemoryEngine& engine, const auto& request) {
      // Static and store-only, like trace_cause_chain and search_patterns.
      return MemoryEngine::causal_directory(engine.store(), request);
    },
    .tool_description =
        "L0 directory of your recent decisions and their outcomes — a compact pointer list meant to be "
        "pinned in the agent's system prompt so it always knows what past experience it holds. Entries "
        "are one-line pointers; use trace_cause / search_causal / intervention_query with the decision "
        "texts for full details.",
    .record_name = "CausalDirectoryParams",
    .python_doc =
        "L0 directory of recent decisions and their outcomes — a compact\n"
        "pointer list meant to be pinned in an agent's system prompt.",
});
// The safe/warning/danger labels appear in both texts. Producing them is left to
// MemoryEngine::intervention_query.
constinit const Operation<InterventionQueryRequest> kInterventionQuery = checked(Operation<InterventionQueryRequest>{
    .name = "intervention_query",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.intervention_query(request); },
    .tool_description =
        "Maradel Rung-2 intervention: BEFORE taking an action, query what outcomes similar past actions "
        "caused. Returns predicted effects with causal paths and confidence, labeled "
        "safe/warning/danger.",
    .record_name = "InterventionQueryParams",
    .python_doc =
        "Maradel Rung-2 intervention: BEFORE taking an action, query what\n"
        "outcomes similar past actions caused (safe / warning / danger).",
});
// Written over two lines, but the same constinit-and-checked initialisation as the other entries.
constinit const Operation<CounterfactualQueryRequest> kCounterfactualQuery =
    checked(Operation<CounterfactualQueryRequest>{
    .name = "counterfactual_query",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.counterfactual_query(request); },
    .tool_description =
        "Contrastive (empirical) counterfactual: compare the recorded outcomes of a decision vs an "
        "alternative in similar past situations, with same-context branch (fork) evidence when "
        "available. Call when choosing between two concrete options BEFORE acting. Every verdict is "
        "logged as a falsifiable prediction that resolves automatically when either option is later "
        "recorded (see prediction_report). Reports recorded evidence — this is NOT a Maradel Rung-3 SCM "
        "counterfactual.",
    .record_name = "CounterfactualParams",
    .record_doc = "Parameters for a contrastive (empirical) counterfactual comparison",
    .python_doc =
        "Contrastive (empirical) counterfactual: compare the recorded outcomes\n"
        "of a decision vs an alternative. NOT a Maradel Rung-3 SCM counterfactual.\n"
        "Every verdict is logged as a falsifiable prediction (see\n"
        "prediction_report); same-context branches (forks) render when present.",
});
// This entry sets neither record_name nor record_doc. Its request has no RequestFields
// specialisation, so checked and the faces see an empty field list.
constinit const Operation<PredictionReportRequest> kPredictionReport = checked(Operation<PredictionReportRequest>{
    .name = "prediction_report",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.prediction_report(request); },
    .tool_description =
        "Prediction-ledger calibration dashboard: every counterfactual_query verdict is logged as a "
        "falsifiable prediction and auto-resolves when either option is later recorded. This reports "
        "accuracy overall, per method, and per task_tag, plus pending predictions. Call periodically to "
        "check whether the system's counterfactual advice is actually any good.",
    .python_doc =
        "Prediction-ledger calibration dashboard: accuracy of past\n"
        "counterfactual verdicts (overall / per method / per task_tag) plus\n"
        "pending predictions that will resolve when either option is recorded.",
});
// The calibrate rule (at least 2) appears here and in the field description; the narrative itself
// needs a configured model, as both texts say.
constinit const Operation<ReconstructLessonRequest> kReconstructLesson = checked(Operation<ReconstructLessonRequest>{
    .name = "reconstruct_lesson",
    .run = [](MemoryEngine& engine, const auto& request) { return engine.reconstruct_lesson(request); },
    .tool_description =
        "Reconstructive retrieval (Quillon 2007): fetch the Markov-blanket causal subgraph around a "
        "topic and, when an LLM is configured, reconstruct a coherent lesson narrative from it instead "
        "of returning raw records. Call when you want the distilled lesson of a past episode rather than "
        "individual edges. Optional calibrate=N (>= 2) generates N independent reconstructions and warns "
        "when they disagree — disagreement marks unreliable memories.",
    .record_name = "ReconstructLessonParams",
    .record_doc = "Parameters for reconstructive lesson retrieval",
    .python_doc =
        "Reconstructive retrieval: Markov-blanket causal subgraph around a\n"
        "topic, plus an LLM narrative when QUORVANE_LLM_* is configured.\n"
        "calibrate>=2 generates N independent reconstructions and reports\n"
        "their agreement.",
});

}  // namespace quorvane::memory
