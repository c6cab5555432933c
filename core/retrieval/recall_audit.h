// The recall audit: one recall_audit row per unified recall, saying what was
// asked, by which front end, how the answer was found and what it returned,
// kept to 30 days and 10,000 rows by a prune after every hundredth write.
//
// Best effort and thread-safe: a failed write or prune is counted
// (quorvane_recall_audit_errors_total) and logged, never reported to the
// recall. The write counter that paces the prune is one atomic shared by
// the whole process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/retrieval/recall_types.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::retrieval {

inline constexpr std::int64_t RECALL_AUDIT_MAX_AGE_SECS = 2'592'000;  // 30 days
inline constexpr std::int64_t RECALL_AUDIT_MAX_ROWS = 10'000;
inline constexpr std::uint64_t kRecallAuditPrunePeriod = 100;  // writes between prunes

// seeds_json: a compact JSON array of {"id","source"} objects in seed order;
// "[]" when there are none or a text cannot be encoded.
std::string recall_seeds_json(const UnifiedRecall& recall);

// results_json: a compact JSON array of {"explain","key"} objects, one per
// entry of `recall.explain`, by key in byte order; "[]" when empty or when a
// text cannot be encoded.
std::string recall_results_json(const UnifiedRecall& recall);

// Writes the row of one finished recall (created_at is the time of the
// write) and, at every hundredth successful write in the process, deletes
// rows older than 30 days and all but the newest 10,000.
void write_recall_audit(const store::CausalStore& store, const UnifiedRecall& recall, std::string_view query,
                        const std::optional<std::string>& task_tag, std::string_view server, double latency_ms);

// Successful writes since the last prune (process-wide).
std::uint64_t recall_audit_writes_since_prune();

// Test hook: sets the process-wide write counter (0 starts a fresh period).
void set_recall_audit_writes_for_testing(std::uint64_t writes);

}  // namespace quorvane::retrieval
