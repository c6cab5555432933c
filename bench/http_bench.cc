// Throughput and latency of the HTTP service under wrk, on a file database
// of 10k causal edges (20k chunks) and 1k facts, every chunk and fact in the
// token index. The service runs in this process on 127.0.0.1 with an
// ephemeral port and the default thread counts (one I/O thread per CPU, the
// blocking pool for memory work); wrk runs beside it on the same machine.
//
// Each benchmark is one wrk run of QUORVANE_HTTP_BENCH_SECONDS (default 5)
// against one route at 1, 8 or 64 connections; the counters carry wrk's
// figures: requests per second, p50 and p99 latency in milliseconds, and
// failed requests (non-2xx answers, socket errors, JSON-RPC errors).
//
//   /healthz                 liveness, no store work
//   tools/list               the MCP transport and dispatcher without a memory operation
//   search_memory            tools/call, two corpus words per query, varied per request
//   record_fact              tools/call, a new fact per request (a write transaction each)
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "bench/corpus.h"
#include "cli/server/http_service.h"
#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace quorvane::server {
namespace {

constexpr int kEdges = 10'000;

int bench_seconds() {
  const char* s = std::getenv("QUORVANE_HTTP_BENCH_SECONDS");
  const int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : 5;
}

struct Service {
  test::TempDir dir;
  std::unique_ptr<HttpService> http;
  std::string scripts;
};

void index_everything(store::Connection& db) {
  std::vector<std::pair<std::string, std::string>> rows;
  auto chunks = db.prepare("SELECT id, text FROM chunks");
  while (*chunks->step()) rows.emplace_back(*chunks->text(0), *chunks->text(1));
  auto facts = db.prepare("SELECT id, key || ' ' || value FROM agent_facts");
  while (*facts->step()) rows.emplace_back(fmt::format("fact:{}", *facts->int64(0)), *facts->text(1));
  (void)db.exec("BEGIN");
  for (const auto& [id, text] : rows) (void)store::CausalStore::index_chunk(db, id, text);
  (void)db.exec("COMMIT");
}

// wrk scripts: each request a POST of one JSON-RPC message to /mcp.
void write_scripts(const std::string& dir) {
  const std::string common =
      "wrk.method = \"POST\"\n"
      "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
      "wrk.headers[\"Accept\"] = \"application/json, text/event-stream\"\n"
      "local threads = {}\n"
      "function setup(thread) table.insert(threads, thread); thread:set(\"tid\", #threads) end\n"
      "local n = 0\n";
  std::ofstream(dir + "/tools_list.lua")
      << common << "wrk.body = '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}'\n";
  std::string words = "local words = {";
  for (int i = 0; i < 200; ++i) words += fmt::format("\"{}\",", bench::word(i * 7 % 2000));
  words += "}\n";
  std::ofstream(dir + "/search_memory.lua")
      << common << words
      << "function request()\n"
         "  n = n + 1\n"
         "  local q = words[(n * 7 + tid * 13) % #words + 1] .. ' ' .. words[(n * 3 + tid) % #words + 1]\n"
         "  return wrk.format(nil, '/mcp', nil, '{\"jsonrpc\":\"2.0\",\"id\":' .. n .. "
         "',\"method\":\"tools/call\",\"params\":{\"name\":\"search_memory\",\"arguments\":{\"query\":\"' .. q .. '\"}}}')\n"
         "end\n";
  std::ofstream(dir + "/record_fact.lua")
      << common
      << "function request()\n"
         "  n = n + 1\n"
         "  return wrk.format(nil, '/mcp', nil, '{\"jsonrpc\":\"2.0\",\"id\":' .. n .. "
         "',\"method\":\"tools/call\",\"params\":{\"name\":\"record_fact\",\"arguments\":{\"key\":\"bench-' .. tid .. "
         "'\",\"value\":\"fact ' .. n .. ' of thread ' .. tid .. '\",\"scope\":\"agent\"}}}')\n"
         "end\n";
  // Counts the answers that carry a JSON-RPC error or a failed tool text.
  for (const char* name : {"tools_list", "search_memory", "record_fact"}) {
    std::ofstream(dir + "/" + name + ".lua", std::ios::app)
        << "failed = 0\n"
           "function response(status, headers, body)\n"
           "  if status ~= 200 or string.find(body, '\"error\":', 1, true) or "
           "string.find(body, '\\226\\157\\140', 1, true) then failed = failed + 1 end\n"
           "end\n"
           "function done(summary, latency, requests)\n"
           "  local total = 0\n"
           "  for _, t in ipairs(threads) do total = total + t:get(\"failed\") end\n"
           "  io.write(string.format(\"Failed tool answers: %d\\n\", total))\n"
           "end\n";
  }
}

Service& service() {
  static std::unique_ptr<Service> s;
  if (s) return *s;
  s = std::make_unique<Service>();
  const std::string db = s->dir.file("bench.db");
  auto store = store::CausalStore::open(db);
  {
    auto c = store->conn();
    bench::fill(c->get(), kEdges);
    index_everything(c->get());
  }
  auto started = HttpService::start(
      HttpServeConfig{.db_path = db, .host = "127.0.0.1", .store = *store, .port = 0}, memory_tools_dispatch(),
      ServerOptions{}, [](std::string_view) {});
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().chain().c_str());
    std::abort();
  }
  s->http = std::move(*started);
  s->scripts = s->dir.file("scripts");
  std::filesystem::create_directories(s->scripts);
  write_scripts(s->scripts);
  return *s;
}

