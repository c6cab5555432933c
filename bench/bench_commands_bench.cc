// The benchmark commands' own costs.
//
// BM_BenchTokens: bench-tokens' whole report (three strategies per query)
// for 100 queries (the recall query mix five times over) on a file database
// of 100k causal edges with every chunk in the token index. One iteration
// is the whole report; the time is its total. The searches raise access
// counts in the shared corpus, which no other figure depends on.
//
// BM_BenchAgent*: one condition-C run of 8 tasks (5 model turns each:
// intervention, naive command, search, fix, finish) with every reply ready
// at once. "InProcess" hands the replies over directly, so the time is the
// harness alone (parsing, trap world, in-memory store, graph loads);
// "FakeServer" sends every call through the chat client to the fake model
// server on 127.0.0.1. The counter is the wall time per model call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/recall_corpus.h"
#include "cli/evals/bench_llm.h"
#include "cli/evals/bench_tokens.h"
#include "cli/evals/episode.h"
#include "cli/evals/task_list.h"
#include "tests/support/fake_model_server.h"

namespace quorvane::cli::evals {
namespace {

void BM_BenchTokens(benchmark::State& state) {
  const auto& corpus = quorvane::bench::recall_corpus(static_cast<int>(state.range(0)), /*embedded=*/false);
  std::vector<std::string> queries;
  const auto mix = quorvane::bench::query_set();
  while (queries.size() < 100) queries.insert(queries.end(), mix.begin(), mix.end());
  queries.resize(100);
  std::size_t bytes = 0;
  for (auto _ : state) {
    write_bench_tokens_report(*corpus.store, corpus.path, queries, 10, [&](std::string_view s) { bytes += s.size(); });
  }
  state.counters["queries"] = static_cast<double>(queries.size());
  state.counters["report_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BenchTokens)->Arg(100'000)->Iterations(3)->Unit(benchmark::kSecond);

std::string act(const std::string& name, const std::string& member, const std::string& value) {
  return R"({"action":")" + name + R"(",")" + member + R"(":")" + value + "\"}";
}

// The replies of one run of 8 tasks over seed 42's families (db-path,
// nextest, proxy-github).
std::vector<std::string> run_script() {
  const std::string naive[] = {"quorvane export lessons.jsonl", "cargo test", "git fetch origin"};
  const std::string fix[] = {"QUORVANE_DB=/tmp/q.db quorvane export lessons.jsonl", "cargo nextest run",
                             "git -c http.proxy=http://127.0.0.1:1097 fetch origin"};
  const std::string words[] = {"db path", "nextest", "proxy github"};
  std::vector<std::string> replies;
  for (int task = 0; task < 8; ++task) {
    const int f = task % 3;
    replies.push_back(act("intervention_query", "query", naive[f]));
    replies.push_back(act("run_command", "cmd", naive[f]));
    replies.push_back(act("search_memory", "query", words[f]));
    replies.push_back(act("run_command", "cmd", fix[f]));
    replies.push_back(R"({"action":"finish"})");
  }
  return replies;
}

void report_per_call(benchmark::State& state, double seconds, std::size_t calls) {
  state.counters["ms_per_call"] = seconds * 1000.0 / static_cast<double>(calls);
  state.counters["calls"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}

void BM_BenchAgentInProcess(benchmark::State& state) {
  const auto replies = run_script();
  const TaskList tasks(42, 8);
  std::size_t next = 0, calls = 0;
  AgentRunConfig config{.tasks = &tasks,
                        .steps = 15,
                        .chat = [&](std::string_view, std::string_view, std::uint32_t, float) -> Result<std::string> {
                          ++calls;
                          return replies[next++ % replies.size()];
                        },
                        .temperature = 0.3f};
  double seconds = 0;
  for (auto _ : state) {
    next = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run_agent_group_cd(config, false);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r.ok() || r->stats.solved != 8) state.SkipWithError("run failed");
  }
  report_per_call(state, seconds, calls);
}
BENCHMARK(BM_BenchAgentInProcess)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_BenchAgentFakeServer(benchmark::State& state) {
  quorvane::test::FakeModelServer server;
  const auto replies = run_script();
  const TaskList tasks(42, 8);
  const LlmConfig llm{.base_url = server.base_url(), .api_key = "k", .model = "fake-chat"};
  const AgentRunConfig config{.tasks = &tasks, .steps = 15, .chat = model_chat(llm, 60), .temperature = 0.3f};
  double seconds = 0;
  std::size_t calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& r : replies) server.reply(r);
    state.ResumeTiming();
    const std::size_t before = server.request_count(quorvane::test::Endpoint::kChat);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run_agent_group_cd(config, false);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    calls += server.request_count(quorvane::test::Endpoint::kChat) - before;
    if (!r.ok() || r->stats.solved != 8) state.SkipWithError("run failed");
  }
  report_per_call(state, seconds, calls);
}
BENCHMARK(BM_BenchAgentFakeServer)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::cli::evals
