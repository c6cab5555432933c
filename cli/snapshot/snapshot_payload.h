// The payload of a commit: the whole store as snapshot records, without the
// header record, in the exporter's order (chunks, edges, meta edges, facts).
// Invalidated edges and retired facts are included and nothing is redacted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/snapshot/commit_object.h"
#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::snapshot {

struct SnapshotPayload {
  std::vector<std::string> lines;  // no line ends
  Counts counts;                   // as the exporter counted them
};

// Exports `store` (ExportOptions::full_snapshot) and drops the header line.
// Errors: the exporter's. Reads only; safe from any thread.
Result<SnapshotPayload> snapshot_payload_lines(const store::CausalStore& store);

// The counts of snapshot_payload_lines, for reports of what a database holds.
Result<Counts> snapshot_counts(const store::CausalStore& store);

// The number of fact records a payload of `store` holds: its facts, live
// and retired. Errors: the store's.
Result<std::uint64_t> snapshot_fact_count(const store::CausalStore& store);

}  // namespace quorvane::snapshot
