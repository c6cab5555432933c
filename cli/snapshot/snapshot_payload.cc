#include "cli/snapshot/snapshot_payload.h"

#include <utility>

#include "cli/snapshot/exporter.h"

namespace quorvane::snapshot {

Result<SnapshotPayload> snapshot_payload_lines(const store::CausalStore& store) {
  QV_ASSIGN(ExportOutput out, export_jsonl(store, ExportOptions::full_snapshot()));
  SnapshotPayload payload;
  payload.counts = {.edges = out.edges, .meta_edges = out.meta_edges, .chunks = out.chunks};
  if (!out.lines.empty()) out.lines.erase(out.lines.begin());  // the header record
  payload.lines = std::move(out.lines);
  return payload;
}

Result<Counts> snapshot_counts(const store::CausalStore& store) {
  QV_ASSIGN(SnapshotPayload payload, snapshot_payload_lines(store));
  return payload.counts;
}

}  // namespace quorvane::snapshot
