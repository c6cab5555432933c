// The recording operations of the memory engine, whole calls, on a file
// database of 100k causal edges and 100k facts (every chunk and fact in the
// token index), with the model services switched off: record_fact (plain
// and replacing) and record_decision, each with the live graph absent or
// built. Each call is timed on its own; p50_us and p99_us are the median and
// the 99th percentile of those times. remember is measured against the fake
// model server answering at once, per call and per extracted item.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "core/memory/engine.h"
#include "tests/support/fake_model_server.h"

namespace quorvane::memory {
namespace {

constexpr int kRows = 100'000;

// The shared database: bench::fill's edges, then a token index over every
// chunk and 100k facts with theirs, as the store writes them.
bench::Corpus& record_corpus() {
  static std::unique_ptr<bench::Corpus> corpus = [] {
    auto c = bench::new_corpus(kRows);
    auto pc = c->store->conn();
    store::Connection& db = pc->get();
    (void)db.exec("BEGIN");
    {
      auto chunks = db.prepare("SELECT id, text FROM chunks");
      while (*chunks->step()) {
        (void)store::CausalStore::index_chunk(db, *chunks->text(0), *chunks->text(1));
      }
    }
    bench::TextGen gen;
    auto fact = db.prepare(
        "INSERT OR IGNORE INTO agent_facts (key, value, scope, source, confidence, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 'agent', 0.8, 1, 1)");
    for (int i = 0; i < kRows; ++i) {
      const std::string key = bench::word(gen.rank()) + "_" + bench::word(gen.rank());
      const std::string value = gen.text(3 + gen.pick(5));
      fact->bind_all(key, value, i % 2 ? "user" : "agent");
      (void)fact->run();
      fact->reset();
      (void)store::CausalStore::index_chunk(db, fmt::format("fact:{}", db.last_insert_rowid()),
                                            fmt::format("{} {}", key, value));
    }
    (void)db.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
    return c;
  }();
  return *corpus;
}

// No chat model, no embeddings, no configuration file.
test::ModelEnv models_off() {
  test::ModelEnv env;
  env.set("QUORVANE_CONFIG", "/dev/null/quorvane-bench-config.json");
  for (const char* name : {"QUORVANE_LLM_API", "QUORVANE_LLM_KEY", "QUORVANE_EMBED_API", "QUORVANE_EMBED_KEY",
                           "DEEPSEEK_API_KEY", "QUORVANE_NO_LLM_POLARITY"}) {
    env.unset(name);
  }
  return env;
}

std::shared_ptr<MemoryEngine> engine_for(benchmark::State& state) {
  auto engine = MemoryEngine::create(*record_corpus().store, "core");
  if (state.range(0) != 0) engine->graph_cache().ensure_graph_built();
  return engine;
}

// Times every call of `op` and reports the median and the 99th percentile.
template <class Op>
void timed_calls(benchmark::State& state, Op&& op) {
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = op();
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(answer);
    if (!answer.starts_with("✅")) state.SkipWithError(answer.c_str());
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](std::size_t percent) { return micros[std::min(micros.size() - 1, micros.size() * percent / 100)]; };
  state.counters["p50_us"] = at(50);
  state.counters["p90_us"] = at(90);
  state.counters["p99_us"] = at(99);
  state.counters["max_us"] = micros.back();
}

void BM_EngineRecordFact(benchmark::State& state) {
  auto env = models_off();
  auto engine = engine_for(state);
  bench::TextGen gen;
  gen.rng.seed(7 + static_cast<unsigned>(state.range(0)));
  int n = 0;
  timed_calls(state, [&] {
    return engine->record_fact({.key = bench::word(gen.rank()) + "_setting",
                                .value = gen.text(4) + fmt::format(" {}", n++),
                                .confidence = 0.9});
  });
}
BENCHMARK(BM_EngineRecordFact)->ArgName("graph")->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// A new value replacing the live one of a key, keys taken in turn from 500
// (so each key ends with four values, one of them live).
void BM_EngineRecordFactReplacing(benchmark::State& state) {
  auto env = models_off();
  auto engine = engine_for(state);
  bench::TextGen gen;
  int n = 0;
  timed_calls(state, [&] {
    const std::string key = fmt::format("replaced_key_{}_{}", state.range(0), n % 500);
    return engine->record_fact(
        {.key = key, .value = gen.text(4) + fmt::format(" {}", n++), .scope = "agent", .replace_same_key = true});
  });
}
BENCHMARK(BM_EngineRecordFactReplacing)->ArgName("graph")->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_EngineRecordDecision(benchmark::State& state) {
  auto env = models_off();
  auto engine = engine_for(state);
  bench::TextGen gen;
  gen.rng.seed(11 + static_cast<unsigned>(state.range(0)));
  int n = 0;
  timed_calls(state, [&] {
    const std::string decision = "decided to " + gen.text(6) + fmt::format(" {}", n);
    const std::string outcome = "outcome " + gen.text(6) + (n % 3 == 0 ? " failed" : " passed");
    ++n;
    return engine->record_decision(
        {.decision = decision, .outcome = outcome, .relation = "caused", .task_tag = fmt::format("task{}", n % 50)});
  });
}
BENCHMARK(BM_EngineRecordDecision)->ArgName("graph")->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// remember with the fake model server answering at once with `items` items
// (four facts of each kind to one causal item). Reports the whole call and
// the call divided by the items.
void BM_EngineRemember(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  test::FakeModelServer server;
  auto env = server.use_for_models();
  auto engine = MemoryEngine::create(*record_corpus().store, "core");
  static int call = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    std::string reply = "[";
    for (int i = 0; i < items; ++i) {
      static constexpr const char* kKinds[] = {"fact", "preference", "lesson", "event", "causal"};
      if (i) reply += ", ";
      reply += fmt::format(R"({{"kind": "{}", "text": "remembered item {} of call {}", "decision": "chose {}"}})",
                           kKinds[i % 5], i, call, i);
    }
    server.reply(reply + "]");
    ++call;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto answer =
        engine->remember({.messages = "alice: we switched the cache\nbob: latency fell", .date = "2024-06-01"});
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!answer.starts_with("✅")) state.SkipWithError(answer.c_str());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p50_us_per_item"] = micros[micros.size() / 2] / items;
}
BENCHMARK(BM_EngineRemember)->ArgName("items")->Arg(1)->Arg(10)->Arg(50)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvane::memory
