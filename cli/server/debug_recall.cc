/*
 * Implements the two recall debug endpoints. recall_answer runs one unified recall, merges its
 * fact and edge hits into one list ordered by rank, attaches each hit's explain entry and the
 * seeds, and times the work. The audit handler maps stored rows to JSON. Every failure becomes a
 * 200 answer carrying {"error": ...}.
 */
#include "cli/server/debug_recall.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>

#include "cli/server/router.h"
#include "core/store/audit.h"

namespace quorvane::server {
namespace {

// Used when topk is absent or unparsable.
constexpr std::uint64_t kDefaultTopk = 10;
// The upper clamp of topk; parse_topk never returns more.
constexpr std::uint64_t kMaxTopk = 50;
// How many audit rows /debug/recalls reads.
constexpr std::int64_t kAuditRows = 100;

// One merged hit. `key` ("fact:<id>" or "causal:<id>") is also the lookup key into the recall's
// explain map.
struct Hit {
  std::string key;
  std::string content;
  std::uint64_t rank = 0;
};

HttpResponse json_answer(const nlohmann::json& body) {
  // Compact dump in which invalid UTF-8 from stored text becomes replacement characters instead of
  // throwing. nlohmann::json keeps object members in a std::map, which yields their ascending byte
  // order.
  return HttpResponse::json(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Errors still answer 200; the failure is visible only in the body.
HttpResponse error_answer(const std::string& message) { return json_answer(nlohmann::json{{"error", message}}); }

nlohmann::json recall_answer(memory::MemoryEngine& engine, const std::string& query, std::uint64_t limit) {
  const auto start = std::chrono::steady_clock::now();
  const memory::UnifiedRecall recall = engine.unified_recall(query, std::nullopt, std::nullopt, limit);

  std::vector<Hit> hits;
  // Every fact and every edge becomes exactly one hit.
  hits.reserve(recall.facts.size() + recall.edges.size());
  for (const auto& f : recall.facts) {
    hits.push_back({fmt::format("fact:{}", f.fact.id),
                    fmt::format("[{}] {} = \"{}\"", f.fact.scope, f.fact.key, f.fact.value), f.rank});
  }
  for (const auto& e : recall.edges) {
    hits.push_back({fmt::format("causal:{}", e.edge.id),
                    fmt::format("\"{}\" →({})→ \"{}\"", e.edge.from_text, e.edge.relation, e.edge.to_text), e.rank});
  }
  // Stable: of equal ranks the fact, listed first, stays first.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.rank < b.rank; });
  // The latency covers the recall, the merging and the sort, but not the JSON building below.
  const double latency_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  nlohmann::json results = nlohmann::json::array();
  for (Hit& h : hits) {
    // A hit without an explain entry gets "explain": null.
    const auto explain = recall.explain.find(h.key);
    results.push_back({{"content", std::move(h.content)},
                       {"explain", explain == recall.explain.end() ? nlohmann::json() : nlohmann::json(explain->second)},
                       {"key", std::move(h.key)},
                       {"rank", h.rank}});
  }
  nlohmann::json seeds = nlohmann::json::array();
  // Each seed is reported with its id and its source as a string.
  for (const auto& s : recall.seeds) seeds.push_back({{"id", s.id}, {"source", std::string(s.source)}});

  return {{"activated_nodes", recall.activated_nodes},
          {"hop_counts_surfaced", recall.hop_counts},
          {"latency_ms", latency_ms},
          {"max_hop", recall.max_hop},
          {"mode", std::string(recall.mode)},
          {"query", query},
          {"results", std::move(results)},
          {"seeds", std::move(seeds)}};
}

// A row without a task tag gets "task_tag": null; every other column is copied as stored.
nlohmann::json audit_row_json(const store::RecallAuditRow& row) {
  return {{"activated_nodes", row.activated_nodes},
          {"created_at", row.created_at},
          {"id", row.id},
          {"latency_ms", row.latency_ms},
          {"max_hop", row.max_hop},
          {"mode", row.mode},
          {"query", row.query},
          {"result_count", row.result_count},
          {"results", row.results},
          {"seeds", row.seeds},
          {"server", row.server},
          {"task_tag", row.task_tag ? nlohmann::json(*row.task_tag) : nlohmann::json()}};
}

}  // namespace

// Trace: "+7" gives 7, "0" gives 0 and is clamped to 1, "100" is clamped to 50, while "", "-3",
// "7x" and "18446744073709551616" all fall back to 10.
std::uint64_t parse_topk(const std::string* text) {
  std::uint64_t value = kDefaultTopk;
  if (text != nullptr) {
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    bool ok = !digits.empty();
    std::uint64_t n = 0;
    for (const char c : digits) {
      // Overflow guard: the next step n*10+d is taken only if n <= (UINT64_MAX-d)/10. For example
      // n=1844674407370955161 accepts d=5 (the maximum itself) but rejects d=6.
      if (c < '0' || c > '9' || n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Any non-digit or overflow discards the whole text rather than keeping the digits read so
    // far.
    if (ok) value = n;
  }
  // The clamp also applies to the default and to a parsed 0.
  return std::clamp<std::uint64_t>(value, 1, kMaxTopk);
}

HttpResponse handle_debug_recall(const std::shared_ptr<memory::MemoryEngine>& engine, std::string_view query_string) {
  const std::map<std::string, std::string> params = parse_query_form(query_string);
  const auto query = params.find("query");
  const auto topk = params.find("topk");
  try {
    // A missing query is passed to the recall as the empty string.
    return json_answer(recall_answer(*engine, query == params.end() ? std::string() : query->second,
                                     parse_topk(topk == params.end() ? nullptr : &topk->second)));
  } catch (const std::exception& e) {
    return error_answer(fmt::format("recall task failed: {}", e.what()));
  }
}

HttpResponse handle_debug_recalls(const store::CausalStore& store) {
  try {
    // kAuditRows caps the rows read.
    auto rows = store.recall_audit_rows(kAuditRows);
    // A store error becomes an error body carrying its whole cause chain.
    if (!rows.ok()) return error_answer(rows.error().chain());
    nlohmann::json list = nlohmann::json::array();
    for (const auto& row : *rows) list.push_back(audit_row_json(row));
    return json_answer(nlohmann::json{{"recalls", std::move(list)}});
  } catch (const std::exception& e) {
    return error_answer(fmt::format("audit read task failed: {}", e.what()));
  }
}

}  // namespace quorvane::server
