// Throughput of the session-log readers on generated ~100 MiB logs, one per
// agent kind, written to a temporary directory on first use. Bytes per second
// are the log's size over the time of one whole parse; peak_rss_mib is the
// process's peak resident memory after the runs (the parsed session itself
// holds every tool result, so it grows with the log).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/session/parsed_session.h"
#include "tests/support/temp_dir.h"

namespace {

using quorvane::session::AgentKind;
namespace fs = std::filesystem;

// Writes one large JSON-lines session log per agent kind into a shared temporary directory and
// times each kind's session parser over it, plus a second set of logs whose results answer no
// call. A fixed-seed Rng feeds a TextPool of pre-escaped bodies, write_round appends one round in
// the kind's format, and generated_log repeats rounds until at least kTargetBytes (100 << 20 =
// 104,857,600 bytes), flushing about every MiB. Both kinds of log are cached in static maps, so
// each is written once per process and reused by every repetition of its benchmark.
constexpr std::uint64_t kTargetBytes = std::uint64_t{100} << 20;

// Deterministic pseudo-random numbers (64-bit LCG).
class Rng {
 public:
  // The returned value is the state's upper 31 bits: the shift by 33 drops the low bits, which
  // repeat with short periods in a power-of-two-modulus generator.
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return state_ >> 33;
  }
  // n must be nonzero, or the modulo divides by zero; every caller passes the size of a non-empty
  // array.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  // Every Rng starts from the same state, so the generated logs are byte-for-byte the same on each
  // run.
  std::uint64_t state_ = 42;
};

// JSON-escaped text bodies of assorted sizes: prose, code with quotes and
// newlines, and some non-ASCII, like tool output and assistant replies.
class TextPool {
 public:
  // Builds 7 sizes × 8 variants = 56 bodies. A body grows by whole pieces until it reaches its
  // size, so it may overshoot by up to one piece. Size counts bytes, and the non-ASCII words take
  // several. Quotes, newlines and tabs are already written as JSON escapes, so write_round can
  // paste a body straight into a JSON string.
  explicit TextPool(Rng& rng) {
    static const char* kWords[] = {"the", "parser", "build", "fails", "because", "token", "iterator",
                                   "lifetime", "config", "port", "value", "test", "passes", "now",
                                   "función", "データ", "résumé", "error", "warning", "module"};
    for (std::size_t size : {120, 300, 600, 1200, 2500, 5000, 9000}) {
      for (int variant = 0; variant < 8; ++variant) {
        std::string s;
        while (s.size() < size) {
          // Two of the six outcomes append a code piece and the other four append one word.
          switch (rng.below(6)) {
            case 0: s += "\\n    let x = \\\"value\\\";"; break;
            case 1: s += "\\tfn main() { println!(\\\"hi\\\"); }\\n"; break;
            default: s += kWords[rng.below(std::size(kWords))]; s += ' ';
          }
        }
        by_size_[size].push_back(std::move(s));
      }
    }
  }
  // at() throws for a size that is not one of the seven built; callers pass only 300, 600 or an
  // entry of kSizes.
  const std::string& pick(Rng& rng, std::size_t size) {
    auto& v = by_size_.at(size);
    return v[rng.below(v.size())];
  }
  // Uniform over the seven sizes, so a result averages about 18,720 / 7 ≈ 2,674 bytes before
  // overshoot.
  const std::string& output(Rng& rng) {
    static const std::size_t kSizes[] = {120, 300, 600, 1200, 2500, 5000, 9000};
    return pick(rng, kSizes[rng.below(std::size(kSizes))]);
  }

 private:
  std::map<std::size_t, std::vector<std::string>> by_size_;
};

// Each call draws two Rng values, so the order of calls changes the output. The clock fields come
// from n: n = 125 gives minute 2, second 5 and millisecond 125.
std::string meta(Rng& rng, int n) {
  return fmt::format(R"("uuid":"{:08x}-4b1c-9a0e-{:012x}","sessionId":"5b1c2f7e","timestamp":"2025-03-01T10:{:02}:{:02}.{:03}Z","cwd":"/home/dev/work/app","version":"1.0.{}")",
                     rng.next(), rng.next(), n / 60 % 60, n % 60, n % 1000, n % 50);
}

