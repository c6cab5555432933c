// The seventeen MCP tools as data: each tool's name and description, and
// the parameter record its arguments are read into (record name, optional
// documentation text, fields with kind and description). The texts are
// what agents read to choose and call a tool and are served exactly as
// they stand here. Immutable; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace quorvane::mcp {

enum class FieldKind {
  kText,             // a string; required
  kOptionalText,     // a string, or absent / null
  kOptionalCount,    // an unsigned 64-bit integer, or absent / null
  kEdgeId,           // a signed 64-bit integer; required
  kOptionalNumber,   // any JSON number (64-bit float), or absent / null
  kOptionalFlag,     // a boolean, or absent / null
  kOptionalIdList,   // an array of signed 64-bit integers, or absent / null
};

// Whether the field must be given (its name goes into the schema's "required").
constexpr bool is_required(FieldKind kind) { return kind == FieldKind::kText || kind == FieldKind::kEdgeId; }

struct FieldSpec {
  std::string_view name;
  FieldKind kind;
  std::string_view description;
};

struct RecordSpec {
  std::string_view name;                 // e.g. "RecordDecisionParams"
  std::optional<std::string_view> doc;   // the schema's root "description"
  std::span<const FieldSpec> fields;     // in record order
};

enum class ToolId {
  kRecordDecision,
  kRemember,
  kSearchCausal,
  kRecordFact,
  kSearchFacts,
  kSearchMemory,
  kTraceCause,
  kTraceCauseChain,
  kInvalidateDecision,
  kResolveUpdates,
  kSearchPatterns,
  kInvalidatePattern,
  kCausalDirectory,
  kInterventionQuery,
  kCounterfactualQuery,
  kPredictionReport,
  kReconstructLesson,
};

struct ToolSpec {
  ToolId id;
  std::string_view name;
  std::string_view description;
  const RecordSpec* record;  // nullptr: the tool takes no arguments
};

// The seventeen tools in registration order (record_decision first,
// reconstruct_lesson last); listings sort them by name.
std::span<const ToolSpec> tool_catalogue();

}  // namespace quorvane::mcp
