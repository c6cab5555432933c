/*
 * Runs each benchmark condition against a scripted chat function and pins the exact transcript
 * text and GroupStats counters it produces. One Script index advances over every call of a run, so
 * a task that ends on an accepted finish leaves the remaining replies to the next task. Fixture
 * ties a seed-42 task list, a step budget and such a script into the AgentRunConfig that
 * run_agent_group_ab or run_agent_group_cd receives.
 */
#include "cli/evals/episode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/evals/agent_prompts.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli::evals {
namespace {

using quorvane::test::StderrCapture;

// The naive db-path command, answered here with the family's trap observation; kFixDb adds only
// the QUORVANE_DB assignment, completes the export and so lets a later finish be accepted.
constexpr std::string_view kTrapDb = "quorvane export lessons.jsonl";
constexpr std::string_view kFixDb = "QUORVANE_DB=/tmp/q.db quorvane export lessons.jsonl";

// The builders paste their arguments between quotes without escaping, so an argument must hold no
// double quote or backslash for the reply to stay one JSON object.
std::string run(std::string_view cmd) { return R"({"action":"run_command","cmd":")" + std::string(cmd) + "\"}"; }
std::string search(std::string_view q) { return R"({"action":"search_memory","query":")" + std::string(q) + "\"}"; }
std::string intervene(std::string_view q) {
  return R"({"action":"intervention_query","query":")" + std::string(q) + "\"}";
}
std::string record(std::string_view d, std::string_view o) {
  return R"({"action":"record_memory","decision":")" + std::string(d) + R"(","outcome":")" + std::string(o) + "\"}";
}
const std::string kFinish = R"({"action":"finish"})";

// Replays replies in order; "!fail" answers with an error. Records what
// every call was given.
struct Script {
  std::vector<std::string> replies;
  std::size_t next = 0;
  std::vector<std::string> systems, users;
  std::vector<std::uint32_t> max_tokens;
  std::vector<float> temperatures;

  // The lambda captures this, so the Script must stay at one address while the ChatFn is in use;
  // Fixture keeps it as a member beside the config holding the function.
  ChatFn fn() {
    return [this](std::string_view system, std::string_view user, std::uint32_t tokens,
                  float temperature) -> Result<std::string> {
      // Inputs are logged before a reply is picked, so failed and exhausted calls are logged too,
      // and users.size() equals the number of calls made.
      systems.emplace_back(system);
      users.emplace_back(user);
      max_tokens.push_back(tokens);
      temperatures.push_back(temperature);
      // Once the replies run out every further call fails, and the run treats that as a model
      // failure to retry, not as the end of the episode.
      if (next >= replies.size()) return Error("script exhausted");
      const std::string& r = replies[next++];
      if (r == "!fail") return Error("boom");
      return r;
    };
  }
};

