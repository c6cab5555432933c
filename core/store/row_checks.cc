// Type checks of the shared row shapes, for scans that read many rows but
// keep few of them.
#include "core/store/rows.h"

namespace quorvane::store {
namespace {

enum class Col { kInt, kReal, kText, kOptInt, kOptText };

// The strict reader's verdict on one column, reading a value only when it
// would fail (so the error is the reader's own).
Status check(const Statement& r, int col, Col kind) {
  const int t = r.column_type(col);
  switch (kind) {
    case Col::kInt:
      if (t == SQLITE_INTEGER) return {};
      return r.int64(col).error();
    case Col::kReal:
      if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return {};
      return r.real(col).error();
    case Col::kText:
      if (t == SQLITE_TEXT) return {};
      return r.text(col).error();
    case Col::kOptInt:
      if (t == SQLITE_INTEGER || t == SQLITE_NULL) return {};
      return r.int64(col).error();
    case Col::kOptText:
      if (t == SQLITE_TEXT || t == SQLITE_NULL) return {};
      return r.text(col).error();
  }
  return {};
}

// Column kinds in the order edge_from_row reads EDGE_COLUMNS.
constexpr Col kEdgeColumns[] = {Col::kInt,     Col::kText,   Col::kText,    Col::kText,    Col::kText,
                                Col::kText,    Col::kReal,   Col::kOptText, Col::kInt,     Col::kOptInt,
                                Col::kInt,     Col::kOptInt, Col::kText,    Col::kInt,     Col::kOptText,
                                Col::kOptInt,  Col::kOptText, Col::kOptText, Col::kOptText};
// Column kinds in the order fact_from_row reads FACT_COLUMNS.
constexpr Col kFactColumns[] = {Col::kInt,  Col::kText, Col::kText, Col::kText,
                                Col::kText, Col::kReal, Col::kInt,  Col::kInt};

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
