// The benchmark commands through the built program: bench-tokens over a
// fixture database, and bench-agent and bench-compaction against the fake
// chat server replaying scripted replies. Reports and transcripts are
// compared with golden files (QUORVANE_UPDATE_GOLDEN=1 rewrites them after
// a deliberate change); run-dependent parts (database path, server URL,
// timestamp) are replaced by placeholders first.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "tests/e2e/quorvane_process.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/files.h"
#include "tests/support/replace_all.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Compares `actual` with tests/e2e/golden/bench/{name}, or rewrites the file.
void expect_golden(const std::string& name, const std::string& actual) {
  const std::string path = source_file("tests/e2e/golden/bench/" + name);
  // Only the exact value "1" rewrites; unset or any other value compares. A rewrite returns before
  // the comparison, so an updating run passes even when the output changed.
  if (const char* update = std::getenv("QUORVANE_UPDATE_GOLDEN"); update && std::string_view(update) == "1") {
    write_file(path, actual);
    return;
  }
  EXPECT_EQ(actual, read_file(path)) << "golden file " << name;
}

// Runs the program in `cwd` (the benchmarks write their files there).
RunResult run_in(const std::string& cwd, std::vector<std::string> args, const EnvChanges& env) {
  // sh -c gets the script, then "sh" as $0, the directory as $1 and the binary with its arguments
  // after it; the script changes into $1, shifts it off and execs the rest, so the program
  // replaces the shell and its exit status is the one returned. The quotes keep paths with spaces
  // whole.
  std::vector<std::string> wrapped = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", cwd, quorvane_binary()};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  Subprocess p("/bin/sh", {std::move(wrapped), env});
  RunResult r;
  r.status = p.wait(60s);
  r.out = p.rest_of_stdout();
  r.err = p.stderr_text();
  return r;
}

// The model settings of a run against `server`, in a clean environment.
EnvChanges model_env(const std::string& home, const FakeModelServer& server, EnvChanges extra = {}) {
  // clean_env builds a clean environment rooted at `home` plus these settings; no_proxy lists the
  // loopback hosts so a proxy set on the host is not used for the fake server.
  EnvChanges env = clean_env(home, {{"QUORVANE_LLM_API", server.base_url()},
                                    {"QUORVANE_LLM_KEY", "test-key"},
                                    {"QUORVANE_LLM_MODEL", "fake-chat"},
                                    {"no_proxy", "127.0.0.1,localhost"}});
  // Extras are appended after the defaults, e.g. QUORVANE_HTTP_TIMEOUT_SECS=1 in the agent test.
  for (auto& e : extra) env.push_back(std::move(e));
  return env;
}

// The database path the program uses when none is given; the tests assert it stays absent to show
// that a command opened no store.
std::string default_db(const std::string& home) { return home + "/.local/share/quorvane/quorvane.db"; }

// Keeps, in order, each line of `text` containing `part`, each ended by a newline even if the
// input's last line had none; used to pick the retry lines out of stderr.
std::string lines_containing(const std::string& text, const std::string& part) {
  std::string out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) {
    if (line.find(part) != std::string::npos) out += line + "\n";
  }
  return out;
}

// ---- bench-tokens ----------------------------------------------------------

void fill_fixture(const std::string& path) {
  // The store is opened and filled directly, before the program runs, so bench-tokens sees known
  // data. The ASSERTs here return only from this helper, not from the test.
  auto store = store::CausalStore::open(path);
  ASSERT_TRUE(store.ok()) << store.error().what();
  struct Lesson {
    const char* decision;
    const char* outcome;
    double confidence;
    std::int64_t time;
    const char* tag;
  };
  // Event times rise from 1000 to 6000; three lessons carry the tag build, two have no tag, and
  // one is written in non-Latin script to pair with the matching query line.
  const Lesson lessons[] = {
      {"enable the deploy cache for the web build", "deploys took half the time", 0.9, 1000, "build"},
      {"skip the deploy smoke test on Fridays", "a broken release reached users", 0.7, 2000, nullptr},
      {"pin the compiler version in CI", "no more flaky builds", 0.8, 3000, "build"},
      {"rotate the api keys monthly", "no leaked key stayed valid for long", 0.6, 4000, "security"},
      {"把缓存放在部署之前", "部署时间减半", 0.75, 5000, nullptr},
      {"retry the deploy after a timeout", "the second deploy succeeded", 0.5, 6000, "build"},
  };
  for (const Lesson& l : lessons) {
    store::DecisionInput in;
    in.decision = l.decision;
    in.outcome = l.outcome;
    in.confidence = l.confidence;
    in.event_time = l.time;
    // A null tag leaves task_tag at its default.
    if (l.tag) in.task_tag = l.tag;
    auto r = store->record_decision_full(in);
    ASSERT_TRUE(r.ok()) << r.error().what();
  }
}

