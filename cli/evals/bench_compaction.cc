/*
 * Measures how recall of planted facts decays as a chat model repeatedly compacts a session log,
 * compared with looking those facts up in a causal store. For one depth k, a seeded log and a
 * fresh in-memory store holding its planted episodes are built. The log text is compacted k times
 * in a chain, each pass feeding the previous output. The model then answers a causal and a factual
 * question per episode from the final text, scored by case-insensitive keyword match, and each
 * episode's subject is searched in the store. The command measures depths 1..K in order and writes
 * a Markdown report in the working directory.
 */
#include "cli/evals/bench_compaction.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/commands/unsigned_arg.h"
#include "cli/evals/compaction_scenario.h"
#include "cli/evals/report_file.h"
#include "cli/evals/report_numbers.h"
#include "cli/lib/print.h"
#include "core/store/store.h"
#include "core/util/clock.h"
#include "core/util/text.h"

namespace quorvane::cli::evals {
namespace {

// Compaction calls get room for a long summary at mild randomness; answer calls are short and run
// at temperature 0.
constexpr std::uint32_t kCompactionMaxTokens = 2000;
constexpr float kCompactionTemperature = 0.3f;
constexpr std::uint32_t kAnswerMaxTokens = 200;
constexpr float kAnswerTemperature = 0.0f;

// Fraction to whole percent, for example 0.75 prints as 75.
std::string percent(double fraction) { return format_whole(fraction * 100.0); }

// A share of `count` over `of`; 0 when there is nothing to divide by.
double share(std::uint64_t count, std::uint64_t of) {
  // For example, 3 of 4 gives 0.75.
  return of == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(of);
}

// Both sides are lowercased first, so "Because of KEYWORD" still matches "keyword".
bool contains_ignoring_case(std::string_view text, std::string_view keyword) {
  return to_lower(text).find(to_lower(keyword)) != std::string::npos;
}

}  // namespace

// Reads flag/value pairs; every accepted flag takes a number, and there is no string-valued flag.
Result<BenchCompactionOptions> parse_bench_compaction_args(const std::vector<std::string>& args) {
  BenchCompactionOptions o;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& flag = args[i];
    std::uint64_t* number = flag == "--rounds"         ? &o.rounds
                            : flag == "--compressions" ? &o.compressions
                            : flag == "--seed"         ? &o.seed
                                                       : nullptr;
    // Any flag outside the three numeric ones is rejected with the usage text.
    if (number == nullptr) {
      return Error("unknown flag: " + flag +
                   "\nUsage: quorvane bench-compaction [--rounds N] [--compressions K] [--seed S]");
    }
    if (i + 1 >= args.size()) return Error("missing value for " + flag);
    // Integer-parse failures are returned with the parser's own message.
    QV_ASSIGN(*number, cli::parse_unsigned_arg(args[i + 1]));
  }
  // The cap applies to the final value after all overrides, so "--rounds 9" and even 2^64 - 1
  // become the maximum.
  o.rounds = std::min(o.rounds, kMaxCompactionRounds);
  return o;
}