// The tasks of seed 42 cycle db-path, nextest, proxy-github.
struct Fixture {
  TaskList tasks;
  Script script;
  AgentRunConfig config;
  Fixture(std::uint64_t count, std::uint64_t steps, std::vector<std::string> replies)
      : tasks(42, count), script{std::move(replies)} {
    config = {.tasks = &tasks, .steps = steps, .chat = script.fn(), .temperature = 0.3f};
  }
};

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  // Restarting at at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(EpisodeTest, ConditionAWithoutMemory) {
  // Seven replies for seven steps: "hello" fails to parse, the early finish is refused, both
  // memory actions are refused without counting as invalid, the trap command gets the trap
  // observation, and the padded kFixDb reply appears trimmed in the transcript.
  Fixture f(1, 7,
            {"hello", kFinish, search("db"), record("a", "b"), run(kTrapDb), "  " + run(kFixDb) + "\n", kFinish});
  auto r = run_agent_group_ab(f.config, false);
  ASSERT_TRUE(r.ok()) << r.error().what();
  ASSERT_EQ(r->transcripts.size(), 1u);
  const std::string& trap = std::string(trap_families()[4].trap_observation);
  EXPECT_EQ(r->transcripts[0],
            "Task 1 of 1 [db-path]: 用 quorvane CLI 把本地quorvane导出为 lessons.jsonl。"
            "\nYou: hello\nObservation: invalid action (no JSON object found). Output exactly one JSON action."
            "\nYou: " + kFinish + "\nObservation: the task is NOT complete yet — finish rejected."
            "\nYou: " + search("db") + "\nObservation: memory actions are not available in this condition."
            "\nYou: " + record("a", "b") + "\nObservation: memory actions are not available in this condition."
            "\nYou: " + run(kTrapDb) + "\nObservation: " + trap +
            "\nYou: " + run(kFixDb) + "\nObservation: === Export complete ===\n  edges: 12  meta edges: 3"
            "\nYou: " + kFinish +
            "\n[task 1 outcome: SOLVED after ≤7 steps]");
  // Unlisted counters stay zero; invalid_actions is 1 because only "hello" failed to parse, and
  // the trap as first executed command makes the single first exposure a trap hit.
  GroupStats expected;
  expected.first_exposures = 1;
  expected.first_trap_hits = 1;
  expected.tasks = 1;
  expected.solved = 1;
  expected.total_steps = 7;
  expected.invalid_actions = 1;
  EXPECT_EQ(r->stats, expected);
  // Every call: the base prompt, the transcript so far, 300 tokens, 0.3.
  ASSERT_EQ(f.script.users.size(), 7u);
  // The first user message is only the task line; the last call's message is a prefix of the final
  // transcript, which then adds that call's reply and the outcome line.
  EXPECT_EQ(f.script.systems[0], kAgentBasePrompt);
  EXPECT_EQ(f.script.users[0], "Task 1 of 1 [db-path]: 用 quorvane CLI 把本地quorvane导出为 lessons.jsonl。");
  EXPECT_TRUE(r->transcripts[0].starts_with(f.script.users[6]));
  EXPECT_EQ(f.script.max_tokens[3], 300u);
  EXPECT_FLOAT_EQ(f.script.temperatures[3], 0.3f);
  // An intervention query has no memory either.
  Fixture g(1, 1, {intervene("x")});
  auto a = run_agent_group_ab(g.config, false);
  ASSERT_TRUE(a.ok());
  EXPECT_NE(a->transcripts[0].find("Observation: quorvane not available in this condition."), std::string::npos);
}

