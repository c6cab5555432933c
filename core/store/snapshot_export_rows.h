// The reads of a snapshot export: causal edges, meta edges and facts, each
// with a cursor whose readers name the columns the export writes.
//
// A cursor is opened on the caller's connection (the exporter runs the
// three reads on one pooled connection; pass the same one to all three)
// and steps rows in ascending edge id (facts: by key, value, scope). Text
// readers give views valid until the next step, and are strict: a column
// that is not TEXT is the column reader's type error, and TEXT that is not
// valid UTF-8 is "Invalid UTF-8 in column at index: {i}, name: {name}".
// Integer and real readers are the Statement's. Errors of opening or
// stepping are the store's. One thread per cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// One chunk end of an edge row: the chunk's text and created_at.
struct ExportEnd {
  std::string_view text;
  std::int64_t created_at = 0;
};

// Strict readers over the current row of one statement.
class ExportRowsBase {
 public:
  // Steps to the next row: false when done.
  Result<bool> next() { return st_.step(); }

 protected:
  explicit ExportRowsBase(Statement st) : st_(std::move(st)) {}
  Result<std::string_view> text(int col) const;
  Result<std::optional<std::string_view>> opt_text(int col) const;
  // INTEGER as a flag: 0 is false, any other value true.
  Result<std::optional<bool>> opt_flag(int col) const;
  // The text at `col` and the integer after it (reads text first).
  Result<ExportEnd> end(int col) const;

  Statement st_;
};

// Which causal edges an export takes: confidence >= min_confidence,
// event_time >= since, live ones only unless include_invalidated, and only
// those of task_tag when given.
struct EdgeExportFilter {
  double min_confidence = 0.0;
  std::int64_t since = 0;
  bool include_invalidated = false;
  std::optional<std::string> task_tag;
};

class EdgeExportRows : public ExportRowsBase {
 public:
  static Result<EdgeExportRows> open(Connection& conn, const EdgeExportFilter& filter);
  Result<ExportEnd> from_end() const { return end(1); }
  Result<ExportEnd> to_end() const { return end(4); }
  Result<std::string_view> relation() const { return text(6); }
  Result<double> confidence() const { return st_.real(7); }
  Result<std::optional<std::string_view>> task_tag() const { return opt_text(8); }
  Result<std::int64_t> event_time() const { return st_.int64(9); }
  Result<std::int64_t> discovered_at() const { return st_.int64(10); }
  Result<std::optional<std::int64_t>> valid_to() const { return st_.opt_int64(11); }
  Result<std::string_view> discovered_by() const { return text(12); }
  Result<std::optional<std::string_view>> outcome_polarity() const { return opt_text(13); }

 private:
  using ExportRowsBase::ExportRowsBase;
};

// Meta edges, live ones only unless `include_invalidated`.
class MetaEdgeExportRows : public ExportRowsBase {
 public:
  static Result<MetaEdgeExportRows> open(Connection& conn, bool include_invalidated);
  Result<ExportEnd> from_end() const { return end(1); }
  Result<ExportEnd> to_end() const { return end(4); }
  Result<std::string_view> relation() const { return text(6); }
  Result<std::optional<std::string_view>> pattern() const { return opt_text(7); }
  Result<double> confidence() const { return st_.real(8); }
  Result<std::int64_t> discovered_at() const { return st_.int64(9); }
  Result<std::optional<std::int64_t>> valid_to() const { return st_.opt_int64(10); }
  Result<std::optional<std::int64_t>> strata_count() const { return st_.opt_int64(11); }
  Result<std::optional<std::string_view>> strata() const { return opt_text(12); }
  Result<std::optional<bool>> confounded() const { return opt_flag(13); }
  Result<std::optional<bool>> simpson() const { return opt_flag(14); }
  Result<std::optional<std::int64_t>> valid_from() const { return st_.opt_int64(15); }

 private:
  using ExportRowsBase::ExportRowsBase;
};

// Facts in the order of their unique (key, value, scope), which does not
// depend on the order they were recorded in; live ones only unless
// `include_invalidated`.
class FactExportRows : public ExportRowsBase {
 public:
  static Result<FactExportRows> open(Connection& conn, bool include_invalidated);
  Result<std::string_view> key() const { return text(0); }
  Result<std::string_view> value() const { return text(1); }
  Result<std::string_view> scope() const { return text(2); }
  Result<std::string_view> source() const { return text(3); }
  Result<double> confidence() const { return st_.real(4); }
  Result<std::int64_t> created_at() const { return st_.int64(5); }
  Result<std::int64_t> updated_at() const { return st_.int64(6); }
  Result<std::optional<std::int64_t>> valid_to() const { return st_.opt_int64(7); }

 private:
  using ExportRowsBase::ExportRowsBase;
};

}  // namespace quorvane::store