Result<CompactionRow> measure_compaction_depth(const BenchCompactionOptions& options, std::uint64_t depth,
                                               const ChatFn& chat, const std::function<void(std::string_view)>& out) {
  // The log depends on depth as well as seed, so each depth gets an independent session.
  const SessionLog log = build_session_log(options.seed, depth, options.rounds);

  // A fresh private store per depth, so lookups never see another depth's episodes.
  QV_ASSIGN(const store::CausalStore store, store::CausalStore::open_in_memory());
  // Each planted episode becomes a "caused" decision with confidence 0.8. A store error ends the
  // depth before any model call.
  for (const CompactionEpisode* e : log.planted) {
    store::DecisionInput input;
    input.decision = e->decision;
    input.outcome = e->outcome;
    input.relation = "caused";
    input.confidence = 0.8;
    input.task_tag = e->tag;
    input.discovered_by = "rule";
    input.event_time = unix_now();
    QV_TRY(store.record_decision_full(input));
  }

  // Each pass compacts the previous pass's output, never the original log.
  std::string text = log.text;
  for (std::uint64_t i = 1; i <= depth; ++i) {
    QV_ASSIGN(text, chat(kCompactionPrompt, text, kCompactionMaxTokens, kCompactionTemperature));
    out(fmt::format("  [k={}] compaction {}/{} done ({} chars)\n", depth, i, depth, text.size()));
    if (i == depth) break;  // keeps a depth of 2^64 - 1 from wrapping the counter
  }

  std::uint64_t causal = 0, factual = 0, found = 0;
  // Every question sees the full final text in a fixed "Session log:…Question:" message.
  const auto ask = [&](std::string_view question) {
    return chat(kAnswerPrompt, fmt::format("Session log:\n{}\n\nQuestion: {}", text, question), kAnswerMaxTokens,
                kAnswerTemperature);
  };
  // Questions go per episode, causal then factual. The first failed call returns its error, and
  // the remaining questions are skipped.
  for (const CompactionEpisode* e : log.planted) {
    QV_ASSIGN(const std::string causal_answer, ask(e->causal_question));
    if (contains_ignoring_case(causal_answer, e->causal_keyword)) ++causal;
    QV_ASSIGN(const std::string factual_answer, ask(e->factual_question));
    if (contains_ignoring_case(factual_answer, e->factual_answer)) ++factual;
  }
  // Searches every tag (nullopt) by subject keyword; a failed search counts as not found instead
  // of ending the depth.
  for (const CompactionEpisode* e : log.planted) {
    auto hits = store.search_causal_keyword(std::nullopt, std::string(e->subject));
    if (hits.ok() && !hits->empty()) ++found;
  }

  const std::uint64_t r = log.planted.size();
  // Text recall pools both question kinds over 2R answers, for example (2 causal + 1 factual) / 4
  // = 0.75. With R = 0 every share is 0.
  CompactionRow row{.depth = depth,
                    .text = share(causal + factual, 2 * r),
                    .causal = share(causal, r),
                    .factual = share(factual, r),
                    .table = share(found, r)};
  out(fmt::format("  [k={}] text={}% causal-Q={}% factual-Q={}% table={}%\n", depth, percent(row.text),
                  percent(row.causal), percent(row.factual), percent(row.table)));
  return row;
}

// One Markdown table row per measured depth, under a header naming the model, compaction
// temperature, seed and timestamp.
std::string compaction_report(std::string_view model, std::uint64_t seed, std::int64_t timestamp,
                              const std::vector<CompactionRow>& rows) {
  std::string out = fmt::format(
      "# bench-compaction results\n\n- model: {}\n- temperature: {}\n- seed: {}\n- timestamp: {}\n"
      "- protocol: each k uses an independent seeded session; gold keywords never enter the compaction context\n"
      "- note: the scenario is reproducible; LLM compression/answers are NOT (model/version dependent)\n\n"
      "| compactions k | text recall | causal-Q recall | factual-Q recall | causal-table recall | gap (table − text) "
      "|\n|---|---|---|---|---|---|\n",
      model, kCompactionTemperature, seed, timestamp);
  for (const CompactionRow& r : rows) {
    // Gap is table minus text recall as a signed whole percent: 0.5 - 0.75 prints -25%, and equal
    // recalls print +0%.
    out += fmt::format("| {} | {}% | {}% | {}% | {}% | {}% |\n", r.depth, percent(r.text), percent(r.causal),
                       percent(r.factual), percent(r.table), format_signed_whole((r.table - r.text) * 100.0));
  }
  return out;
}

}  // namespace quorvane::cli::evals

namespace quorvane::cli {

Status cmd_bench_compaction(const CommandArgs& args) {
  using namespace evals;
  // Arguments are checked before the model configuration, so a bad flag fails without a model.
  QV_ASSIGN(const BenchCompactionOptions o, parse_bench_compaction_args(args));
  const LlmConfig llm = llm_config_or_exit("bench-compaction", "it measures LLM compaction");
  print_stdout(fmt::format("LLM: {} @ {}\n", llm.model, llm.base_url));
  print_stdout(fmt::format("seed={} rounds={} compressions={}\n\n", o.seed, o.rounds, o.compressions));

  // Each call takes the client's configured timeout, read when it starts.
  const ChatFn chat = model_chat(llm, std::nullopt);
  // Any failing depth aborts the command before the report is written.
  std::vector<CompactionRow> rows;
  // Zero compressions measures nothing, and the report then holds only the header and table head.
  for (std::uint64_t k = 1; k <= o.compressions; ++k) {
    QV_ASSIGN(CompactionRow row, measure_compaction_depth(o, k, chat, print_stdout));
    rows.push_back(row);
    if (k == o.compressions) break;  // no wrap at 2^64 - 1
  }

  const std::int64_t timestamp = unix_now();
  const std::string report = compaction_report(llm.model, o.seed, timestamp, rows);
  print_stdout("\n" + report + "\n");
  // Written in the working directory itself, replacing nothing but a file with the same timestamp.
  const std::string path = fmt::format("bench-results-{}.md", timestamp);
  QV_TRY(write_report_file(path, report));
  print_stdout(fmt::format("Report written to {}\n", path));
  return ok_status();
}

}  // namespace quorvane::cli