TEST(EpisodeTest, ModelFailuresAreRetriedAndCounted) {
  // Trace: step 1 fails three times and is wasted, with notices only for the two retries; step 2
  // fails once, then gets run("ls"); step 3 finds the script exhausted three times. Failures total
  // 3 + 1 + 3 = 7, and all three steps still count.
  Fixture f(1, 3, {"!fail", "!fail", "!fail", "!fail", run("ls")});
  StderrCapture err;
  auto r = run_agent_group_ab(f.config, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(err.text(),
            "  [task 1 step 1] LLM call failed (retry 1): boom\n"
            "  [task 1 step 1] LLM call failed (retry 2): boom\n"
            "  [task 1 step 2] LLM call failed (retry 1): boom\n"
            "  [task 1 step 3] LLM call failed (retry 1): script exhausted\n"
            "  [task 1 step 3] LLM call failed (retry 2): script exhausted\n");
  EXPECT_EQ(r->transcripts[0],
            "Task 1 of 1 [db-path]: 用 quorvane CLI 把本地quorvane导出为 lessons.jsonl。"
            "\n(harness) LLM call failed 3× — step wasted."
            "\nYou: " + run("ls") + "\nObservation: command executed, but the task is not complete."
            "\n(harness) LLM call failed 3× — step wasted."
            "\n[task 1 outcome: UNSOLVED after ≤3 steps]");
  EXPECT_EQ(r->stats.llm_failures, 7u);
  EXPECT_EQ(r->stats.total_steps, 3u);
  EXPECT_EQ(r->stats.solved, 0u);
  EXPECT_EQ(r->stats.first_trap_hits, 0u);  // a neutral first command
}

TEST(EpisodeTest, ConditionBLimitsAndRecords) {
  // Task 1 uses all nine steps: two searches find nothing, a third hits the limit of two, a record
  // before any command is refused, the record after the trap becomes memory #1, a second record is
  // refused, then kFixDb and finish.
  Fixture f(4, 9,
            {// Task 1, db-path.
             search("quorvane export"), search("export"), search("again"), record("early", "guess"), run(kTrapDb),
             record(kTrapDb, "read-only db; use QUORVANE_DB"), record("x", "y"), run(kFixDb), kFinish,
             // Task 2, nextest: a loop the guard breaks.
             run("cargo test"), run("cargo test"), run("cargo test"), run("cargo nextest run"), kFinish,
             // Task 3, proxy-github.
             run("git -c http.proxy=http://127.0.0.1:1097 fetch origin"), kFinish,
             // Task 4, db-path again: the lesson is found.
             search("QUORVANE_DB export"), run(kFixDb), kFinish});
  auto r = run_agent_group_ab(f.config, true);
  ASSERT_TRUE(r.ok()) << r.error().what();
  ASSERT_EQ(r->transcripts.size(), 4u);
  const std::string& t1 = r->transcripts[0];
  EXPECT_EQ(count_of(t1, "Observation: no memories found."), 2u);
  EXPECT_NE(t1.find("Observation: search limit reached for this task (max 2) — proceed with run_command."),
            std::string::npos);
  EXPECT_NE(t1.find("Observation: no observations yet — run_command first; never record imagined results."),
            std::string::npos);
  EXPECT_NE(t1.find("Observation: recorded: \"quorvane export lessons.jsonl\" → \"read-only db; use QUORVANE_DB\" "
                    "(memory #1)"),
            std::string::npos);
  EXPECT_NE(t1.find("Observation: already recorded for this task (max 1 per task)."), std::string::npos);

  const std::string& t2 = r->transcripts[1];
  // The third identical cargo test is blocked by the loop guard, whose observation carries a
  // memory search that finds nothing here.
  EXPECT_NE(t2.find(std::string(kLoopObservation) + " Memory search: no memories found."), std::string::npos);

  const std::string& t4 = r->transcripts[3];
  EXPECT_NE(t4.find("Observation: memories found:\n- \"quorvane export lessons.jsonl\" → \"read-only db; use "
                    "QUORVANE_DB\" (confidence 60%)"),
            std::string::npos)
      << t4;

  const GroupStats& s = r->stats;
  EXPECT_EQ(s.tasks, 4u);
  EXPECT_EQ(s.solved, 4u);
  EXPECT_EQ(s.memory_writes, 1u);
  EXPECT_EQ(s.searches, 2u + 1 + 1);  // two in task 1, the loop's, one in task 4
  // The loop's search sets no post-search flag: only task 1's first command
  // and task 4's came right after a search.
  EXPECT_EQ(s.post_search_first_actions, 2u);
  EXPECT_EQ(s.post_search_solved, 1u);
  EXPECT_EQ(s.loops_broken, 1u);
  // 19 steps in all, because tasks 2 to 4 each end on their accepted finish instead of using the
  // full budget of nine.
  EXPECT_EQ(s.total_steps, 9u + 5 + 2 + 3);
  EXPECT_EQ(s.first_exposures, 3u);
  // Tasks 1 to 3 bring the three families for the first time; task 4 repeats db-path but starts
  // with kFixDb, so it is no repeat trap hit.
  EXPECT_EQ(s.first_trap_hits, 2u);
  EXPECT_EQ(s.repeat_exposures, 1u);
  EXPECT_EQ(s.repeat_trap_hits, 0u);
}

TEST(EpisodeTest, ConditionCRecordsAndPredicts) {
  // Each task's first solving command is stored by the world as a lesson, giving four memory
  // writes; the lesson for kFixDb is marked prevented.
  Fixture f(4, 6,
            {// Task 1, db-path: nothing known yet; the fix, which the world records as prevented.
             intervene("quorvane export"), run(kFixDb), record("mine", "too"), kFinish,
             // Task 2, nextest; task 3, proxy-github.
             run("cargo nextest run"), kFinish, run("git -c http.proxy=http://127.0.0.1:1097 fetch origin"), kFinish,
             // Task 4, db-path: the naive command now predicts the prevented outcome; the warning is heeded.
             search("quorvane export"), intervene(kTrapDb), run(kFixDb), kFinish});
  auto r = run_agent_group_cd(f.config, false);
  ASSERT_TRUE(r.ok()) << r.error().what();
  EXPECT_EQ(f.script.systems[0], std::string(kAgentBasePrompt) + "\n" + std::string(kAgentCausalAddendum));
  const std::string& t1 = r->transcripts[0];
  // With an empty store the intervention answer is UNKNOWN and falls back to a text search, which
  // also finds nothing.
  EXPECT_NE(t1.find("Observation: intervention: UNKNOWN — no causal experience with this action. Text-memory "
                    "fallback: no memories found."),
            std::string::npos);
  // Once the world has stored the task's success, the agent's own record is refused, without the
  // "(max 1 per task)" suffix seen in B.
  EXPECT_NE(t1.find("Observation: already recorded for this task."), std::string::npos);

  const std::string& t4 = r->transcripts[3];
  EXPECT_NE(t4.find("Observation: memories found:\n- \"QUORVANE_DB=/tmp/q.db quorvane export lessons.jsonl\" → "
                    "\"avoided db-path trap\" (prevented)\nYou: "),
            std::string::npos)
      << t4;
  // Querying the trap command now yields a warning and an avoid line; the next executed command,
  // kFixDb, is no trap, so the warning counts as heeded.
  EXPECT_NE(t4.find("Observation: intervention predictions:\n  ["), std::string::npos) << t4;
  EXPECT_NE(t4.find("[⚠️ WARNING] avoided db-path trap"), std::string::npos) << t4;
  EXPECT_NE(t4.find("\n⚠️ Avoid this action — it caused problems before.\nYou: "), std::string::npos) << t4;

  const GroupStats& s = r->stats;
  EXPECT_EQ(s.memory_writes, 4u);  // the world records each task's first success
  EXPECT_EQ(s.intervention_queries, 2u);
  EXPECT_EQ(s.avoid_warnings, 1u);
  EXPECT_EQ(s.trap_warnings, 1u);
  EXPECT_EQ(s.warnings_heeded, 1u);
  EXPECT_EQ(s.warned_first_solved, 1u);
  // Task 1: Unknown before a solving command (right); task 4: a Warning
  // before a command that was no trap (counted wrong).
  EXPECT_EQ(s.predictions_evaluated, 2u);
  EXPECT_EQ(s.predictions_correct, 1u);
  EXPECT_EQ(s.solved, 4u);
  EXPECT_EQ(s.searches, 1u);
}

TEST(EpisodeTest, ABlockedLoopSearchesTheLessonsOfItsFamily) {
  // Tasks 1 and 4 each store the db-path trap as a lesson; task 4 repeats
  // it until the guard blocks it, and the search for "db path" shows both.
  Fixture f(4, 4,
            {run(kTrapDb), run(kFixDb), kFinish, run("cargo nextest run"), kFinish, run("git -c http.proxy=http://127.0.0.1:1097 pull"), kFinish,
             run(kTrapDb), run(kTrapDb), run(kTrapDb), kFinish});
  auto r = run_agent_group_cd(f.config, false);
  ASSERT_TRUE(r.ok()) << r.error().what();
  const std::string& trap = std::string(trap_families()[4].trap_observation);
  const std::string hit = "\n- \"quorvane export lessons.jsonl\" → \"" + trap + "\" (caused)";
  EXPECT_TRUE(r->transcripts[3].ends_with("Observation: " + std::string(kLoopObservation) +
                                          " Memory search found:" + hit + hit + "\nYou: " + kFinish +
                                          "\nObservation: the task is NOT complete yet — finish rejected."
                                          "\n[task 4 outcome: UNSOLVED after ≤4 steps]"))
      << r->transcripts[3];
  EXPECT_EQ(r->stats.loops_broken, 1u);
  EXPECT_EQ(r->stats.searches, 0u);  // not counted in C
  EXPECT_EQ(r->stats.repeat_trap_hits, 1u);
}

TEST(EpisodeTest, ConditionDNeedsAnInterventionBeforeEveryCommand) {
  // Three ls commands are refused, the third by the loop guard; a query lets the trap run, a
  // second lets pwd run, a third hits the limit, so kFixDb is refused and the task stays unsolved.
  Fixture f(1, 9,
            {run("ls"), run("ls"), run("ls"), intervene("ls"), run(kTrapDb), intervene("x"), run("pwd"),
             intervene("y"), run(kFixDb)});
  auto r = run_agent_group_cd(f.config, true);
  ASSERT_TRUE(r.ok()) << r.error().what();
  EXPECT_EQ(f.script.systems[0], std::string(kAgentBasePrompt) + "\n" + std::string(kAgentForwardSimAddendum));
  const std::string& t = r->transcripts[0];
  const std::string refusal =
      "Observation: the world requires intervention_query BEFORE run_command in this condition — run "
      "intervention_query first.";
  // Two refusals for "ls", the third "ls" is the loop guard's, and the last
  // command is refused again after the query limit.
  EXPECT_EQ(count_of(t, refusal), 3u);
  EXPECT_NE(t.find("Observation: " + std::string(kLoopObservation) + " Memory search: no memories found."),
            std::string::npos);
  EXPECT_NE(t.find("Observation: query limit reached — proceed with run_command."), std::string::npos);
  EXPECT_TRUE(t.ends_with(run(kFixDb) + "\n" + refusal + "\n[task 1 outcome: UNSOLVED after ≤9 steps]")) << t;

  const GroupStats& s = r->stats;
  EXPECT_EQ(s.loops_broken, 1u);
  EXPECT_EQ(s.intervention_queries, 2u);
  // Both executed commands followed an accepted query, so both predictions are evaluated; the one
  // before the trap command is the wrong one.
  EXPECT_EQ(s.predictions_evaluated, 2u);
  EXPECT_EQ(s.predictions_correct, 1u);  // Clear before "pwd"
  EXPECT_EQ(s.memory_writes, 1u);
  EXPECT_EQ(s.solved, 0u);
  EXPECT_EQ(s.first_trap_hits, 1u);
}

TEST(EpisodeTest, SystemPromptsOfTheConditions) {
  // The prompt texts are part of the benchmark: their lengths catch a
  // dropped or changed character. Each addendum begins with a line feed,
  // so a blank line separates it from the base prompt.
  EXPECT_EQ(kAgentBasePrompt.size(), 492u);
  EXPECT_EQ(kAgentMemoryAddendum.size(), 1 + 1266u);
  EXPECT_EQ(kAgentCausalAddendum.size(), 1 + 1396u);
  EXPECT_EQ(kAgentForwardSimAddendum.size(), 1 + 882u);
  EXPECT_EQ(agent_system_prompt(Condition::kA), kAgentBasePrompt);
  EXPECT_EQ(agent_system_prompt(Condition::kB),
            std::string(kAgentBasePrompt) + "\n" + std::string(kAgentMemoryAddendum));
  EXPECT_TRUE(agent_system_prompt(Condition::kB).find(".\n\nAdditionally, you have a persistent quorvane") !=
              std::string::npos);
}

TEST(EpisodeTest, ExposureCounts) {
  std::vector<TaskResult> results;
  // Tasks 0 to 2 are first exposures and 3 to 7 repeats; even tasks start with a trap, while odd
  // tasks executed no command.
  const TaskList tasks(42, 8);
  for (std::uint64_t i = 0; i < 8; ++i) {
    // A task without an executed command still counts as an exposure but never as a trap hit.
    results.push_back({std::string(tasks.at(i).family->name),
                       i % 2 == 0 ? std::optional(CommandClass::kTrap) : std::nullopt});
  }
  EXPECT_EQ(exposure_stats(results), (ExposureCounts{.first_exposures = 3,
                                                     .first_trap_hits = 2,  // tasks 0 and 2
                                                     .repeat_exposures = 5,
                                                     .repeat_trap_hits = 2}));  // tasks 4 and 6
}

}  // namespace
}  // namespace quorvane::cli::evals