// Appends one call-and-result round of the kind's format to `out`.
void write_round(AgentKind kind, Rng& rng, TextPool& pool, int n, std::string& out, std::string* events) {
  // The text is drawn before the result and the id is derived from n, which keeps a round's
  // content fixed for a given Rng state.
  const std::string& text = pool.pick(rng, rng.below(2) ? 300 : 600);
  const std::string& result = pool.output(rng);
  const std::string id = fmt::format("call_{:06}", n);
  switch (kind) {
    case AgentKind::kClaude:
      out += fmt::format(
          R"({{"type":"assistant",{},"message":{{"role":"assistant","model":"m","content":[{{"type":"text","text":"{}"}},{{"type":"tool_use","id":"{}","name":"Bash","input":{{"command":"cargo test --package app","timeout":120000}}}}]}}}})"
          "\n",
          meta(rng, n), text, id);
      out += fmt::format(
          R"({{"type":"user",{},"message":{{"role":"user","content":[{{"type":"tool_result","tool_use_id":"{}","content":"{}"}}]}}}})"
          "\n",
          meta(rng, n), id, result);
      break;
    case AgentKind::kKimi:
      out += fmt::format(
          R"({{"type":"message","id":"{:x}","timestamp":"2025-03-02T09:00:{:02}.000Z","message":{{"role":"assistant","content":[{{"type":"text","text":"{}"}},{{"type":"toolCall","id":"{}","name":"exec","arguments":{{"command":"make test","cwd":"/home/dev/app"}}}}]}}}})"
          "\n",
          rng.next(), n % 60, text, id);
      out += fmt::format(
          R"({{"type":"message","id":"{:x}","timestamp":"2025-03-02T09:00:{:02}.500Z","message":{{"role":"toolResult","toolCallId":"{}","content":[{{"type":"text","text":"{}"}}]}}}})"
          "\n",
          rng.next(), n % 60, id, result);
      break;
    case AgentKind::kCodex:
      out += fmt::format(
          R"({{"timestamp":"2025-03-03T08:00:{:02}.000Z","type":"response_item","payload":{{"type":"message","role":"assistant","content":[{{"type":"output_text","text":"{}"}}]}}}})"
          "\n",
          n % 60, text);
      // The arguments value is itself a JSON string, hence the escaped inner quotes; the doubled
      // braces are literal braces for fmt.
      out += fmt::format(
          R"({{"timestamp":"2025-03-03T08:00:{:02}.100Z","type":"response_item","payload":{{"type":"function_call","name":"shell","arguments":"{{\"command\":[\"bash\",\"-lc\",\"cargo test\"],\"timeout_ms\":120000}}","call_id":"{}"}}}})"
          "\n",
          n % 60, id);
      out += fmt::format(
          R"({{"timestamp":"2025-03-03T08:00:{:02}.900Z","type":"response_item","payload":{{"type":"function_call_output","call_id":"{}","output":"{}\nProcess exited with code 0"}}}})"
          "\n",
          n % 60, id, result);
      break;
    case AgentKind::kGrok:
      out += fmt::format(
          R"({{"type":"assistant","content":"{}","tool_calls":[{{"id":"{}","name":"run_command","arguments":"{{\"cmd\":\"make test\"}}"}}]}})"
          "\n",
          text, id);
      // Only the Grok format writes to events, a second file; for the other kinds events stays
      // empty.
      out += fmt::format(R"({{"type":"tool","tool_call_id":"{}","content":"{}"}})" "\n", id, result);
      *events += fmt::format(R"({{"type":"tool_started","ts":"2025-03-04T12:00:{:02}Z","tool_name":"run_command"}})" "\n", n % 60);
      *events += fmt::format(
          R"({{"type":"tool_completed","ts":"2025-03-04T12:00:{:02}Z","tool_name":"run_command","outcome":"success"}})"
          "\n",
          n % 60);
      break;
  }
}

// One generated log per kind, kept for the whole benchmark run.
struct GeneratedLog {
  fs::path source;
  bool is_file = true;
  // Counts the main file and, for Grok, the events file together.
  std::uint64_t bytes = 0;
};

quorvane::test::TempDir& temp_dir() {
  // The directory lives on the heap and is deleted by the Cleanup object's destructor at static
  // destruction, which removes the generated logs at exit.
  static auto* dir = new quorvane::test::TempDir();
  static struct Cleanup {
    ~Cleanup() { delete dir; }
  } cleanup;
  return *dir;
}

const GeneratedLog& generated_log(AgentKind kind) {
  // The map has no lock; the registrations below use no threads.
  static std::map<AgentKind, GeneratedLog> logs;
  auto it = logs.find(kind);
  if (it != logs.end()) return it->second;

  Rng rng;
  TextPool pool(rng);
  GeneratedLog log;
  const std::string name(quorvane::session::agent_kind_name(kind));
  fs::path main_file;
  // A Grok log is a directory holding chat_history.jsonl and events.jsonl, so its source is that
  // directory and is_file is false.
  if (kind == AgentKind::kGrok) {
    log.source = fs::path(temp_dir().path()) / name;
    log.is_file = false;
    fs::create_directories(log.source);
    main_file = log.source / "chat_history.jsonl";
  } else {
    log.source = fs::path(temp_dir().path()) / (name + ".jsonl");
    main_file = log.source;
  }
  std::ofstream main_out(main_file, std::ios::binary);
  std::ofstream events_out;
  // For the other kinds events_out is never opened; writing the always-empty events string to it
  // does nothing.
  if (kind == AgentKind::kGrok) events_out.open(log.source / "events.jsonl", std::ios::binary);
  std::string chunk, events;
  // bytes grows only at a flush, so the loop stops right after a flush, leaving the total between
  // the target and about one MiB plus one round above it.
  for (int n = 0; log.bytes < kTargetBytes; ++n) {
    write_round(kind, rng, pool, n, chunk, &events);
    if (chunk.size() + events.size() > (1 << 20)) {
      main_out << chunk;
      events_out << events;
      log.bytes += chunk.size() + events.size();
      chunk.clear();
      events.clear();
    }
  }
  // After the loop chunk is normally empty; these writes only matter if the flush threshold is
  // never crossed.
  main_out << chunk;
  events_out << events;
  log.bytes += chunk.size() + events.size();
  return logs.emplace(kind, std::move(log)).first->second;
}

