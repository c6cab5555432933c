// Reading a 1 MB Memory-Extractor reply: a well-formed fenced array (read as
// one document), the same array cut off mid-item (recovered object by
// object by the brace scan), and the array wrapped in prose.
#include "core/distill/distill_reply.h"

#include <benchmark/benchmark.h>

#include <string>

namespace quorvane::distill {
namespace {

constexpr std::size_t kReplyBytes = 1 << 20;

// A fenced JSON array of distinct items of every kind, about 1 MB long.
std::string make_reply() {
  static const char* kKinds[] = {"fact", "preference", "lesson", "event", "causal"};
  std::string out = "```json\n[";
  for (std::size_t i = 0; out.size() < kReplyBytes; ++i) {
    if (i > 0) out += ",\n";
    const char* kind = kKinds[i % 5];
    out += R"(  {"kind": ")";
    out += kind;
    out += R"(", "text": "On 2025-03-01 the team moved service )" + std::to_string(i) +
           R"( to the new cluster — latency dropped from 2s to 200ms \"after\" the switch", )";
    if (i % 5 == 4) out += R"("causal_relation": "enabled", "decision": "moved service to the new cluster", )";
    out += R"("date": "2025-03-01", "supersedes": )";
    out += (i % 7 == 0) ? R"("old cluster")" : "null";
    out += "}";
  }
  out += "\n]\n```";
  return out;
}

void run(benchmark::State& state, const std::string& reply) {
  std::size_t items = 0;
  for (auto _ : state) {
    auto parsed = parse_distill_reply(reply, "2025-03-01");
    items = parsed.size();
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
  state.counters["items"] = static_cast<double>(items);
}

void BM_ParseDistillReply_WholeArray(benchmark::State& state) {
  static const std::string reply = make_reply();
  run(state, reply);
}
BENCHMARK(BM_ParseDistillReply_WholeArray)->Unit(benchmark::kMillisecond);

void BM_ParseDistillReply_TruncatedArray(benchmark::State& state) {
  static const std::string reply = [] {
    std::string r = make_reply();
    return r.substr(0, r.size() - 60);  // cut inside the last item
  }();
  run(state, reply);
}
BENCHMARK(BM_ParseDistillReply_TruncatedArray)->Unit(benchmark::kMillisecond);

void BM_ParseDistillReply_ArrayInProse(benchmark::State& state) {
  static const std::string reply = "Here are the memories I extracted:\n" + make_reply() + "\nLet me know!";
  run(state, reply);
}
BENCHMARK(BM_ParseDistillReply_ArrayInProse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane::distill
