/*
 * Runs the bench-agent command. It parses the options, builds one seeded task list and one run
 * configuration that every selected condition shares, then runs the conditions in A, B, C, D
 * order. After each condition it writes that condition's transcripts and prints its summary. The
 * stats are kept in a slot per condition. The final Markdown report covers only A and B, while the
 * C and D deep metrics go to stdout alone. One timestamp, taken before the first run, names every
 * file of the invocation.
 */
#include "cli/evals/bench_agent.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "cli/commands/commands.h"
#include "cli/commands/unsigned_arg.h"
#include "cli/evals/agent_report.h"
#include "cli/evals/bench_llm.h"
#include "cli/evals/report_file.h"
#include "cli/evals/task_list.h"
#include "cli/lib/print.h"
#include "core/util/clock.h"

namespace quorvane::cli::evals {
namespace {

// Sampling temperature for every agent model call of the benchmark.
constexpr float kTemperature = 0.3f;

// Maps the seven accepted --condition spellings, case-sensitively, to their conditions in A, B, C,
// D order; any other spelling gives nullopt.
std::optional<std::vector<Condition>> conditions_of(std::string_view name) {
  using C = Condition;
  if (name == "both") return std::vector{C::kA, C::kB};
  if (name == "a") return std::vector{C::kA};
  if (name == "b") return std::vector{C::kB};
  if (name == "c") return std::vector{C::kC};
  if (name == "d") return std::vector{C::kD};
  if (name == "abc") return std::vector{C::kA, C::kB, C::kC};
  if (name == "abcd") return std::vector{C::kA, C::kB, C::kC, C::kD};
  return std::nullopt;
}

std::string_view letter_of(Condition c) {
  switch (c) {
    case Condition::kA: return "a";
    case Condition::kB: return "b";
    case Condition::kC: return "c";
    case Condition::kD: break;
  }
  return "d";
}

}  // namespace

// Reads arguments in flag/value pairs; it checks the condition name only after every pair is read.
Result<BenchAgentOptions> parse_bench_agent_args(const std::vector<std::string>& args) {
  BenchAgentOptions o;
  // Stepping by 2 keeps a value from ever being read as a flag.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& flag = args[i];
    // Points at the numeric field the flag fills; it is null for --condition and for unknown
    // flags.
    std::uint64_t* number = flag == "--tasks"   ? &o.tasks
                            : flag == "--seed"  ? &o.seed
                            : flag == "--steps" ? &o.steps
                                                : nullptr;
    // The unknown-flag check comes before the value check, so a lone "extra" reports an unknown
    // flag, not a missing value.
    if (number == nullptr && flag != "--condition") {
      return Error("unknown flag: " + flag +
                   "\nUsage: quorvane bench-agent [--tasks N] [--seed S] [--steps N] [--condition both|a|b]");
    }
    if (i + 1 >= args.size()) return Error("missing value for " + flag);
    if (number != nullptr) {
      // A failed integer parse is returned unchanged, for example "invalid digit found in string"
      // for "-1".
      QV_ASSIGN(*number, cli::parse_unsigned_arg(args[i + 1]));
    } else {
      // Stored raw. A later --condition replaces an earlier one, so "--condition B --condition a"
      // succeeds.
      o.condition = args[i + 1];
    }
  }
  // Without the flag the default "both" selects A and B.
  auto conditions = conditions_of(o.condition);
  if (!conditions) return Error("--condition must be both|a|b|c|d|abc|abcd, got: " + o.condition);
  o.conditions = std::move(*conditions);
  return o;
}

// Creates the results directory on each call and names the file by condition letter and run
// timestamp.
Status write_agent_transcripts(std::string_view letter, std::int64_t timestamp,
                               const std::vector<std::string>& transcripts) {
  const std::string dir(kAgentResultsDir);
  QV_TRY(create_report_dir(dir));
  const std::string path = fmt::format("{}/bench-agent-transcript-{}-{}.md", dir, letter, timestamp);
  QV_TRY(write_report_file(path, transcripts_file_content(letter, transcripts)));
  print_stdout(fmt::format("  transcripts written to {}\n", path));
  return ok_status();
}

}  // namespace quorvane::cli::evals

namespace quorvane::cli {

Status cmd_bench_agent(const CommandArgs& args) {
  using namespace evals;
  // Options are parsed before the model check, so a bad flag fails even when no model is
  // configured.
  QV_ASSIGN(const BenchAgentOptions o, parse_bench_agent_args(args));
  // Ends the process with status 1 when no model is configured.
  const LlmConfig llm = llm_config_or_exit("bench-agent", "it measures LLM-agent behavior");
  // Built once and passed by address in the config, so every condition faces the same tasks.
  const TaskList tasks(o.seed, o.tasks);
  print_stdout(fmt::format("LLM: {} @ {}\n", llm.model, llm.base_url));
  // Every call gets the benchmark's longer timeout as a value; the process
  // environment is left alone (other threads may be reading it).
  const AgentRunConfig config{
      .tasks = &tasks, .steps = o.steps, .chat = model_chat(llm, kAgentCallTimeoutSecs), .temperature = kTemperature};
  print_stdout(fmt::format("seed={} tasks={} steps={} condition={} families: {}\n\n", o.seed, o.tasks, o.steps, o.condition,
                    fmt::join(tasks.family_names(), ", ")));
  const std::int64_t timestamp = unix_now();

  // Slot i holds the stats of the condition whose enum value is i. Unselected conditions stay
  // empty; the report reads slots 0 and 1 as A and B.
  std::optional<GroupStats> stats[4];
  for (const Condition c : o.conditions) {
    print_stdout(condition_banner(c));
    // A and B share one runner, with B adding memory; C and D share another, with D adding forward
    // simulation.
    auto run = c == Condition::kA || c == Condition::kB ? run_agent_group_ab(config, c == Condition::kB)
                                                        : run_agent_group_cd(config, c == Condition::kD);
    // A failed group ends the command. Transcripts already written stay on disk, and no report is
    // produced.
    if (!run.ok()) return std::move(run).error();
    QV_TRY(write_agent_transcripts(letter_of(c), timestamp, run->transcripts));
    print_stdout(condition_summary(c, run->stats));
    stats[static_cast<int>(c)] = run->stats;
  }

  print_stdout(agent_report(llm.model, o.seed, timestamp, stats[0], stats[1]) + "\n");
  if (stats[2]) print_stdout(condition_c_metrics(*stats[2]));
  if (stats[3]) print_stdout(condition_d_metrics(*stats[3]));

  const std::string dir(kAgentResultsDir);
  QV_TRY(create_report_dir(dir));
  const std::string path = fmt::format("{}/bench-agent-results-{}.md", dir, timestamp);
  // The file holds only the A/B report; the C and D metrics printed above are not saved.
  QV_TRY(write_report_file(path, agent_report(llm.model, o.seed, timestamp, stats[0], stats[1])));
  print_stdout(fmt::format("Report written to {}\n", path));
  return ok_status();
}

}  // namespace quorvane::cli
