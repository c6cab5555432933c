// The field table: the seventeen memory operations as data, one entry each,
// from which every face is driven. An entry names the operation, lists its
// parameters in order (name, kind, the request member it fills, the text
// that describes it), runs it on an engine, and holds the texts the faces
// show: the MCP tool's description and parameter-record name, and the
// Python method's help text. The MCP layer renders the tool list and input
// schemas from it and reads a call's arguments into the request; the Python
// module builds its method table, signatures and argument binding from it.
// The defaults are the request members' own (core/memory/requests.h).
//
// Immutable, constant-initialised; thread-safe. Plain structs only, so the
// header stays light; the entries are defined in operation_table.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/memory/requests.h"

namespace quorvane::memory {

class MemoryEngine;

enum class FieldKind {
  kText,             // a string; required
  kOptionalText,     // a string, or absent / null
  kOptionalCount,    // an unsigned 64-bit integer, or absent / null
  kEdgeId,           // a signed 64-bit integer; required
  kOptionalNumber,   // any number (64-bit float), or absent / null
  kOptionalFlag,     // a boolean, or absent / null
  kOptionalIdList,   // a list of signed 64-bit integers, or absent / null
};

// Whether the field must be given.
constexpr bool is_required(FieldKind kind) { return kind == FieldKind::kText || kind == FieldKind::kEdgeId; }

// How a field's value goes into the request: a setter of one request
// member, taking the value type the field's kind reads (a text, a count, an
// edge id, a number, a flag, an id list). A given value replaces the
// member's default; an absent one (or a null) leaves it. Written in the
// table as slot<&SomeRequest::member>.
template <class Request>
using FieldSlot = std::variant<void (*)(Request&, std::string_view),           // kText, kOptionalText
                               void (*)(Request&, std::uint64_t),              // kOptionalCount
                               void (*)(Request&, std::int64_t),               // kEdgeId
                               void (*)(Request&, double),                     // kOptionalNumber
                               void (*)(Request&, bool),                       // kOptionalFlag
                               void (*)(Request&, std::vector<std::int64_t>)>;  // kOptionalIdList

template <auto Member>
struct MemberSetter;
template <class Request, class T, T Request::*Member>
struct MemberSetter<Member> {
  template <class U>
  struct Unwrap {
    using type = U;
  };
  template <class U>
  struct Unwrap<std::optional<U>> {
    using type = U;
  };
  // The member's type, or what its optional holds.
  using Value = typename Unwrap<T>::type;
  static void set(Request& request, Value value) { request.*Member = std::move(value); }
};

// The setter of the request member `Member` (a member of type V or
// std::optional<V>, for one of the value types above).
template <auto Member>
inline constexpr auto slot = &MemberSetter<Member>::set;

template <class Request>
struct Field {
  std::string_view name;  // a string literal (NUL-terminated)
  FieldKind kind;
  FieldSlot<Request> slot;
  std::string_view description;  // the field's text in the MCP input schema
  // The default the Python signature shows. "None" (the rule) accepts None
  // as not given; a flag may show "False" or "True" instead (its request
  // member's default), and then refuses None.
  std::string_view python_default = "None";
};

// The most fields an operation may have (the Python binding keeps that many
// arguments on its stack).
inline constexpr std::size_t kMaxFields = 16;

// The fields of each request, in parameter order, the required ones first
// (core/memory/operation_fields.h); none: the operation takes no arguments.
template <class Request>
struct RequestFields;

template <class Request>
struct Operation {
  using RequestType = Request;

  std::string_view name;  // the MCP tool's and the Python method's name
  std::span<const Field<Request>> fields = RequestFields<Request>::value;
  std::string (*run)(MemoryEngine& engine, const Request& request);

  // MCP: the tool's description, and the parameter record's name (the input
  // schema's "title") and documentation text (its root "description").
  std::string_view tool_description;
  std::string_view record_name;
  std::optional<std::string_view> record_doc;

