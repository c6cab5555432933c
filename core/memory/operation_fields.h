// The fields of each memory operation's request, in parameter order: the
// field table's parameter lists (core/memory/operation_table.h), visible
// to the compiler so that a face can bind its arguments with each field's
// kind and member known at compile time. Constant data only.
#pragma once

#include <array>

#include "core/memory/operation_table.h"

namespace quorvane::memory {

// The fields of `Request`; none unless specialised below.
template <class Request>
struct RequestFields {
  // A built-in array cannot have zero elements, so the unspecialised case is an empty std::array.
  // PredictionReportRequest is used in operation_table.cc but has no specialisation here, so it
  // binds no fields.
  static constexpr std::array<Field<Request>, 0> value{};
};

// Each specialisation lists its request's members in the order a face takes them as parameters.
// Reordering entries reorders the parameters callers see.
template <>
struct RequestFields<RecordDecisionRequest> {
  // The array length is deduced from the initialisers, and a static constexpr data member is
  // implicitly inline, so every file including this header shares one definition.
  static constexpr Field<RecordDecisionRequest> value[] = {
      {"decision", FieldKind::kText, slot<&RecordDecisionRequest::decision>,
       "What you decided to do"},
      {"outcome", FieldKind::kText, slot<&RecordDecisionRequest::outcome>,
       "What actually happened as a result"},
      {"relation", FieldKind::kText, slot<&RecordDecisionRequest::relation>,
       "Relationship: caused, enabled, prevented, or no_effect"},
      {"task_tag", FieldKind::kText, slot<&RecordDecisionRequest::task_tag>,
       "Task category for future retrieval"},
      {"confidence_source", FieldKind::kOptionalText, slot<&RecordDecisionRequest::confidence_source>,
       "Confidence source. Use: temporal, rule, llm_inferred, or user_feedback"},
      {"context", FieldKind::kOptionalText, slot<&RecordDecisionRequest::context>,
       "Short description of the situation the decision was made in (environment, constraints, key "
       "parameters). Same task_tag + context ⇒ comparable branch (fork)"},
      {"influenced_by", FieldKind::kOptionalIdList, slot<&RecordDecisionRequest::influenced_by>,
       "Edge IDs from search results / record responses (the #N values) that influenced this decision — "
       "builds the influence chain for error-propagation tracing"},
  };
};

// The remember request has two fields: messages of the plain kText kind, and date as optional
// text.
template <>
struct RequestFields<RememberRequest> {
  // The YYYY-MM-DD form and the today default appear only in the description text. No entry here
  // carries a format or a default value.
  static constexpr Field<RememberRequest> value[] = {
      {"messages", FieldKind::kText, slot<&RememberRequest::messages>,
       "Conversation text to extract memories from"},
      {"date", FieldKind::kOptionalText, slot<&RememberRequest::date>,
       "Session date (YYYY-MM-DD), defaults to today"},
  };
};

// All six search_causal entries use optional kinds (text, count, flag); none is the plain kText.
template <>
struct RequestFields<SearchCausalRequest> {
  // The defaults quoted in these descriptions (5, l2, 0, false) exist only as text. None of these
  // entries has the fifth initialiser that resolve_updates' apply carries.
  static constexpr Field<SearchCausalRequest> value[] = {
      {"task_tag", FieldKind::kOptionalText, slot<&SearchCausalRequest::task_tag>,
       "Task category to search within"},
      {"query", FieldKind::kOptionalText, slot<&SearchCausalRequest::query>,
       "Text to match against past decisions and outcomes"},
      {"limit", FieldKind::kOptionalCount, slot<&SearchCausalRequest::limit>,
       "Maximum results to return (default 5)"},
      {"detail_level", FieldKind::kOptionalText, slot<&SearchCausalRequest::detail_level>,
       "Detail level: l0 (summary), l1 (overview), l2 (full, default)"},
      {"max_tokens", FieldKind::kOptionalCount, slot<&SearchCausalRequest::max_tokens>,
       "Max output tokens (0 = unlimited, default 0)"},
      {"explain", FieldKind::kOptionalFlag, slot<&SearchCausalRequest::explain>,
       "Explain recall provenance per result (default false)"},
  };
};

// The record_fact key and value are plain text. confidence is one of only two kOptionalNumber
// fields in this header, the other being trace_cause_chain's min_confidence.
template <>
struct RequestFields<RecordFactRequest> {
  // The scope words user, session and agent, and the 0.0-1.0 range, appear only in descriptions;
  // this table encodes neither.
  static constexpr Field<RecordFactRequest> value[] = {
      {"key", FieldKind::kText, slot<&RecordFactRequest::key>,
       "Fact category: 'preference', 'tech_stack', 'config', 'project', ..."},
      {"value", FieldKind::kText, slot<&RecordFactRequest::value>,
       "The fact itself"},
      {"scope", FieldKind::kOptionalText, slot<&RecordFactRequest::scope>,
       "Scope: user (default), session, or agent"},
      {"confidence", FieldKind::kOptionalNumber, slot<&RecordFactRequest::confidence>,
       "Confidence 0.0-1.0 (default 0.8)"},
      {"replace_same_key", FieldKind::kOptionalFlag, slot<&RecordFactRequest::replace_same_key>,
       "If true, invalidate other valid facts with the same key and scope"},
  };
};

// Same optional query, scope and limit shape as the fact filters of search_memory, without its
// detail or explain options.
template <>
struct RequestFields<SearchFactsRequest> {
  static constexpr Field<SearchFactsRequest> value[] = {
      {"query", FieldKind::kOptionalText, slot<&SearchFactsRequest::query>,
       "Text to match against fact keys and values"},
      {"scope", FieldKind::kOptionalText, slot<&SearchFactsRequest::scope>,
       "Only return facts of this scope"},
      {"limit", FieldKind::kOptionalCount, slot<&SearchFactsRequest::limit>,
       "Maximum results to return (default 5)"},
  };
};

// Unlike search_causal, query here is plain kText rather than optional, and the quoted default
// limit is 10, not 5.
template <>
struct RequestFields<SearchMemoryRequest> {
  // task_tag filters only causal episodes and scope only facts, per their descriptions; each field
  // binds to its own member.
  static constexpr Field<SearchMemoryRequest> value[] = {
      {"query", FieldKind::kText, slot<&SearchMemoryRequest::query>,
       "Text matched against ALL memory layers at once"},
      {"task_tag", FieldKind::kOptionalText, slot<&SearchMemoryRequest::task_tag>,
       "Task category filter applied to causal episodes"},
      {"scope", FieldKind::kOptionalText, slot<&SearchMemoryRequest::scope>,
       "Scope filter applied to facts"},
      {"limit", FieldKind::kOptionalCount, slot<&SearchMemoryRequest::limit>,
       "Maximum fused results to return (default 10)"},
      {"detail_level", FieldKind::kOptionalText, slot<&SearchMemoryRequest::detail_level>,
       "Detail level: l0 (pointer), l1 (overview), l2 (full, default)"},
      {"max_tokens", FieldKind::kOptionalCount, slot<&SearchMemoryRequest::max_tokens>,
       "Max output tokens (0 = unlimited, default 0)"},
      {"explain", FieldKind::kOptionalFlag, slot<&SearchMemoryRequest::explain>,
       "Explain recall provenance per result (default false)"},
  };
};

// Single-field request: the outcome text alone.
template <>
struct RequestFields<TraceCauseRequest> {
  static constexpr Field<TraceCauseRequest> value[] = {
      {"outcome_description", FieldKind::kText, slot<&TraceCauseRequest::outcome_description>,
       "Description of what went wrong"},
  };
};

// Extends trace_cause's single field with depth, confidence floor and chain count. The same
// outcome_description name binds to this request's own member.
template <>
struct RequestFields<TraceCauseChainRequest> {
  // max_depth and limit are counts, while min_confidence is a number, so a fractional threshold
  // like 0.5 binds through a different kind.
  static constexpr Field<TraceCauseChainRequest> value[] = {
      {"outcome_description", FieldKind::kText, slot<&TraceCauseChainRequest::outcome_description>,
       "Description of what went wrong"},
      {"max_depth", FieldKind::kOptionalCount, slot<&TraceCauseChainRequest::max_depth>,
       "Maximum hops to trace backward (default 3)"},
      {"min_confidence", FieldKind::kOptionalNumber, slot<&TraceCauseChainRequest::min_confidence>,
       "Minimum confidence threshold for each hop (default 0.5)"},
      {"limit", FieldKind::kOptionalCount, slot<&TraceCauseChainRequest::limit>,
       "Maximum causal chains to return (default 5)"},
  };
};

// edge_id uses kEdgeId, a kind of its own rather than kOptionalCount, and is the first parameter.
template <>
struct RequestFields<InvalidateDecisionRequest> {
  // The reason text is described as confirmation only.
  static constexpr Field<InvalidateDecisionRequest> value[] = {
      {"edge_id", FieldKind::kEdgeId, slot<&InvalidateDecisionRequest::edge_id>,
       "ID of the causal edge to invalidate"},
      {"reason", FieldKind::kOptionalText, slot<&InvalidateDecisionRequest::reason>,
       "Reason for invalidation (optional, for confirmation only)"},
  };
};

// Two optional fields: how many candidates to judge, and whether to write.
template <>
struct RequestFields<ResolveUpdatesRequest> {
  // apply is the only entry in this header with a fifth initialiser, the string "False", matching
  // the preview-by-default behaviour its description states.
  static constexpr Field<ResolveUpdatesRequest> value[] = {
      {"limit", FieldKind::kOptionalCount, slot<&ResolveUpdatesRequest::limit>,
       "Max candidates to judge this call (default 20)"},
      {"apply", FieldKind::kOptionalFlag, slot<&ResolveUpdatesRequest::apply>,
       "Preview by default; set true to actually write the supersession marks", "False"},
  };
};

// Query and task_tag here match patterns or either endpoint of a meta edge, per the descriptions.
template <>
struct RequestFields<SearchPatternsRequest> {
  static constexpr Field<SearchPatternsRequest> value[] = {
      {"query", FieldKind::kOptionalText, slot<&SearchPatternsRequest::query>,
       "Text to match against patterns or endpoint decisions"},
      {"task_tag", FieldKind::kOptionalText, slot<&SearchPatternsRequest::task_tag>,
       "Task category filter (matches either endpoint)"},
      {"limit", FieldKind::kOptionalCount, slot<&SearchPatternsRequest::limit>,
       "Maximum results to return (default 10)"},
  };
};

// Same shape as invalidate_decision's list, with the same kEdgeId kind, but bound to
// InvalidatePatternRequest's members.
template <>
struct RequestFields<InvalidatePatternRequest> {
  static constexpr Field<InvalidatePatternRequest> value[] = {
      {"edge_id", FieldKind::kEdgeId, slot<&InvalidatePatternRequest::edge_id>,
       "ID of the meta-causal (pattern) edge to invalidate"},
      {"reason", FieldKind::kOptionalText, slot<&InvalidatePatternRequest::reason>,
       "Reason for invalidation (optional, for confirmation only)"},
  };
};

template <>
struct RequestFields<CausalDirectoryRequest> {
  // One optional count; the quoted default of 20 is text only.
  static constexpr Field<CausalDirectoryRequest> value[] = {
      {"limit", FieldKind::kOptionalCount, slot<&CausalDirectoryRequest::limit>,
       "Maximum directory entries to return (default 20)"},
  };
};

// action is the only plain text field; the rest narrow or bound the forward trace.
template <>
struct RequestFields<InterventionQueryRequest> {
  // Per its description, task_tag limits the chains reported but not the stratified summary.
  static constexpr Field<InterventionQueryRequest> value[] = {
      {"action", FieldKind::kText, slot<&InterventionQueryRequest::action>,
       "Description of the action you are about to take"},
      {"task_tag", FieldKind::kOptionalText, slot<&InterventionQueryRequest::task_tag>,
       "Task category to restrict reported chains to (stratified summary still covers all chains)"},
      {"max_depth", FieldKind::kOptionalCount, slot<&InterventionQueryRequest::max_depth>,
       "Maximum hops to trace forward (default 3)"},
      {"limit", FieldKind::kOptionalCount, slot<&InterventionQueryRequest::limit>,
       "Maximum predicted-effect chains to return (default 5)"},
  };
};

// Both sides of the comparison, decision and alternative, are plain kText. task_tag and limit
// apply to each side.
template <>
struct RequestFields<CounterfactualQueryRequest> {
  static constexpr Field<CounterfactualQueryRequest> value[] = {
      {"decision", FieldKind::kText, slot<&CounterfactualQueryRequest::decision>,
       "The decision that was (or would be) taken"},
      {"alternative", FieldKind::kText, slot<&CounterfactualQueryRequest::alternative>,
       "The alternative option to compare against"},
      {"task_tag", FieldKind::kOptionalText, slot<&CounterfactualQueryRequest::task_tag>,
       "Task category to restrict both sides to"},
      {"limit", FieldKind::kOptionalCount, slot<&CounterfactualQueryRequest::limit>,
       "Maximum recorded episodes per side (default 5)"},
  };
};

// Three fields; only query is plain kText.
template <>
struct RequestFields<ReconstructLessonRequest> {
  // calibrate is a count where 0 means off, and the need for at least 2 is stated only in the
  // description text.
  static constexpr Field<ReconstructLessonRequest> value[] = {
      {"query", FieldKind::kText, slot<&ReconstructLessonRequest::query>,
       "Topic or past decision text to reconstruct the lesson for"},
      {"max_edges", FieldKind::kOptionalCount, slot<&ReconstructLessonRequest::max_edges>,
       "Maximum edges in the causal subgraph (default 20)"},
      {"calibrate", FieldKind::kOptionalCount, slot<&ReconstructLessonRequest::calibrate>,
       "Generate N independent reconstructions and report their agreement (default 0 = off; needs >= 2)"},
  };
};

}  // namespace quorvane::memory
