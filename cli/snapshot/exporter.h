// The exporter: reads the memory of a store (causal edges, meta edges, the
// chunks they reach, and facts) and renders it as snapshot records
// (records.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::snapshot {

struct ExportOptions {
  // Only edges with this task tag (meta edges and facts are not filtered by
  // it, nor by min_confidence or since).
  std::optional<std::string> task_tag;
  // Only edges with at least this confidence.
  double min_confidence = 0.0;
  // Only edges with an event time at least this (Unix seconds).
  std::int64_t since = 0;
  // Off: only edges, meta edges and facts whose valid_to is NULL.
  bool include_invalidated = false;
  // Pass every chunk text and fact value through redact_text (redact.h).
  bool redact = true;

  // The whole store, invalidated rows included and nothing redacted: what a
  // commit payload holds.
  static ExportOptions full_snapshot() {
    return {.min_confidence = 0.0, .since = 0, .include_invalidated = true, .redact = false};
  }
};

struct ExportOutput {
  // The header line, the chunk lines (by id), the edge lines (by edge id),
  // the meta-edge lines (by meta-edge id), the fact lines (by key, value,
  // scope); no line ends. A store without facts gives no fact line, so its
  // lines are those of an export that knew no facts.
  std::vector<std::string> lines;
  std::uint64_t chunks = 0;
  std::uint64_t edges = 0;
  std::uint64_t meta_edges = 0;
  std::uint64_t facts = 0;
  // Redaction hits summed over all chunk texts and fact values (0 when not
  // redacting).
  std::uint64_t redacted = 0;
};

// Exports the store as JSONL records. The edge filters are bound as SQL
// parameters. Edges and meta edges whose chunks are missing are left out, as
// are edges whose confidence or event time is NULL; only chunks that an
// exported edge or meta edge reaches are written, once per distinct text,
// with the created_at of the first row that carried that text (edges by id,
// from end first, then meta edges by id). Facts carry their key, value,
// scope, source, confidence, created_at, updated_at and valid_to. Apart from
// the header's exported_at, the lines depend only on the stored rows and the
// options.
//
// Holds one pooled connection while reading and gives it back before the
// chunk lines are built. Errors (no lines are returned): the store's
// checkout and query errors; a column whose storage class its record does
// not allow (a NULL relation or confidence, for example) or a text that is
// not valid UTF-8; and two different chunk texts that share one
// content-derived id, which could not be told apart in the output.
//
// Only reads; the three queries are not wrapped in one transaction. Safe to
// call from any thread.
Result<ExportOutput> export_jsonl(const store::CausalStore& store, const ExportOptions& options);

}  // namespace quorvane::snapshot