  // Python: the method's help text, shown after the signature that the
  // fields give.
  std::string_view python_doc;
};

extern const Operation<RecordDecisionRequest> kRecordDecision;
extern const Operation<RememberRequest> kRemember;
extern const Operation<SearchCausalRequest> kSearchCausal;
extern const Operation<RecordFactRequest> kRecordFact;
extern const Operation<SearchFactsRequest> kSearchFacts;
extern const Operation<SearchMemoryRequest> kSearchMemory;
extern const Operation<TraceCauseRequest> kTraceCause;
extern const Operation<TraceCauseChainRequest> kTraceCauseChain;
extern const Operation<InvalidateDecisionRequest> kInvalidateDecision;
extern const Operation<ResolveUpdatesRequest> kResolveUpdates;
extern const Operation<SearchPatternsRequest> kSearchPatterns;
extern const Operation<InvalidatePatternRequest> kInvalidatePattern;
extern const Operation<CausalDirectoryRequest> kCausalDirectory;
extern const Operation<InterventionQueryRequest> kInterventionQuery;
extern const Operation<CounterfactualQueryRequest> kCounterfactualQuery;
extern const Operation<PredictionReportRequest> kPredictionReport;
extern const Operation<ReconstructLessonRequest> kReconstructLesson;

template <const auto&... Ops>
struct OperationList {
  static constexpr std::size_t size = sizeof...(Ops);
  // Calls f.template operator()<Op>() for every operation, in list order.
  template <class F>
  static void for_each(F&& f) {
    (f.template operator()<Ops>(), ...);
  }
};

// The seventeen operations in registration order (the Python method table's
// order; tool listings sort by name).
using Operations =
    OperationList<kRecordDecision, kRemember, kSearchCausal, kRecordFact, kSearchFacts, kSearchMemory, kTraceCause,
                  kTraceCauseChain, kInvalidateDecision, kResolveUpdates, kSearchPatterns, kInvalidatePattern,
                  kCausalDirectory, kInterventionQuery, kCounterfactualQuery, kPredictionReport, kReconstructLesson>;

// Stores `value` through `slot` when the slot takes the value's type; does
// nothing otherwise. The entries are checked at compile time to pair each
// kind with a setter of its value type, and a face reads each field as a
// value of its kind, so a value always finds its member.
template <class Request, class Value>
void store_field(Request& request, const FieldSlot<Request>& slot, Value&& value) {
  using V = std::remove_cvref_t<Value>;
  if (const auto* set = std::get_if<void (*)(Request&, V)>(&slot)) (*set)(request, std::forward<Value>(value));
}

// Whether `kind` fits the setter in `slot`, and `python_default` the kind.
template <class Request>
constexpr bool field_fits(const Field<Request>& f) {
  constexpr std::size_t kIndexOf[] = {0, 0, 1, 2, 3, 4, 5};  // by FieldKind
  if (f.slot.index() != kIndexOf[static_cast<std::size_t>(f.kind)]) return false;
  if (f.python_default == "None") return true;
  return f.kind == FieldKind::kOptionalFlag && (f.python_default == "False" || f.python_default == "True");
}

// Checks an entry at compile time and returns it: the names are string
// literals (the Python binding hands them on as C strings), the field names
// distinct; every field fits its member; required fields come first; at
// most kMaxFields; a parameter record name when there are fields.
template <class Request>
consteval Operation<Request> checked(Operation<Request> op) {
  // The body is not compared with nullptr here: a pointer converted from a
  // lambda is not a constant expression under the sanitizers' instrumentation.
  if (op.name.empty() || op.name.data()[op.name.size()] != '\0') {
    throw "an operation needs a name (a string literal)";
  }
  if (op.fields.size() > kMaxFields) throw "too many fields";
  if (!op.fields.empty() && op.record_name.empty()) throw "fields need a parameter record name";
  bool optional_seen = false;
  for (std::size_t i = 0; i < op.fields.size(); ++i) {
    const Field<Request>& f = op.fields[i];
    if (f.name.empty() || f.name.data()[f.name.size()] != '\0') throw "a field name must be a string literal";
    if (!field_fits(f)) throw "a field's kind does not fit its member";
    if (is_required(f.kind) && optional_seen) throw "required fields come first";
    optional_seen = optional_seen || !is_required(f.kind);
    for (std::size_t j = 0; j < i; ++j) {
      if (op.fields[j].name == f.name) throw "two fields of one name";
    }
  }
  return op;
}

}  // namespace quorvane::memory
