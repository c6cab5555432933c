/*
 * Writes one audit row per unified recall and keeps the table bounded. write_recall_audit encodes
 * the seeds and results JSON, then hands the row to the store's batched write. Only a successful
 * insert bumps a process-wide atomic counter, and the write that reaches the prune period resets
 * it and prunes by age and then by row count. A failure in either step goes to audit_failed, which
 * counts and logs it and never reaches the caller.
 */
#include "core/retrieval/recall_audit.h"

#include <fmt/format.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/observability/metrics.h"
#include "core/store/sqlite/pool.h"
#include "core/store/recall_reads.h"
#include "core/store/store.h"
#include "core/util/clock.h"
#include "core/util/log.h"

namespace quorvane::retrieval {
namespace {

// The log target of every audit failure; the tests match this exact string.
constexpr std::string_view kTarget = "quorvane::memory::ops";

std::atomic<std::uint64_t> g_audit_writes{0};

// Compact JSON; "[]" when a text is not valid UTF-8 (the encoder refuses it).
std::string dump_or_empty(const nlohmann::ordered_json& array) {
  try {
    return array.dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

void audit_failed(const Error& e) {
  metrics::record_audit_error();
  log::warn(kTarget, fmt::format("recall audit write failed (recall unaffected): {}", e.what()));
}

Status prune(const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  store::GatedWrite gate(*store.pool());
  // The cutoff is now minus the maximum age. The tests show that a row exactly at the cutoff
  // survives and a row one second older is deleted.
  return store::prune_recall_audit(conn.get(), unix_now() - RECALL_AUDIT_MAX_AGE_SECS, RECALL_AUDIT_MAX_ROWS);
}

Status insert_row(const store::CausalStore& store, const UnifiedRecall& recall, std::string_view query,
                  const std::optional<std::string>& task_tag, std::string_view server, double latency_ms) {
  // The texts and the time are taken before the batched write, so created_at is the moment this
  // call ran, not the moment the shared commit lands.
  const std::string seeds = recall_seeds_json(recall);
  const std::string results = recall_results_json(recall);
  const std::int64_t now = unix_now();
  // Recalls on many threads write their rows in shared commits.
  return store.batched_write([&](store::Connection& conn) -> Status {
    // Counts beyond the signed range cannot occur; saturate rather than wrap.
    auto as_int = [](std::uint64_t v) {
      // For example, a count of 2^64−1 is stored as 2^63−1.
      return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
    };
    store::NewRecallAudit row;
    row.created_at = now;
    row.query = query;
    // Without a tag the field stays unset, and the test reads the column back as SQL NULL.
    if (task_tag) row.task_tag = *task_tag;
    row.server = server;
    row.mode = recall.mode;
    row.seeds_json = seeds;
    row.activated_nodes = as_int(recall.activated_nodes);
    row.max_hop = static_cast<std::int64_t>(recall.max_hop);
    row.results_json = results;
    row.latency_ms = latency_ms;
    row.result_count = as_int(recall.result_count());
    return store::insert_recall_audit(conn, row);
  });
}

}  // namespace

std::string recall_seeds_json(const UnifiedRecall& recall) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const RecallSeed& s : recall.seeds) {
    array.push_back({{"id", s.id}, {"source", s.source}});
  }
  return dump_or_empty(array);
}

std::string recall_results_json(const UnifiedRecall& recall) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& [key, tag] : recall.explain) array.push_back({{"explain", tag}, {"key", key}});
  return dump_or_empty(array);
}

void write_recall_audit(const store::CausalStore& store, const UnifiedRecall& recall, std::string_view query,
                        const std::optional<std::string>& task_tag, std::string_view server, double latency_ms) {
  // A failed insert returns before the counter moves, so failures never bring a prune closer.
  if (Status s = insert_row(store, recall, query, task_tag, server, latency_ms); !s.ok()) {
    audit_failed(s.error());
    return;
  }
  // Whoever makes the hundredth write resets the count and prunes; two
  // threads that both see it prune twice, which is harmless.
  if (g_audit_writes.fetch_add(1) + 1 >= kRecallAuditPrunePeriod) {
    g_audit_writes.store(0);
    // A failed prune is reported the same way. The counter is already 0, so the next attempt comes
    // a full period later.
    if (Status s = prune(store); !s.ok()) audit_failed(s.error());
  }
}

std::uint64_t recall_audit_writes_since_prune() { return g_audit_writes.load(); }

void set_recall_audit_writes_for_testing(std::uint64_t writes) { g_audit_writes.store(writes); }

}  // namespace quorvane::retrieval
