// The importer: merges snapshot records (records.h) into a store. Chunks are
// added by their text, causal edges, meta edges and facts that the store
// does not hold yet are written, and the ones it holds are recognised as
// duplicates or, on request, aligned with the imported state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::snapshot {

struct ImportStats {
  std::uint64_t imported = 0;           // edges, meta edges and facts written (dry run: that would be)
  std::uint64_t aligned = 0;            // already present, updated under alignment
  std::uint64_t skipped_duplicate = 0;  // already present, left alone
  std::uint64_t skipped_invalid = 0;    // lines that could not be used
  // Fact records among the first three counts: a text without any (for
  // example a commit payload written before snapshots carried facts) says
  // nothing about the facts of the store it came from.
  std::uint64_t fact_records = 0;

  ImportStats& operator+=(const ImportStats& o) {
    imported += o.imported;
    aligned += o.aligned;
    skipped_duplicate += o.skipped_duplicate;
    skipped_invalid += o.skipped_invalid;
    fact_records += o.fact_records;
    return *this;
  }
  bool operator==(const ImportStats&) const = default;
};

struct ImportOptions {
  // Replaces the task tag of every newly written edge.
  std::optional<std::string> task_tag;
  // Only look up: count what would be written, write nothing.
  bool dry_run = false;
  // A record that duplicates a stored edge sets that edge's confidence and
  // valid_to (meta edges: confidence, valid_from, valid_to; facts:
  // confidence, valid_to, updated_at) instead of being skipped.
  bool align = false;
};

// Imports JSONL `text`, one record a line ("\n", or "\r\n"; lines are
// trimmed of Unicode white space and blank ones skipped).
//
// - A line that is not exactly one JSON object with a "type" of "header",
//   "chunk", "edge", "meta_edge" or "fact", or that lacks a required field
//   (a fact: key, value and a scope the store accepts), counts as
//   skipped_invalid. Fields of the wrong JSON type count as missing and
//   take their defaults (confidence 0.5, a fact's 0.8; event_time 0,
//   discovered_by "llm_inferred", discovered_at now, valid_from =
//   discovered_at; a fact's created_at now, updated_at = created_at, source
//   "agent"; the rest NULL). A confidence beyond the double range counts as
//   missing; a finite one is stored clamped into [0, 1].
// - A chunk line maps its "id" to its "text" for the lines below it and
//   writes the chunk under the content-derived id of its text. Edge and meta
//   edge ends are resolved only through chunk lines above them.
// - An edge duplicates a stored one with the same end texts, relation and
//   event time and, unless aligning, the same valid_to: a live record never
//   folds into a closed row, nor a closed one into a live row (or a row
//   closed at another time). Under alignment the first stored twin is
//   aligned whatever its validity. A meta edge duplicates one with the same
//   end texts and relation.
// - A fact is the stored one of the same key, value and scope (see
//   import_fact in importer.cc): a new one is written and indexed for
//   search; a live record revives a retired row; a closed record leaves a
//   live row alone unless aligning. Once every line is read, each fact the
//   import made live retires the other live values of its key and scope
//   (valid_to now, superseded_by the fact), as a replacing record_fact
//   does, sparing the values the same text carries as live; an import that
//   ends with an error retires nothing.
// - When the content-derived id of a text is already held by a different
//   stored text, the line that needs that chunk row counts as
//   skipped_invalid and nothing of it points at the other text.
// - Every header line must carry format_version 1; any other value ends the
//   import with "unsupported format_version {} (expected 1)".
//
// Errors: that header error, and the store's errors (a connection, a failed
// statement, a relation or polarity the schema refuses). Rows written for
// the lines before an error stay in the database. Writes go in short
// transactions of many records (committed at least every 50 ms), so other
// connections see the rows appear in steps. A dry run only reads.
// Single-threaded; shares the store's pool with other users.
Result<ImportStats> import_jsonl(const store::CausalStore& store, std::string_view text, const ImportOptions& options);

}  // namespace quorvane::snapshot
