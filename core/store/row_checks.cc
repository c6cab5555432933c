// Type checks of the shared row shapes, for scans that read many rows but
// keep few of them.
#include "core/store/rows.h"

namespace quorvane::store {
namespace {

enum class Col { Int, Real, Text, OptInt, OptText };

// The strict reader's verdict on one column, reading a value only when it
// would fail (so the error is the reader's own).
Status check(const Statement& r, int col, Col kind) {
  const int t = r.column_type(col);
  switch (kind) {
    case Col::Int:
      if (t == SQLITE_INTEGER) return {};
      return r.int64(col).error();
    case Col::Real:
      if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return {};
      return r.real(col).error();
    case Col::Text:
      if (t == SQLITE_TEXT) return {};
      return r.text(col).error();
    case Col::OptInt:
      if (t == SQLITE_INTEGER || t == SQLITE_NULL) return {};
      return r.int64(col).error();
    case Col::OptText:
      if (t == SQLITE_TEXT || t == SQLITE_NULL) return {};
      return r.text(col).error();
  }
  return {};
}

// Column kinds in the order CausalEdge::from_row reads EDGE_COLUMNS.
constexpr Col kEdgeColumns[] = {Col::Int,     Col::Text,   Col::Text,    Col::Text,    Col::Text,
                                Col::Text,    Col::Real,   Col::OptText, Col::Int,     Col::OptInt,
                                Col::Int,     Col::OptInt, Col::Text,    Col::Int,     Col::OptText,
                                Col::OptInt,  Col::OptText, Col::OptText, Col::OptText};
// Column kinds in the order AgentFact::from_row reads FACT_COLUMNS.
constexpr Col kFactColumns[] = {Col::Int, Col::Text, Col::Text, Col::Text, Col::Text, Col::Real, Col::Int, Col::Int};

}  // namespace

Status check_edge_row(const Statement& row) {
  for (int col = 0; col < static_cast<int>(std::size(kEdgeColumns)); ++col) QV_TRY(check(row, col, kEdgeColumns[col]));
  return {};
}

Status check_fact_row(const Statement& row) {
  for (int col = 0; col < static_cast<int>(std::size(kFactColumns)); ++col) QV_TRY(check(row, col, kFactColumns[col]));
  return {};
}

}  // namespace quorvane::store
