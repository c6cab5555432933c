#include "cli/snapshot/snapshot_payload.h"

#include <utility>

#include "cli/snapshot/exporter.h"
#include "core/store/fact_counts.h"
#include "core/store/store.h"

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

Result<std::uint64_t> snapshot_fact_count(const store::CausalStore& store) {
  QV_ASSIGN(const std::int64_t n, store::count_all_facts(store));
  return static_cast<std::uint64_t>(n);
}

}  // namespace quorvane::snapshot