// The number after the first occurrence of `label` in wrk's report, read
// with its unit (us, ms, s) as milliseconds when it has one.
std::optional<double> figure_after(const std::string& text, std::string_view label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  const char* start = text.c_str() + at + label.size();
  char* end = nullptr;
  const double v = std::strtod(start, &end);
  if (end == start) return std::nullopt;
  if (std::string_view(end).starts_with("us")) return v / 1000.0;
  if (std::string_view(end).starts_with("ms")) return v;
  if (std::string_view(end).starts_with("s")) return v * 1000.0;
  return v;
}

struct WrkResult {
  double requests_per_s = 0, p50_ms = 0, p99_ms = 0;
  double non_2xx = 0, socket_errors = 0, failed_answers = 0;
  std::string raw;
};

WrkResult run_wrk(const std::string& target, const std::optional<std::string>& script, int connections) {
  Service& s = service();
  const int threads = std::min(connections, 2);
  // A long timeout: slow answers count in the latency, not as socket errors.
  std::string cmd = fmt::format("wrk --latency --timeout 30s -t{} -c{} -d{}s", threads, connections, bench_seconds());
  if (script) cmd += fmt::format(" -s {}/{}.lua", s.scripts, *script);
  cmd += fmt::format(" http://127.0.0.1:{}{} 2>&1", s.http->port(), target);
  WrkResult r;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), p)) r.raw += buf.data();
    ::pclose(p);
  }
  r.requests_per_s = figure_after(r.raw, "Requests/sec:").value_or(0);
  r.p50_ms = figure_after(r.raw, " 50% ").value_or(0);
  r.p99_ms = figure_after(r.raw, " 99% ").value_or(0);
  r.non_2xx = figure_after(r.raw, "Non-2xx or 3xx responses:").value_or(0);
  r.failed_answers = figure_after(r.raw, "Failed tool answers:").value_or(0);
  for (const char* kind : {"connect ", "read ", "write ", "timeout "}) {
    const std::size_t at = r.raw.find("Socket errors:");
    if (at != std::string::npos) r.socket_errors += figure_after(r.raw.substr(at), kind).value_or(0);
  }
  return r;
}

void report(benchmark::State& state, const WrkResult& r) {
  state.counters["req_per_s"] = r.requests_per_s;
  state.counters["p50_ms"] = r.p50_ms;
  state.counters["p99_ms"] = r.p99_ms;
  state.counters["failed"] = r.non_2xx + r.socket_errors + r.failed_answers;
  if (r.requests_per_s == 0) state.SkipWithError(("wrk gave no figures:\n" + r.raw).c_str());
}

void BM_HttpHealthz(benchmark::State& state) {
  for (auto _ : state) report(state, run_wrk("/healthz", std::nullopt, static_cast<int>(state.range(0))));
}
void BM_HttpToolsList(benchmark::State& state) {
  for (auto _ : state) report(state, run_wrk("/mcp", "tools_list", static_cast<int>(state.range(0))));
}
void BM_HttpSearchMemory(benchmark::State& state) {
  for (auto _ : state) report(state, run_wrk("/mcp", "search_memory", static_cast<int>(state.range(0))));
}
void BM_HttpRecordFact(benchmark::State& state) {
  for (auto _ : state) report(state, run_wrk("/mcp", "record_fact", static_cast<int>(state.range(0))));
}

BENCHMARK(BM_HttpHealthz)->ArgName("conns")->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HttpToolsList)->ArgName("conns")->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HttpSearchMemory)->ArgName("conns")->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HttpRecordFact)->ArgName("conns")->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvane::server