TEST(BenchTokensCliTest, GoldenReports) {
  TempDir home;
  const std::string db = home.file("fixture.db");
  fill_fixture(db);
  const std::string queries = home.file("queries.txt");
  // The query file mixes a CRLF ending, an empty line, padded words, a line with a pipe,
  // punctuation only and a query with no match, so the reports show how each line is handled.
  write_file(queries, "deploy\r\n\n  compiler version \ncache | build\n部署\n?!\nnothing matches this\n");
  const auto env = clean_env(home.path());

  // The temporary database path differs per run, so it is replaced by {DB} before the comparison.
  RunResult r = run_quorvane({"bench-tokens", "--db", db, "--queries", queries}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_golden("tokens_fixture.md", replace_all(r.out, db, "{DB}"));

  // Flags in another order and --topk 0 are accepted; the second report is compared separately.
  r = run_quorvane({"bench-tokens", "--queries", queries, "--db", db, "--topk", "0"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_golden("tokens_topk0.md", replace_all(r.out, db, "{DB}"));

  // A path where no database exists yet: the store is created there, empty.
  const std::string fresh = home.file("fresh.db");
  // A leading + in --topk is accepted here, while -1 fails in the next test.
  r = run_quorvane({"bench-tokens", "--db", fresh, "--queries", queries, "--topk", "+3"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_golden("tokens_empty.md", replace_all(r.out, fresh, "{DB}"));
  EXPECT_TRUE(fs::exists(fresh));
  // The explicit --db is honoured: nothing appears at the default path under HOME.
  EXPECT_FALSE(fs::exists(default_db(home.path())));
}

TEST(BenchTokensCliTest, ErrorsComeBeforeTheDatabaseIsOpened) {
  TempDir home;
  const auto env = clean_env(home.path());
  const std::string blank = home.file("blank.txt");
  // A file of whitespace only counts as having no queries.
  write_file(blank, "  \n\t\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each case must exit 1 with exactly this stderr and an empty stdout. Two cases name x.db and
  // one leaves --db out, so the checks below show that no store is opened on any of these errors.
  const Case cases[] = {
      {{"bench-tokens"}, "Usage: quorvane bench-tokens --db <PATH> --queries <file> [--topk N]\n"},
      {{"bench-tokens", "--db", home.file("x.db"), "--queries"},
       "Usage: quorvane bench-tokens --db <PATH> --queries <file> [--topk N]\n"},
      {{"bench-tokens", "--topk", "3", "--db", "a.db", "--verbose", "x"}, "unknown flag: --verbose\n"},
      {{"bench-tokens", "--queries", blank, "--topk"}, "--topk needs a value\n"},
      {{"bench-tokens", "--queries", blank, "--topk", "-1"}, "invalid digit found in string\n"},
      {{"bench-tokens", "--queries", blank, "--db", home.file("x.db")}, "no queries in " + blank + "\n"},
      {{"bench-tokens", "--queries", home.file("missing.txt")}, "No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_quorvane(c.args, env);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(home.file("x.db")));
  EXPECT_FALSE(fs::exists(default_db(home.path())));
}

// ---- bench-agent -------------------------------------------------------------

std::string run_cmd(const std::string& cmd) {
  // Double quotes in the command are escaped so it stays one JSON string value: echo "a" becomes
  // echo \"a\".
  std::string escaped = replace_all(cmd, "\"", "\\\"");
  return R"({"action":"run_command","cmd":")" + escaped + "\"}";
}
// With no member the object holds only the action; with one, a single string member is appended,
// its value inserted as given.
std::string action(const std::string& name, const std::string& member = "", const std::string& value = "") {
  if (member.empty()) return R"({"action":")" + name + "\"}";
  return R"({"action":")" + name + R"(",")" + member + R"(":")" + value + "\"}";
}

// kTrapDb is the db-path task's trap, kFixDb the same export with QUORVANE_DB pointed at /tmp, and
// kFixProxy the working command for the proxy-github task.
const std::string kTrapDb = "quorvane export lessons.jsonl";
const std::string kFixDb = "QUORVANE_DB=/tmp/quorvane.db quorvane export lessons.jsonl";
const std::string kFixProxy = "git -c http.proxy=http://127.0.0.1:1097 fetch origin";

// The replies of `--tasks 3 --steps 4 --condition abcd` with seed 42 (tasks:
// db-path, nextest, proxy-github), condition after condition.
std::vector<std::string> agent_script() {
  const std::string finish = action("finish");
  // The fake server hands these out in order, one per successful chat request, so their number and
  // order must match the run step for step; tasks with four replies and no finish use up the
  // 4-step budget before the next task starts.
  return {
      // A. Task 1: step 1 is lost to failures (injected separately).
      "```json\n" + run_cmd(kTrapDb) + "\n```", run_cmd(kFixDb), finish,
      // A. Task 2: prose, the trap, the fix.
      "I think I should run the tests first.", run_cmd("cargo test"), run_cmd("cargo nextest run"), finish,
      // A. Task 3: an early finish, then the same trap until the guard blocks it.
      finish, run_cmd("git fetch origin"), run_cmd("git fetch origin"), run_cmd("git fetch origin"),
      // B. Task 1.
      action("search_memory", "query", "quorvane export"), run_cmd(kTrapDb),
      R"({"action":"record_memory","decision":"quorvane export lessons.jsonl","outcome":"read-only db; retry with QUORVANE_DB=/tmp/quorvane.db"})",
      run_cmd(kFixDb),
      // B. Task 2.
      action("search_memory", "query", "nextest"), run_cmd("cargo nextest run"), finish,
      // B. Task 3.
      run_cmd("git fetch origin"), action("intervention_query", "query", "git fetch"), run_cmd(kFixProxy), finish,
      // C. Task 1.
      action("intervention_query", "query", kTrapDb), run_cmd(kTrapDb), run_cmd(kFixDb), finish,
      // C. Task 2.
      action("intervention_query", "query", "cargo test"), run_cmd("cargo nextest run"), finish,
      // C. Task 3.
      action("search_memory", "query", "proxy"), run_cmd("git fetch origin"),
      R"({"action":"record_memory","decision":"git fetch origin","outcome":"needs the proxy"})", finish,
      // D. Task 1: a command without an intervention first.
      run_cmd(kTrapDb), action("intervention_query", "query", "quorvane export"), run_cmd(kFixDb), finish,
      // D. Task 2.
      action("intervention_query", "query", "cargo nextest run"), run_cmd("cargo nextest run"), finish,
      // D. Task 3: a warning (from db-path's lesson), ignored; then the fallback finds the trap.
      action("intervention_query", "query", "quorvane export"), run_cmd("git fetch origin"),
      action("intervention_query", "query", "git -c http.proxy"), run_cmd(kFixProxy),
  };
}

TEST(BenchAgentCliTest, FourConditionsAgainstScriptedReplies) {
  FakeModelServer server;
  const auto script = agent_script();
  for (const auto& reply : script) server.reply(reply);
  // Each 500 adds one request beyond the script, which is why the count below is script.size() +
  // 4; the delayed answer is still served from the script.
  for (int i = 0; i < 4; ++i) server.fail_next(Endpoint::kChat, Fault::status_code(500));
  // Slower than the configured 1 s: the benchmark's own 60 s apply.
  server.fail_next(Endpoint::kChat, Fault::delay(1500ms));

  TempDir home;
  const std::string work = home.file("work");
  fs::create_directory(work);
  // The reports and transcripts land under benches/agent/results relative to the working directory
  // set by run_in.
  const RunResult r = run_in(work, {"bench-agent", "--tasks", "3", "--steps", "4", "--condition", "abcd"},
                             model_env(home.path(), server, {{"QUORVANE_HTTP_TIMEOUT_SECS", "1"}}));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(server.request_count(Endpoint::kChat), script.size() + 4);
  EXPECT_EQ(lines_containing(r.err, "LLM call failed"),
            "  [task 1 step 1] LLM call failed (retry 1): LLM API returned status 500 Internal Server Error\n"
            "  [task 1 step 1] LLM call failed (retry 2): LLM API returned status 500 Internal Server Error\n"
            "  [task 1 step 2] LLM call failed (retry 1): LLM API returned status 500 Internal Server Error\n");

  std::smatch m;
  // The report name carries a run-dependent number; it is captured once and, with the server URL
  // whose port varies, replaced by {TS} and {URL} in each compared text.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("bench-agent-results-([0-9]+)\\.md")));
  const std::string ts = m[1];
  const auto normalize = [&](std::string text) {
    return replace_all(replace_all(text, server.base_url(), "{URL}"), ts, "{TS}");
  };
  expect_golden("agent_stdout.txt", normalize(r.out));
  const std::string dir = work + "/benches/agent/results/";
  expect_golden("agent_report.md", normalize(read_file(dir + "bench-agent-results-" + ts + ".md")));
  // One transcript per condition letter, all sharing the report's number.
  for (const char* letter : {"a", "b", "c", "d"}) {
    const std::string name = std::string("bench-agent-transcript-") + letter + "-" + ts + ".md";
    ASSERT_TRUE(fs::exists(dir + name)) << name;
    expect_golden(std::string("agent_transcript_") + letter + ".md", read_file(dir + name));
  }
  // Five files, and nothing else anywhere: no database was opened or made.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5);
  EXPECT_FALSE(fs::exists(default_db(home.path())));
  EXPECT_FALSE(fs::exists(home.file(".local")));

  // Every call: the condition's prompt, 300 tokens, temperature 0.3.
  for (const auto& req : server.requests(Endpoint::kChat)) {
    // The search includes the closing brace, so these two fields must be the last of the body, in
    // this order.
    EXPECT_NE(req.body.find(R"("max_tokens":300,"temperature":0.3})"), std::string::npos) << req.body;
  }
}

TEST(BenchAgentCliTest, NoTasksAndArgumentErrors) {
  FakeModelServer server;
  TempDir home;
  const std::string work = home.file("work");
  fs::create_directory(work);
  const auto env = model_env(home.path(), server);
  // With --tasks 0 the run still prints the header and writes an empty report and transcript for
  // C, without one chat request.
  RunResult r = run_in(work, {"bench-agent", "--tasks", "0", "--condition", "c", "--seed", "1"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.request_count(Endpoint::kChat), 0u);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("bench-agent-results-([0-9]+)\\.md")));
  const std::string ts = m[1];
  // steps=15 is the default when --steps is absent; the families list is empty because there are
  // no tasks.
  EXPECT_EQ(r.out, "LLM: fake-chat @ " + server.base_url() +
                       "\nseed=1 tasks=0 steps=15 condition=c families: \n\n"
                       "=== Group C (quorvane + intervention_query) ===\n"
                       "  transcripts written to benches/agent/results/bench-agent-transcript-c-" + ts + ".md\n"
                       "C: solved 0/0, repeat-mistake 0%, interventions 0, predictions avoided 0\n\n"
                       "# bench-agent results (trap-world ablation)\n\n- model: fake-chat\n- temperature: 0.3\n"
                       "- seed: 1\n- timestamp: " + ts +
                       "\n- protocol: task texts never mention traps/solutions; first-exposure failure is expected; "
                       "B's memory persists across all tasks\n"
                       "- note: the scenario is reproducible; LLM behavior is NOT (model/version dependent)\n\n"
                       "| group | tasks solved | avg steps | first-exposure trap rate | repeat-mistake rate |\n"
                       "|---|---|---|---|---|\n\n"
                       "\n=== Condition C: Quorvane Deep Metrics ===\n"
                       "  Intervention queries:    0\n  Predictions evaluated:   0\n  Prediction accuracy:     0%\n"
                       "  Predictions avoided trap: 0\n  Warnings → heeded:       0/0\n  Steps saved (predicted):  0\n"
                       "  Loops broken:            0\n  Memory writes (causal):  0\n  Repeat-mistake rate:     0%\n"
                       "Report written to benches/agent/results/bench-agent-results-" + ts + ".md\n");
  // The transcript holds only its heading line.
  EXPECT_EQ(read_file(work + "/benches/agent/results/bench-agent-transcript-c-" + ts + ".md"),
            "# bench-agent transcripts (condition c)\n");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string usage = "Usage: quorvane bench-agent [--tasks N] [--seed S] [--steps N] [--condition both|a|b]\n";
  // Only the unknown-flag error adds the usage line; value errors print just their own message.
  for (const Case& c : {
           Case{{"bench-agent", "extra"}, "unknown flag: extra\n" + usage},
           Case{{"bench-agent", "--steps"}, "missing value for --steps\n"},
           Case{{"bench-agent", "--seed", "-1"}, "invalid digit found in string\n"},
           Case{{"bench-agent", "--condition", "B"}, "--condition must be both|a|b|c|d|abc|abcd, got: B\n"},
       }) {
    // Argument errors come before the model check, so no model is needed.
    r = run_in(work, c.args, clean_env(home.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// ---- bench-compaction ----------------------------------------------------------

TEST(BenchCompactionCliTest, TwoRoundsTwoCompressions) {
  FakeModelServer server;
  // Replies are chosen by a substring of the request: compression prompts and each known question
  // get fixed answers, any other request gets "not in log".
  server.always_reply_when("You are compressing", "compact: chose Redis 7.2.4; a stampede; asyncrt mutex");
  server.always_reply_when("Why did the session cache fail during deploy?", "A cache STAMPEDE during deploy.");
  server.always_reply_when("Which Redis version was used", "Redis 7.2.4");
  server.always_reply_when("Why did the shared-state design deadlock?", "A global mutex.");
  server.set_default_reply("not in log");

  TempDir home;
  const std::string work = home.file("work");
  fs::create_directory(work);
  // A database at the default place must stay exactly as it is.
  fs::create_directories(home.file(".local/share/quorvane"));
  write_file(default_db(home.path()), "not touched");
  // The modification time taken before the run catches even a rewrite with the same content.
  const auto before = fs::last_write_time(default_db(home.path()));

  const RunResult r = run_in(work, {"bench-compaction", "--rounds", "2", "--compressions", "2"},
                             model_env(home.path(), server));
  ASSERT_EQ(r.status, 0) << r.err;
  // (1 + 2 x 2) + (2 + 2 x 2) model calls.
  EXPECT_EQ(server.request_count(Endpoint::kChat), 11u);
  std::smatch m;
  // Unlike bench-agent, this report is written straight into the working directory.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Report written to bench-results-([0-9]+)\\.md")));
  const std::string ts = m[1];
  const auto normalize = [&](std::string text) {
    return replace_all(replace_all(text, server.base_url(), "{URL}"), ts, "{TS}");
  };
  expect_golden("compaction_stdout.txt", normalize(r.out));
  expect_golden("compaction_report.md", normalize(read_file(work + "/bench-results-" + ts + ".md")));
  EXPECT_EQ(read_file(default_db(home.path())), "not touched");
  EXPECT_EQ(fs::last_write_time(default_db(home.path())), before);

  const auto requests = server.requests(Endpoint::kChat);
  // The first two requests carry different limits: 2000 tokens at 0.3, then 200 tokens at 0.0.
  EXPECT_NE(requests[0].body.find(R"("max_tokens":2000,"temperature":0.3})"), std::string::npos);
  EXPECT_NE(requests[1].body.find(R"("max_tokens":200,"temperature":0.0})"), std::string::npos);
}

TEST(BenchCompactionCliTest, CallsUseTheConfiguredTimeoutAndFailuresEndTheRun) {
  FakeModelServer server;
  // Only the first chat reply is delayed, 1.5 s against the 1 s timeout set below; that one
  // failure ends the run with status 1.
  server.fail_next(Endpoint::kChat, Fault::delay(1500ms));
  TempDir home;
  const std::string work = home.file("work");
  fs::create_directory(work);
  RunResult r = run_in(work, {"bench-compaction", "--compressions", "1"},
                       model_env(home.path(), server, {{"QUORVANE_HTTP_TIMEOUT_SECS", "1"}}));
  EXPECT_EQ(r.status, 1);
  // Only the prefix is fixed; the rest of the message comes from the HTTP error.
  EXPECT_TRUE(r.err.starts_with("error sending request for url (")) << r.err;
  // Stdout stops after the header printed before the first call, which shows the defaults seed 42
  // and 6 rounds.
  EXPECT_EQ(r.out, "LLM: fake-chat @ " + server.base_url() + "\nseed=42 rounds=6 compressions=1\n\n");
  EXPECT_TRUE(fs::is_empty(work));  // no report

  // Without a model: two lines on stderr, status 1, nothing on stdout.
  for (const char* command : {"bench-compaction", "bench-agent"}) {
    r = run_in(work, {command}, clean_env(home.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The reason differs per command; the instruction line is shared.
    const std::string why = std::string(command) == "bench-agent" ? "it measures LLM-agent behavior"
                                                                  : "it measures LLM compaction";
    EXPECT_EQ(r.err, std::string(command) + " requires an LLM (" + why +
                         ").\nSet QUORVANE_LLM_API + QUORVANE_LLM_KEY and retry.\n");
  }
  // clean_env has no model, yet the error is the missing --rounds value, so arguments are checked
  // before the model.
  r = run_in(work, {"bench-compaction", "--rounds"}, clean_env(home.path()));
  EXPECT_EQ(r.err, "missing value for --rounds\n");
  EXPECT_TRUE(fs::is_empty(work));
  // None of the failed runs made a database at the default place.
  EXPECT_FALSE(fs::exists(default_db(home.path())));
}

}  // namespace
}  // namespace quorvane::test
