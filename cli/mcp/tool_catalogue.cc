/*
 * Holds the tool catalogue as compile-time constant tables. Each parameter record is a FieldSpec
 * array wrapped in a RecordSpec that names it and may carry a root description. kTools pairs each
 * ToolId with its name, its agent-facing description and a pointer to its record. All the tables
 * sit in an anonymous namespace with static storage, so the spans and pointers into them stay
 * valid for the whole program. tool_catalogue() is the only way out and returns a read-only view
 * over kTools in declaration order.
 */
#include "cli/mcp/tool_catalogue.h"

namespace quorvane::mcp {
namespace {

// Fields for record_decision. decision, outcome, relation and task_tag are kText, so is_required
// puts them in the schema's required list, while the other three may be absent or null. The
// allowed words for relation and confidence_source appear only in their descriptions; their kinds
// accept any string. influenced_by is the only id-list field in the catalogue.
constexpr FieldSpec kRecordDecisionParamsFields[] = {
    {"decision", FieldKind::kText,
     "What you decided to do"},
    {"outcome", FieldKind::kText,
     "What actually happened as a result"},
    {"relation", FieldKind::kText,
     "Relationship: caused, enabled, prevented, or no_effect"},
    {"task_tag", FieldKind::kText,
     "Task category for future retrieval"},
    {"confidence_source", FieldKind::kOptionalText,
     "Confidence source. Use: temporal, rule, llm_inferred, or user_feedback"},
    {"context", FieldKind::kOptionalText,
     "Short description of the situation the decision was made in (environment, constraints, key "
     "parameters). Same task_tag + context ⇒ comparable branch (fork)"},
    {"influenced_by", FieldKind::kOptionalIdList,
     "Edge IDs from search results / record responses (the #N values) that influenced this decision — "
     "builds the influence chain for error-propagation tracing"},
};
// The span member is built from the array above, taking its length from the array, so adding a
// field there needs no change here. The doc string becomes the schema's root description.
constexpr RecordSpec kRecordDecisionParams{"RecordDecisionParams",
    "Parameters for recording a decision and its outcome",
    kRecordDecisionParamsFields};

// messages is the only required field. The YYYY-MM-DD form and the today default for date are
// stated to the caller, but its kind only asks for optional text.
constexpr FieldSpec kRememberParamsFields[] = {
    {"messages", FieldKind::kText,
     "Conversation text to extract memories from"},
    {"date", FieldKind::kOptionalText,
     "Session date (YYYY-MM-DD), defaults to today"},
};
constexpr RecordSpec kRememberParams{"RememberParams",
    "Parameters for remember — auto-extract memories from conversation text",
    kRememberParamsFields};

// key and value are required. confidence is kOptionalNumber, so its kind accepts any JSON number;
// the 0.0-1.0 range and the 0.8 default live only in the description. replace_same_key is an
// optional boolean.
constexpr FieldSpec kRecordFactParamsFields[] = {
    {"key", FieldKind::kText,
     "Fact category: 'preference', 'tech_stack', 'config', 'project', ..."},
    {"value", FieldKind::kText,
     "The fact itself"},
    {"scope", FieldKind::kOptionalText,
     "Scope: user (default), session, or agent"},
    {"confidence", FieldKind::kOptionalNumber,
     "Confidence 0.0-1.0 (default 0.8)"},
    {"replace_same_key", FieldKind::kOptionalFlag,
     "If true, invalidate other valid facts with the same key and scope"},
};
constexpr RecordSpec kRecordFactParams{"RecordFactParams",
    "Parameters for recording a flat fact",
    kRecordFactParamsFields};

// edge_id uses kEdgeId, the only kind besides kText that is_required treats as required, and it
// reads as a signed 64-bit integer. reason is optional text.
constexpr FieldSpec kInvalidateDecisionParamsFields[] = {
    {"edge_id", FieldKind::kEdgeId,
     "ID of the causal edge to invalidate"},
    {"reason", FieldKind::kOptionalText,
     "Reason for invalidation (optional, for confirmation only)"},
};
// An empty optional doc, so this record's schema gets no root description. The same holds for
// every record below that has {} in this slot.
constexpr RecordSpec kInvalidateDecisionParams{"InvalidateDecisionParams",
    {},
    kInvalidateDecisionParamsFields};

// Both fields are optional, so is_required yields an empty required set for this record. The
// description says that leaving apply unset means a preview.
constexpr FieldSpec kResolveUpdatesParamsFields[] = {
    {"limit", FieldKind::kOptionalCount,
     "Max candidates to judge this call (default 20)"},
    {"apply", FieldKind::kOptionalFlag,
     "Preview by default; set true to actually write the supersession marks"},
};
constexpr RecordSpec kResolveUpdatesParams{"ResolveUpdatesParams",
    {},
    kResolveUpdatesParamsFields};

// Same two fields and kinds as kInvalidateDecisionParamsFields; only the edge_id description
// differs.
constexpr FieldSpec kInvalidatePatternParamsFields[] = {
    {"edge_id", FieldKind::kEdgeId,
     "ID of the meta-causal (pattern) edge to invalidate"},
    {"reason", FieldKind::kOptionalText,
     "Reason for invalidation (optional, for confirmation only)"},
};
constexpr RecordSpec kInvalidatePatternParams{"InvalidatePatternParams",
    {},
    kInvalidatePatternParamsFields};

// Every field is optional, so the schema requires none of them, not even task_tag or query. limit
// and max_tokens are unsigned counts. The rule that a max_tokens of 0 means unlimited, and all the
// defaults, are stated only in the text.
constexpr FieldSpec kSearchCausalParamsFields[] = {
    {"task_tag", FieldKind::kOptionalText,
     "Task category to search within"},
    {"query", FieldKind::kOptionalText,
     "Text to match against past decisions and outcomes"},
    {"limit", FieldKind::kOptionalCount,
     "Maximum results to return (default 5)"},
    {"detail_level", FieldKind::kOptionalText,
     "Detail level: l0 (summary), l1 (overview), l2 (full, default)"},
    {"max_tokens", FieldKind::kOptionalCount,
     "Max output tokens (0 = unlimited, default 0)"},
    {"explain", FieldKind::kOptionalFlag,
     "Explain recall provenance per result (default false)"},
};
constexpr RecordSpec kSearchCausalParams{"SearchCausalParams",
    {},
    kSearchCausalParamsFields};

// All three fields are optional; the tool description says that an absent query lists the most
// recently updated facts.
constexpr FieldSpec kSearchFactsParamsFields[] = {
    {"query", FieldKind::kOptionalText,
     "Text to match against fact keys and values"},
    {"scope", FieldKind::kOptionalText,
     "Only return facts of this scope"},
    {"limit", FieldKind::kOptionalCount,
     "Maximum results to return (default 5)"},
};
constexpr RecordSpec kSearchFactsParams{"SearchFactsParams",
    {},
    kSearchFactsParamsFields};

// Unlike search_causal, query is required here (kText). task_tag and scope are optional filters,
// described as applying to different memory layers.
constexpr FieldSpec kSearchMemoryParamsFields[] = {
    {"query", FieldKind::kText,
     "Text matched against ALL memory layers at once"},
    {"task_tag", FieldKind::kOptionalText,
     "Task category filter applied to causal episodes"},
    {"scope", FieldKind::kOptionalText,
     "Scope filter applied to facts"},
    {"limit", FieldKind::kOptionalCount,
     "Maximum fused results to return (default 10)"},
    {"detail_level", FieldKind::kOptionalText,
     "Detail level: l0 (pointer), l1 (overview), l2 (full, default)"},
    {"max_tokens", FieldKind::kOptionalCount,
     "Max output tokens (0 = unlimited, default 0)"},
    {"explain", FieldKind::kOptionalFlag,
     "Explain recall provenance per result (default false)"},
};
constexpr RecordSpec kSearchMemoryParams{"SearchMemoryParams",
    {},
    kSearchMemoryParamsFields};

// A single required text field, with no limit or depth, unlike the chain variant below.
constexpr FieldSpec kTraceCauseParamsFields[] = {
    {"outcome_description", FieldKind::kText,
     "Description of what went wrong"},
};
constexpr RecordSpec kTraceCauseParams{"TraceCauseParams",
    {},
    kTraceCauseParamsFields};

// outcome_description is required. The kinds admit any unsigned integer for max_depth and limit
// and any JSON number for min_confidence. The defaults 3, 0.5 and 5 appear only in the text.
constexpr FieldSpec kTraceCauseChainParamsFields[] = {
    {"outcome_description", FieldKind::kText,
     "Description of what went wrong"},
    {"max_depth", FieldKind::kOptionalCount,
     "Maximum hops to trace backward (default 3)"},
    {"min_confidence", FieldKind::kOptionalNumber,
     "Minimum confidence threshold for each hop (default 0.5)"},
    {"limit", FieldKind::kOptionalCount,
     "Maximum causal chains to return (default 5)"},
};
constexpr RecordSpec kTraceCauseChainParams{"TraceCauseChainParams",
    {},
    kTraceCauseChainParamsFields};

// All optional; task_tag is described as matching either endpoint of a pattern edge.
constexpr FieldSpec kSearchPatternsParamsFields[] = {
    {"query", FieldKind::kOptionalText,
     "Text to match against patterns or endpoint decisions"},
    {"task_tag", FieldKind::kOptionalText,
     "Task category filter (matches either endpoint)"},
    {"limit", FieldKind::kOptionalCount,
     "Maximum results to return (default 10)"},
};
constexpr RecordSpec kSearchPatternsParams{"SearchPatternsParams",
    {},
    kSearchPatternsParamsFields};

// A record whose only field is optional.
constexpr FieldSpec kCausalDirectoryParamsFields[] = {
    {"limit", FieldKind::kOptionalCount,
     "Maximum directory entries to return (default 20)"},
};
constexpr RecordSpec kCausalDirectoryParams{"CausalDirectoryParams",
    {},
    kCausalDirectoryParamsFields};

// action is required. task_tag, max_depth and limit are optional, and the last two are unsigned
// counts.
constexpr FieldSpec kInterventionQueryParamsFields[] = {
    {"action", FieldKind::kText,
     "Description of the action you are about to take"},
    {"task_tag", FieldKind::kOptionalText,
     "Task category to restrict reported chains to (stratified summary still covers all chains)"},
    {"max_depth", FieldKind::kOptionalCount,
     "Maximum hops to trace forward (default 3)"},
    {"limit", FieldKind::kOptionalCount,
     "Maximum predicted-effect chains to return (default 5)"},
};
constexpr RecordSpec kInterventionQueryParams{"InterventionQueryParams",
    {},
    kInterventionQueryParamsFields};

// decision and alternative are both required text. task_tag and limit are optional and are
// described as applying to each side.
constexpr FieldSpec kCounterfactualParamsFields[] = {
    {"decision", FieldKind::kText,
     "The decision that was (or would be) taken"},
    {"alternative", FieldKind::kText,
     "The alternative option to compare against"},
    {"task_tag", FieldKind::kOptionalText,
     "Task category to restrict both sides to"},
    {"limit", FieldKind::kOptionalCount,
     "Maximum recorded episodes per side (default 5)"},
};
constexpr RecordSpec kCounterfactualParams{"CounterfactualParams",
    "Parameters for a contrastive (empirical) counterfactual comparison",
    kCounterfactualParamsFields};

// query is required. The 20 default for max_edges and the >= 2 rule for calibrate appear only in
// the descriptions; the kind admits any unsigned integer, including 0.
constexpr FieldSpec kReconstructLessonParamsFields[] = {
    {"query", FieldKind::kText,
     "Topic or past decision text to reconstruct the lesson for"},
    {"max_edges", FieldKind::kOptionalCount,
     "Maximum edges in the causal subgraph (default 20)"},
    {"calibrate", FieldKind::kOptionalCount,
     "Generate N independent reconstructions and report their agreement (default 0 = off; needs >= 2)"},
};
constexpr RecordSpec kReconstructLessonParams{"ReconstructLessonParams",
    "Parameters for reconstructive lesson retrieval",
    kReconstructLessonParamsFields};

// Array order is the registration order and differs from ToolId's enumerator order: kSearchCausal
// is third in the enum but seventh here. A ToolId value is therefore not an index into this array,
// and a tool has to be found by its id or name. prediction_report is the only entry with a nullptr
// record, meaning it takes no arguments. Several descriptions contain non-ASCII characters such as
// arrows and dashes.
constexpr ToolSpec kTools[] = {
    {ToolId::kRecordDecision, "record_decision",
     "Record a decision and its observed outcome as a quorvane. Call this AFTER you've acted on a "
     "decision and observed the result, especially if the outcome was surprising or educational. This "
     "builds your experience base for future similar tasks.",
     &kRecordDecisionParams},
    {ToolId::kRemember, "remember",
     "Extract and store memories from conversation text. The system automatically identifies facts, "
     "lessons, and causal relationships (caused/enabled/prevented) using LLM analysis. Call this "
     "after any meaningful conversation exchange — just paste the conversation text, no need to "
     "manually identify decisions or outcomes.",
     &kRememberParams},
    {ToolId::kRecordFact, "record_fact",
     "Record a flat fact for future retrieval: user preferences, tech stack, configuration, project "
     "facts. Use this for stable 'what is' information. Do NOT use it for causal relationships "
     "(decision → outcome lessons belong in record_decision). Re-recording the same fact is "
     "idempotent.",
     &kRecordFactParams},
    {ToolId::kInvalidateDecision, "invalidate_decision",
     "Mark a past causal lesson as wrong (soft-invalidate). The edge is hidden from all future "
     "search/trace results but kept in the database for audit. Use when you or the user discover that "
     "a recorded decision→outcome link was incorrect.",
     &kInvalidateDecisionParams},
    {ToolId::kResolveUpdates, "resolve_updates",
     "Knowledge-update pass: scan past decisions that were re-recorded with a DIFFERENT outcome, let "
     "an LLM judge decide whether the new evidence falsifies the old lesson, and supersede "
     "accordingly (the superseded lesson is annotated with its correction and stays auditable). Use "
     "after recording outcomes that contradict earlier lessons. Preview by default — pass apply=true "
     "to write.",
     &kResolveUpdatesParams},
    {ToolId::kInvalidatePattern, "invalidate_pattern",
     "Mark a mined cross-task pattern (a meta-causal edge shown by search_patterns) as wrong "
     "(soft-invalidate). Hidden from future search_patterns results and from spreading activation, "
     "kept in the database for audit. Use when a mined similar_to/repeated/contradicts/refines link "
     "is spurious.",
     &kInvalidatePatternParams},
    {ToolId::kSearchCausal, "search_causal",
     "Search past decisions and their outcomes for situations similar to your current task. Call this "
     "BEFORE attempting a non-trivial decision to learn from past experience. Filter by task_tag for "
     "domain-specific lessons, or use query text for broader search.",
     &kSearchCausalParams},
    {ToolId::kSearchFacts, "search_facts",
     "Search flat facts: user preferences, tech stack, configuration, project facts. Call this when "
     "you need 'what is' information. For causal lessons (decision → outcome), use search_causal "
     "instead. Without a query, lists the most recently updated facts.",
     &kSearchFactsParams},
    {ToolId::kSearchMemory, "search_memory",
     "Search ALL memory types at once: flat facts (preferences, tech stack, config) AND causal "
     "lessons (decision → outcome). Use this when you're not sure whether what you need is a fact or "
     "a lesson — results from every layer are fused by Reciprocal Rank Fusion (RRF) into one ranked "
     "list. For a deep dive into one layer, use search_facts or search_causal directly.",
     &kSearchMemoryParams},
    {ToolId::kTraceCause, "trace_cause",
     "When something went wrong, trace back which past decision could have caused it. Use for "
     "post-mortem analysis. Provide a description of the bad outcome.",
     &kTraceCauseParams},
    {ToolId::kTraceCauseChain, "trace_cause_chain",
     "Deep failure analysis: trace multi-hop causal chains backward from a bad outcome. Use when a "
     "single-hop trace doesn't reveal the root cause. E.g., 'service crashed' ← 'OOM' ← 'cache had no "
     "TTL' ← 'Redis configured without expiry'. Parameters: outcome_description, max_depth (default "
     "3), min_confidence (default 0.5), limit (default 5).",
     &kTraceCauseChainParams},
    {ToolId::kSearchPatterns, "search_patterns",
     "Search mined cross-task patterns (meta-causal edges): decisions that are similar_to each other, "
     "repeated across tasks, contradicts each other, or refines an earlier failed attempt. Use this "
     "to recall abstracted lessons that span multiple task domains.",
     &kSearchPatternsParams},
    {ToolId::kCausalDirectory, "causal_directory",
     "L0 directory of your recent decisions and their outcomes — a compact pointer list meant to be "
     "pinned in the agent's system prompt so it always knows what past experience it holds. Entries "
     "are one-line pointers; use trace_cause / search_causal / intervention_query with the decision "
     "texts for full details.",
     &kCausalDirectoryParams},
    {ToolId::kInterventionQuery, "intervention_query",
     "Maradel Rung-2 intervention: BEFORE taking an action, query what outcomes similar past actions "
     "caused. Returns predicted effects with causal paths and confidence, labeled "
     "safe/warning/danger.",
     &kInterventionQueryParams},
    {ToolId::kCounterfactualQuery, "counterfactual_query",
     "Contrastive (empirical) counterfactual: compare the recorded outcomes of a decision vs an "
     "alternative in similar past situations, with same-context branch (fork) evidence when "
     "available. Call when choosing between two concrete options BEFORE acting. Every verdict is "
     "logged as a falsifiable prediction that resolves automatically when either option is later "
     "recorded (see prediction_report). Reports recorded evidence — this is NOT a Maradel Rung-3 SCM "
     "counterfactual.",
     &kCounterfactualParams},
    {ToolId::kPredictionReport, "prediction_report",
     "Prediction-ledger calibration dashboard: every counterfactual_query verdict is logged as a "
     "falsifiable prediction and auto-resolves when either option is later recorded. This reports "
     "accuracy overall, per method, and per task_tag, plus pending predictions. Call periodically to "
     "check whether the system's counterfactual advice is actually any good.",
     nullptr},
    {ToolId::kReconstructLesson, "reconstruct_lesson",
     "Reconstructive retrieval (Quillon 2007): fetch the Markov-blanket causal subgraph around a "
     "topic and, when an LLM is configured, reconstruct a coherent lesson narrative from it instead "
     "of returning raw records. Call when you want the distilled lesson of a past episode rather than "
     "individual edges. Optional calibrate=N (>= 2) generates N independent reconstructions and warns "
     "when they disagree — disagreement marks unreliable memories.",
     &kReconstructLessonParams},
};

}  // namespace

// Returns a span over the static array, so nothing is copied and the view stays valid for the life
// of the program. Its length is the number of initializers in kTools.
std::span<const ToolSpec> tool_catalogue() { return kTools; }

}  // namespace quorvane::mcp
