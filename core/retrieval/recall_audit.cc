#include "core/retrieval/recall_audit.h"

#include <fmt/format.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/observability/metrics.h"
#include "core/store/pool.h"
#include "core/store/store.h"
#include "core/util/clock.h"
#include "core/util/log.h"

namespace quorvane::retrieval {
namespace {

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
  store::GatedWrite gate(*store.pool(), conn.get());
  const std::int64_t cutoff = unix_now() - RECALL_AUDIT_MAX_AGE_SECS;
  {
    QV_ASSIGN(store::Statement st, conn->cached("DELETE FROM recall_audit WHERE created_at < ?1"));
    st.bind(1, cutoff);
    QV_TRY(st.run());
  }
  // Every id up to the newest one past the first RECALL_AUDIT_MAX_ROWS: the
  // rows outside the newest RECALL_AUDIT_MAX_ROWS, found by a walk down the
  // id order instead of a set of every kept id checked against every row.
  QV_ASSIGN(store::Statement st,
            conn->cached("DELETE FROM recall_audit WHERE id <=\n"
                         "             (SELECT id FROM recall_audit ORDER BY id DESC LIMIT 1 OFFSET ?1)"));
  st.bind(1, RECALL_AUDIT_MAX_ROWS);
  return st.run();
}

Status insert_row(const store::CausalStore& store, const UnifiedRecall& recall, std::string_view query,
                  const std::optional<std::string>& task_tag, std::string_view server, double latency_ms) {
  const std::string seeds = recall_seeds_json(recall);
  const std::string results = recall_results_json(recall);
  const std::int64_t now = unix_now();
  // Recalls on many threads write their rows in shared commits.
  return store.batched_write([&](store::Connection& conn) -> Status {
    QV_ASSIGN(store::Statement st,
              conn.cached("INSERT INTO recall_audit\n"
                          "             (created_at, query, task_tag, server, mode, seeds_json,\n"
                          "              activated_nodes, max_hop, results_json, latency_ms, result_count)\n"
                          "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
    // Counts beyond the signed range cannot occur; saturate rather than wrap.
    auto as_int = [](std::uint64_t v) {
      return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
    };
    st.bind(1, now)
        .bind(2, query)
        .bind(3, task_tag)
        .bind(4, server)
        .bind(5, recall.mode)
        .bind(6, seeds)
        .bind(7, as_int(recall.activated_nodes))
        .bind(8, static_cast<std::int64_t>(recall.max_hop))
        .bind(9, results)
        .bind(10, latency_ms)
        .bind(11, as_int(recall.result_count()));
    return st.run();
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
  if (Status s = insert_row(store, recall, query, task_tag, server, latency_ms); !s.ok()) {
    audit_failed(s.error());
    return;
  }
  // Whoever makes the hundredth write resets the count and prunes; two
  // threads that both see it prune twice, which is harmless.
  if (g_audit_writes.fetch_add(1) + 1 >= kRecallAuditPrunePeriod) {
    g_audit_writes.store(0);
    if (Status s = prune(store); !s.ok()) audit_failed(s.error());
  }
}

std::uint64_t recall_audit_writes_since_prune() { return g_audit_writes.load(); }

void set_recall_audit_writes_for_testing(std::uint64_t writes) { g_audit_writes.store(writes); }

}  // namespace quorvane::retrieval
