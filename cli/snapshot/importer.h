// The importer: merges snapshot records (records.h) into a store. Chunks are
// added by their text, causal edges and meta edges that the store does not
// hold yet are written, and the ones it holds are recognised as duplicates
// or, on request, aligned with the imported state.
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
  std::uint64_t imported = 0;           // edges and meta edges written (dry run: that would be)
  std::uint64_t aligned = 0;            // already present, updated under alignment
  std::uint64_t skipped_duplicate = 0;  // already present, left alone
  std::uint64_t skipped_invalid = 0;    // lines that could not be used

  ImportStats& operator+=(const ImportStats& o) {
    imported += o.imported;
    aligned += o.aligned;
    skipped_duplicate += o.skipped_duplicate;
    skipped_invalid += o.skipped_invalid;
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
  // valid_to (meta edges: confidence, valid_from, valid_to) instead of being
  // skipped.
  bool align = false;
};

// Imports JSONL `text`, one record a line ("\n", or "\r\n"; lines are
// trimmed of Unicode white space and blank ones skipped).
//
// - A line that is not exactly one JSON object with a "type" of "header",
//   "chunk", "edge" or "meta_edge", or that lacks a required field, counts
//   as skipped_invalid. Fields of the wrong JSON type count as missing and
//   take their defaults (confidence 0.5, event_time 0, discovered_by
//   "llm_inferred", discovered_at now, valid_from = discovered_at, the rest
//   NULL).
// - A chunk line maps its "id" to its "text" for the lines below it and
//   writes the chunk under the content-derived id of its text. Edge and meta
//   edge ends are resolved only through chunk lines above them.
// - An edge duplicates a stored one with the same end texts, relation and
//   event time; a meta edge one with the same end texts and relation.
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
