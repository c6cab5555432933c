/*
 * Holds the fixed data of the compaction benchmark and builds its seeded session logs.
 * build_session_log shuffles the six episodes with a SplitMix64 generator started at seed + depth.
 * For each of up to six rounds it then appends two or three drawn filler lines and one episode
 * line, and keeps a pointer to each planted episode. All draws come from one generator in a fixed
 * order, so equal seed, depth and rounds give the same text.
 */
#include "cli/evals/compaction_scenario.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "cli/evals/split_mix64.h"

namespace quorvane::cli::evals {
namespace {

// The library of row 1 and the toolchain of row 5 are made-up names.
constexpr CompactionEpisode kEpisodes[] = {
    {"chose Redis 7.2.4 for the session cache", "cache stampede during deploy; fixed by adding jittered TTL",
     "caching", "Redis 7.2.4", "Why did the session cache fail during deploy?", "stampede",
     "Which Redis version was used for the session cache?", "7.2.4"},
    {"used a global mutex in asyncrt 1.38 for shared state",
     "deadlock under concurrent load; fixed by switching to channel ownership", "concurrency", "asyncrt 1.38",
     "Why did the shared-state design deadlock?", "mutex", "Which asyncrt version was the deadlock observed on?",
     "1.38"},
    {"enabled gzip level 9 for kafka 3.7.0 producer batches",
     "CPU saturated at 95% and throughput collapsed; fixed by dropping to level 5", "streaming", "kafka 3.7.0",
     "Why did producer throughput collapse?", "gzip", "Which kafka version was the producer running?", "3.7.0"},
    {"set HDFS block size to 16MB on hadoop 3.3.6",
     "NameNode heap exhausted by block-map growth; fixed by raising to 128MB", "storage", "hadoop 3.3.6",
     "Why was the NameNode heap exhausted?", "block", "Which hadoop version hit the NameNode issue?", "3.3.6"},
    {"ran migrations with flyway 9.22 without a backup",
     "data loss during a failed rollback; fixed by restoring the nightly snapshot", "database", "flyway 9.22",
     "Why was there data loss during the migration?", "backup", "Which flyway version ran the migration?", "9.22"},
    {"pinned the build to forgec 1.79.0 with lto=fat",
     "CI link time exploded past 20 minutes; fixed by switching to lto=thin", "build", "forgec 1.79.0",
     "Why did CI link time explode?", "lto", "Which forgec version was pinned for the build?", "1.79.0"},
};

// Fillers are drawn with replacement, so a log may repeat a line.
constexpr std::string_view kFillers[] = {
    "agent: scanning the issue tracker for related tickets",
    "agent: reading the deployment runbook section on rollbacks",
    "user: can you also check the dashboards afterward",
    "agent: summarizing the current incident timeline",
    "user: please keep the change minimal",
    "agent: comparing a few candidate approaches first",
    "agent: noting the relevant config file paths for later",
    "user: what does the on-call doc say about this",
};

}  // namespace

// The raw literal's last line ends with a line feed, so the prompt ends with one; the tests pin
// its length.
const std::string_view kCompactionPrompt =
    R"text(You are compressing an agent session log to fit a shrinking context budget.

Rules:
- Preserve every factual detail you can (decisions, outcomes, versions, numbers, error messages), in as few words as possible.
- Do not add commentary, interpretation, or new facts.
- Keep the log's chronological order.
- Output ONLY the compressed log.
)text";

const std::string_view kAnswerPrompt =
    R"text(You are answering questions about an agent session log. Answer concisely and factually, using ONLY the provided log. If the log does not contain the answer, say "not in log".)text";

// The spans point at static arrays, so the pointers in SessionLog::planted stay valid for the
// program's lifetime.
std::span<const CompactionEpisode> compaction_episodes() { return kEpisodes; }

std::span<const std::string_view> compaction_filler_lines() { return kFillers; }

SessionLog build_session_log(std::uint64_t seed, std::uint64_t depth, std::uint64_t rounds) {
  // Unsigned addition wraps, so (seed, depth) pairs with the same sum give the same log.
  SplitMix64 rng(seed + depth);
  std::array<std::size_t, 6> order = {0, 1, 2, 3, 4, 5};
  // Fisher–Yates shuffle from the back: i runs from 5 down to 1 and j is drawn from 0..i. That
  // makes five draws in all before any filler is chosen.
  for (std::size_t i = order.size() - 1; i >= 1; --i) {
    const auto j = static_cast<std::size_t>(rng.next() % (i + 1));
    std::swap(order[i], order[j]);
  }
  SessionLog log;
  log.text = "session log — synthetic bench scenario\n";
  // Rounds above six are clamped; 0 rounds leaves only the title line.
  const auto slots = static_cast<std::size_t>(std::min<std::uint64_t>(rounds, order.size()));
  for (std::size_t j = 0; j < slots; ++j) {
    // One draw picks 2 or 3 fillers, then each filler takes one more draw. Reordering these draws
    // changes every seeded log.
    const std::uint64_t fillers = 2 + rng.next() % 2;
    for (std::uint64_t f = 0; f < fillers; ++f) {
      log.text += kFillers[rng.next() % std::size(kFillers)];
      log.text += '\n';
    }
    const CompactionEpisode& e = kEpisodes[order[j]];
    log.text += fmt::format("agent: decision — {}. outcome — {}.\n", e.decision, e.outcome);
    log.planted.push_back(&e);
  }
  return log;
}

}  // namespace quorvane::cli::evals