void BM_ParseSessionLog(benchmark::State& state) {
  const auto kind = static_cast<AgentKind>(state.range(0));
  const GeneratedLog& log = generated_log(kind);
  const auto& parser = quorvane::session::session_parser(kind);
  std::size_t calls = 0;
  for (auto _ : state) {
    // Each iteration parses the whole log again; calls keeps the count from the last parse.
    auto parsed = parser.parse({log.source, log.is_file});
    if (!parsed.ok()) {
      state.SkipWithError(parsed.error().what().c_str());
      return;
    }
    calls = parsed->tool_calls.size();
    benchmark::DoNotOptimize(parsed);
  }
  struct rusage usage {};
  // ru_maxrss is the peak over the whole process life, so a later kind reports at least the peak
  // left by earlier kinds and by log generation.
  getrusage(RUSAGE_SELF, &usage);
  state.SetLabel(std::string(quorvane::session::agent_kind_name(kind)));
  // Log size × iterations makes the reported rate the log size over the time of one parse.
  state.SetBytesProcessed(static_cast<std::int64_t>(log.bytes) * state.iterations());
  state.counters["log_mib"] = static_cast<double>(log.bytes) / (1 << 20);
  state.counters["tool_calls"] = static_cast<double>(calls);
  // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB.
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

BENCHMARK(BM_ParseSessionLog)
    ->Arg(static_cast<int>(AgentKind::kGrok))
    ->Arg(static_cast<int>(AgentKind::kClaude))
    ->Arg(static_cast<int>(AgentKind::kKimi))
    ->Arg(static_cast<int>(AgentKind::kCodex))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

// A log of N calls followed by N results that answer none of them (orphan
// results), in the Claude or Codex format: each result looks its call up by
// id. The time per result must stay flat as N grows.
const fs::path& orphan_log(AgentKind kind, int n) {
  // Keyed by kind and count, so each size of each format is written once.
  static std::map<std::pair<AgentKind, int>, fs::path> logs;
  auto it = logs.find({kind, n});
  if (it != logs.end()) return it->second;
  const fs::path path = fs::path(temp_dir().path()) /
                        fmt::format("orphans_{}_{}.jsonl", quorvane::session::agent_kind_name(kind), n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    // Calls carry ids toolu_i or call_i and results refer to orphan_i, so no result finds its
    // call. Every kind other than Claude gets the Codex format.
    if (kind == AgentKind::kClaude) {
      out += fmt::format(
          R"({{"type":"assistant","message":{{"content":[{{"type":"tool_use","id":"toolu_{}","name":"Bash","input":{{"command":"ls"}}}}]}}}})" "\n", i);
    } else {
      out += fmt::format(
          R"({{"type":"response_item","payload":{{"type":"function_call","name":"shell","arguments":"{{}}","call_id":"call_{}"}}}})" "\n", i);
    }
  }
  for (int i = 0; i < n; ++i) {
    if (kind == AgentKind::kClaude) {
      out += fmt::format(
          R"({{"type":"user","timestamp":"2025-03-01T10:00:00Z","message":{{"content":[{{"type":"tool_result","tool_use_id":"orphan_{}","is_error":false,"content":"ok"}}]}}}})" "\n", i);
    } else {
      out += fmt::format(
          R"({{"timestamp":"2025-03-01T10:00:00Z","type":"response_item","payload":{{"type":"function_call_output","call_id":"orphan_{}","output":"ok"}}}})" "\n", i);
    }
  }
  // The temporary stream is flushed and closed at the end of this statement, before the path is
  // handed out.
  std::ofstream(path, std::ios::binary) << out;
  return logs.emplace(std::pair{kind, n}, path).first->second;
}

void BM_ParseOrphanResults(benchmark::State& state) {
  const auto kind = static_cast<AgentKind>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const fs::path& path = orphan_log(kind, n);
  const auto& parser = quorvane::session::session_parser(kind);
  for (auto _ : state) {
    auto parsed = parser.parse({path, true});
    if (!parsed.ok()) {
      state.SkipWithError(parsed.error().what().c_str());
      return;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetLabel(std::string(quorvane::session::agent_kind_name(kind)));
  // With n results per parse, this rate stays level across 12,500, 25,000 and 50,000 only if each
  // lookup costs the same at every size.
  state.SetItemsProcessed(static_cast<std::int64_t>(n) * state.iterations());  // orphan results per second
}

BENCHMARK(BM_ParseOrphanResults)
    ->ArgsProduct({{static_cast<int>(AgentKind::kClaude), static_cast<int>(AgentKind::kCodex)},
                   {12'500, 25'000, 50'000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
