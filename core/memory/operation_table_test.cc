/*
 * Checks the field table's rules at compile time and its store path at run time. File-scope
 * static_asserts run field_fits on fields whose kind does not match their setter, or whose Python
 * default does not suit their kind, and on two that do. The first test calls store_field with
 * matching and mismatching value types; the second walks Operations::for_each to check the count,
 * the distinct names and the non-empty texts.
 */
#include "core/memory/operation_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorvane::memory {
namespace {

// A field whose kind does not fit its member is refused when the table is
// compiled (checked() calls field_fits), so no face can read a value into a
// member of another type.
constexpr Field<SearchFactsRequest> kTextIntoCount{"limit", FieldKind::kText, slot<&SearchFactsRequest::limit>, ""};
// kOptionalCount needs the uint64 setter (variant index 1), but query's setter takes a string_view
// (index 0).
constexpr Field<SearchFactsRequest> kCountIntoText{"query", FieldKind::kOptionalCount, slot<&SearchFactsRequest::query>,
                                                   ""};
// The kind and setter agree here; only the default "5" fails, since a flag may show only "None",
// "False" or "True".
constexpr Field<ResolveUpdatesRequest> kFlagShowingACount{"apply", FieldKind::kOptionalFlag,
                                                          slot<&ResolveUpdatesRequest::apply>, "", "5"};
// The setter fits the count kind, but "False" is allowed only for kOptionalFlag.
constexpr Field<ResolveUpdatesRequest> kCountShowingFalse{"limit", FieldKind::kOptionalCount,
                                                          slot<&ResolveUpdatesRequest::limit>, "", "False"};
static_assert(!field_fits(kTextIntoCount));
static_assert(!field_fits(kCountIntoText));
static_assert(!field_fits(kFlagShowingACount));
static_assert(!field_fits(kCountShowingFalse));
static_assert(field_fits(Field<ResolveUpdatesRequest>{"apply", FieldKind::kOptionalFlag,
                                                      slot<&ResolveUpdatesRequest::apply>, "", "False"}));
// kOptionalText shares index 0 with kText, so an optional string member fits it.
static_assert(field_fits(Field<SearchFactsRequest>{"query", FieldKind::kOptionalText, slot<&SearchFactsRequest::query>,
                                                   ""}));

TEST(OperationTableTest, StoresAValueInItsMemberOnly) {
  SearchMemoryRequest r;
  // A string_view value matches the variant's first alternative, so scope is set.
  store_field(r, FieldSlot<SearchMemoryRequest>(slot<&SearchMemoryRequest::scope>), std::string_view("agent"));
  store_field(r, FieldSlot<SearchMemoryRequest>(slot<&SearchMemoryRequest::limit>), std::uint64_t{3});
  // A value of another type than the member's is not stored.
  store_field(r, FieldSlot<SearchMemoryRequest>(slot<&SearchMemoryRequest::max_tokens>), true);
  EXPECT_EQ(r.scope, "agent");
  EXPECT_EQ(r.limit, 3u);
  EXPECT_EQ(r.max_tokens, SearchMemoryRequest{}.max_tokens);
  // A member that no call touched keeps its nullopt default.
  EXPECT_FALSE(r.task_tag.has_value());

  RecordDecisionRequest d;
  store_field(d, FieldSlot<RecordDecisionRequest>(slot<&RecordDecisionRequest::influenced_by>),
              std::vector<std::int64_t>{});
  ASSERT_TRUE(d.influenced_by.has_value());  // an empty list is given, not absent
  EXPECT_TRUE(d.influenced_by->empty());
}

TEST(OperationTableTest, ListsSeventeenOperationsOfDistinctNames) {
  std::set<std::string> names;
  std::size_t without_fields = 0;
  Operations::for_each([&]<const auto & Op>() {
    names.emplace(Op.name);
    if (Op.fields.empty()) ++without_fields;
    EXPECT_FALSE(Op.tool_description.empty()) << Op.name;
    EXPECT_FALSE(Op.python_doc.empty()) << Op.name;
    for (const auto& f : Op.fields) EXPECT_FALSE(f.description.empty()) << Op.name << "." << f.name;
  });
  EXPECT_EQ(Operations::size, 17u);
  // Operations::size counts list entries and the set counts distinct names, so the two being equal
  // rules out a repeated name.
  EXPECT_EQ(names.size(), 17u);
  EXPECT_EQ(without_fields, 1u);  // prediction_report
  EXPECT_TRUE(kPredictionReport.fields.empty());
}

}  // namespace
}  // namespace quorvane::memory
