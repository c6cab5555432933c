// `embed`, `polarity`, `resolve-updates`, `judge`, `novelty` and
// `reasoning` through the built program against the fake model service:
// reports, exit statuses, the rows written, and the model failures.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/e2e/model_commands_support.h"

namespace quorvane::test {
namespace {

using std::chrono::milliseconds;

// Substrings that pick out which chat requests a queued reply answers. Each one must occur in the
// prompt the program sends for that task, so a change in prompt wording stops the replies from
// matching.
constexpr std::string_view kPolarityNeedle = "judging the polarity of an OUTCOME";
constexpr std::string_view kSupersessionNeedle = "update-resolver";
constexpr std::string_view kLessonNeedle = "worth remembering as a LESSON";

// Adds nothing of its own. The tests use the fixture's fake server (`server_`), the store helpers,
// `q` for one-value SQL queries and the `env` variants.
class MaintenanceTest : public ModelCommandTest {};

// The reasoning test expects only this line to be scanned and the "too short to count" line to be
// skipped. The 40 padding characters keep this text clearly longer than the short line.
std::string long_text_for_reasoning() {
  return "I decided to use sqlite for the cache because it is one file and needs no server at all; " +
         std::string(40, 'y');
}

// Edge 2 is retired before the run, so only edges 1 and 3 are embedded, then both facts. The
// queued 500 fails edge 1 alone, which gives 3 successes and 1 failure. The run still exits 0.
TEST_F(MaintenanceTest, EmbedEdgesAndFacts) {
  {
    auto s = open_store();
    add_edge(s, "switch to ninja", "builds take a minute");
    const auto retired = add_edge(s, "drop the cache", "builds slower");
    add_edge(s, "pin the compiler", "reproducible objects");
    ASSERT_TRUE(s.invalidate_edge(retired).ok());
    ASSERT_TRUE(s.upsert_fact("editor", "vim", "user", "t", 0.8).ok());
    ASSERT_TRUE(s.upsert_fact("shell", "zsh", "user", "t", 0.8).ok());
  }
  // Only the first embeddings request fails, and that request is for edge 1.
  server_.fail_next(Endpoint::kEmbeddings, Fault::status_code(500));
  RunResult r = run_quorvane({"embed", "--facts"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Embedder: embed-m @ " + server_.base_url() +
                       "\n"
                       "Embedding 2 edge(s)...\n"
                       "  [1/2] edge 1 embed failed: Embedding API returned status 500 Internal Server Error\n"
                       "  [2/2] edge 3 ✓\n"
                       "\n"
                       "Embedding 2 fact(s)...\n"
                       "  [1/2] fact 1 ✓\n"
                       "  [2/2] fact 2 ✓\n"
                       "\n=== Embed backfill complete ===\n  success: 3\n  failed:  1\n");
  // The failed request is counted too, so there are four requests. Index 1 is edge 3, which shows
  // that an edge is embedded as its decision and outcome joined by a space. Index 2 is the first
  // fact, sent as key and value.
  const auto inputs = server_.requests(Endpoint::kEmbeddings);
  ASSERT_EQ(inputs.size(), 4u);
  EXPECT_EQ(inputs[1].input(), "pin the compiler reproducible objects");
  EXPECT_EQ(inputs[2].input(), "editor vim");
  // Only edge 3 has a stored vector, and each vector is tagged with the embedding model's name.
  EXPECT_EQ(q("SELECT group_concat(edge_id || ':' || model) FROM edge_embeddings"), "3:embed-m");
  EXPECT_EQ(q("SELECT count(*) FROM agent_facts_embeddings"), "2");

  // A second run takes up only what is left.
  r = run_quorvane({"embed", "--facts", "--limit", "5"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  // Edge 1, which failed last time, is the only edge left. Both facts already have vectors.
  EXPECT_NE(r.out.find("Embedding 1 edge(s)...\n  [1/1] edge 1 ✓\nNo valid facts missing embeddings.\n"),
            std::string::npos)
      << r.out;

  // A `--limit` with no value exits 1 and prints the usage line.
  r = run_quorvane({"embed", "--limit"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "--limit requires a number\nUsage: quorvane embed [--db <PATH>] [--limit N] [--facts]\n");
  // With no embedding service configured, the command refuses to run.
  r = run_quorvane({"embed"}, env_without_model());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Embedding not configured. Set:\n")) << r.err;
}

// The two queued replies answer edges 1 and 2 in order, and `+2` limits the run to those two. The
// lowercase "negative" is accepted. "Positive" is rejected as an unknown polarity, so the edge
// falls back to the heuristic. It is still counted as updated, and also as one LLM failure.
TEST_F(MaintenanceTest, PolarityJudgesFallsBackAndWrites) {
  {
    auto s = open_store();
    add_edge(s, "deploy friday", "deploy took an hour");
    add_edge(s, "deploy monday", "the rollout passed");
    add_edge(s, "deploy tuesday", "nothing to report");
  }
  server_.reply_when(std::string(kPolarityNeedle), R"({"polarity":"negative"})");
  server_.reply_when(std::string(kPolarityNeedle), R"({"polarity":"Positive"})");
  // `+2` is accepted as the limit 2.
  RunResult r = run_quorvane({"polarity", "--limit", "+2"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "LLM: chat-m @ " + server_.base_url() +
                       "\n"
                       "Judging polarity of 2 edge(s)...\n\n"
                       "[1/2] edge 1 → negative\n"
                       "[2/2] edge 2 LLM judge failed: LLM returned unknown polarity: Positive (heuristic fallback)\n"
                       "[2/2] edge 2 → positive\n"
                       "\n=== Polarity backfill complete ===\n"
                       "  processed:  2\n  updated:    2\n  llm failed: 1\n  failed:     0\n");
  // Edge 3 was beyond the limit, so its NULL polarity shows as '-'.
  EXPECT_EQ(q("SELECT group_concat(COALESCE(outcome_polarity, '-')) FROM causal_edges"), "negative,positive,-");

  // Without a model the heuristic labels what is left.
  r = run_quorvane({"polarity"}, env_without_model());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No LLM configured — using the signal-word heuristic.\n"
                   "Judging polarity of 1 edge(s)...\n\n"
                   "[1/1] edge 3 → neutral\n"
                   "\n=== Polarity backfill complete ===\n"
                   "  processed:  1\n  updated:    1\n  llm failed: 0\n  failed:     0\n");
  // A third run finds every valid edge labelled.
  r = run_quorvane({"polarity"}, env_without_model());
  EXPECT_NE(r.out.find("No valid edges missing outcome polarity. Nothing to do.\n"), std::string::npos);

  r = run_quorvane({"polarity", "--limit"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "--limit requires a number\nUsage: quorvane polarity [--db <PATH>] [--limit N]\n");
  // A negative limit gets its own message, with no usage line.
  r = run_quorvane({"polarity", "--limit", "-1"}, env());
  EXPECT_EQ(r.err, "--limit must be a positive integer, got: -1\n");
}

// All three edges share one decision but have different outcomes. The preview pairs edge 1 with
// edge 3, edge 2 with edge 3, and edge 1 with edge 2, as the expected output below shows.
TEST_F(MaintenanceTest, ResolveUpdatesPreviewsThenRetiresChangedRowsOnly) {
  {
    auto s = open_store();
    add_edge(s, "use the old mirror", "downloads take ten minutes", 0.5, 100);
    add_edge(s, "use the old mirror", "downloads take one minute", 0.5, 200);
    add_edge(s, "use the old mirror", "downloads take two minutes", 0.5, 300);
  }
  // Unlike `reply_when`, this reply answers every supersession request, so all three pairs are
  // judged as superseding.
  server_.always_reply_when(std::string(kSupersessionNeedle), R"({"supersedes":true,"reasoning":"mirror moved"})");
  RunResult r = run_quorvane({"resolve-updates"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pairs =
      "C7 update-resolver: 3 candidate edge(s) with repeated decisions but different outcomes\n\n"
      "[edge 1] \"use the old mirror\" → \"downloads take ten minutes\"\n"
      "            now: \"downloads take two minutes\"  ✗ {} — mirror moved\n"
      "[edge 2] \"use the old mirror\" → \"downloads take one minute\"\n"
      "            now: \"downloads take two minutes\"  ✗ {} — mirror moved\n";
  // Puts the verdict text in place of every "{}" in the first two pairs. The search restarts from
  // the front after each replacement, which works only while the verdict itself contains no "{}".
  auto with = [&](const std::string& verdict) {
    std::string out = pairs;
    for (std::size_t at; (at = out.find("{}")) != std::string::npos;) out.replace(at, 2, verdict);
    return out;
  };
  // The preview also lists the third pair, edge 1 against edge 2.
  EXPECT_EQ(r.out, with("would supersede") +
                       "[edge 1] \"use the old mirror\" → \"downloads take ten minutes\"\n"
                       "            now: \"downloads take one minute\"  ✗ would supersede — mirror moved\n"
                       "\nPreview only (no changes). Re-run with --apply to invalidate the superseded edges.\n");
  // The preview writes nothing, so all three edges are still live.
  EXPECT_EQ(q("SELECT count(*) FROM causal_edges WHERE valid_to IS NULL"), "3");

  r = run_quorvane({"resolve-updates", "--apply"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  // Edge 1 retired by the first pair: its later pair is skipped.
  EXPECT_EQ(r.out, with("SUPERSEDED") + "\nApplied: 2 edge(s) invalidated.\n");
  // Only edge 3, the "now" side of every pair, stays live.
  EXPECT_EQ(q("SELECT group_concat(id) FROM causal_edges WHERE valid_to IS NULL"), "3");

  // With a single live edge left, there are no repeated-decision candidates.
  r = run_quorvane({"resolve-updates", "--apply"}, env());
  EXPECT_EQ(r.out, "No repeated-decision candidates found — nothing to resolve.\n");
  // Unlike `embed` and `polarity`, `resolve-updates` prints no usage line after a bad `--limit`. A
  // non-numeric value gets the shorter "bad limit" message.
  r = run_quorvane({"resolve-updates", "--limit"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "--limit requires a number\n");
  r = run_quorvane({"resolve-updates", "--limit", "x"}, env());
  EXPECT_EQ(r.err, "bad limit: x\n");
}

// The session holds only a greeting, so rule-based extraction finds nothing. The LLM then
// re-judges the two highest-confidence live edges. The retired 0.95 edge is left out even though
// it ranks highest.
TEST_F(MaintenanceTest, JudgeWritesEachVerdictToItsOwnLiveEdge) {
  std::int64_t retired = 0;
  {
    auto s = open_store();
    add_edge(s, "retry the upload", "upload went through", 0.9, 100, "net");
    add_edge(s, "retry the upload", "upload duplicated a file", 0.8, 100);
    retired = add_edge(s, "retry the upload", "quota exceeded", 0.95, 100);
    ASSERT_TRUE(s.invalidate_edge(retired).ok());
  }
  // The session file is a single Claude-format text line.
  const std::string session = file("s.jsonl", claude_text_line("hello"));
  // Replies are used in order: the first answers the 0.9 edge and the second answers the 0.8 edge.
  // The 1.3 tests an out-of-range confidence; the 0.25 reply has no reasoning, which is printed as
  // "".
  server_.reply_when(std::string(kLessonNeedle), R"({"confidence":1.3,"reasoning":"clear \"win\""})");
  server_.reply_when(std::string(kLessonNeedle), R"({"confidence":0.25})");
  RunResult r = run_quorvane({"judge", session, "--agent", "claude"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "LLM: chat-m @ " + server_.base_url() +
                       "\n"
                       "Extracting from: " + session +
                       " (agent=ClaudeCode)\n"
                       "Extracted 0 edges (rule-based). Now re-judging top entries with LLM...\n\n"
                       "LLM-judging 2 highest-confidence decisions:\n\n"
                       "1. [net] 130% — retry the upload\n"
                       "   → upload went through\n"
                       "   LLM: 1.3 (\"clear \\\"win\\\"\")\n"
                       "   ↳ wrote confidence back to 1 edge(s)\n\n"
                       "2. [?] 25% — retry the upload\n"
                       "   → upload duplicated a file\n"
                       "   LLM: 0.25 (\"\")\n"
                       "   ↳ wrote confidence back to 1 edge(s)\n\n");
  // The 1.3 shown as 130% is stored as 1.0. Each judged edge becomes `llm_inferred`, while the
  // retired edge keeps 0.95/rule.
  EXPECT_EQ(q("SELECT group_concat(confidence || '/' || discovered_by) FROM (SELECT * FROM causal_edges ORDER BY id)"),
            "1.0/llm_inferred,0.25/llm_inferred,0.95/rule");

  // Without a session argument, `judge` prints usage and exits 1.
  r = run_quorvane({"judge"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Usage: quorvane judge <session-dir|session-file> [--agent grok|claude]\n"));
  // Without a chat model, `judge` stops before extracting anything.
  r = run_quorvane({"judge", session}, env_without_model());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No LLM configured. Set QUORVANE_LLM_API + QUORVANE_LLM_KEY\n");
}

// Each way a model call can go wrong: the report names it, the command goes
// on, and nothing is written for the failed call.
TEST_F(MaintenanceTest, ModelFailuresAreReportedAndWriteNothing) {
  {
    auto s = open_store();
    add_edge(s, "retry the upload", "upload went through", 0.9, 100);
  }
  const std::string session = file("s.jsonl", claude_text_line("hello"));
  // An empty `reply` queues nothing. `message_prefix` is the start of the expected error text.
  // `refused` points the chat API at a port nothing listens on.
  struct Case {
    std::string name;
    std::optional<Fault> fault;
    std::string reply;
    std::string message_prefix;
    bool refused = false;
  };
  const Case cases[] = {
      {"refused port", std::nullopt, "", "error sending request for url (http://127.0.0.1:", true},
      {"429", Fault::status_code(429), "", "LLM API returned status 429 Too Many Requests"},
      {"500", Fault::status_code(500), "", "LLM API returned status 500 Internal Server Error"},
      {"body not JSON", Fault::not_json(), "", "error decoding response body"},
      {"reply not JSON", std::nullopt, "sure, it is fine", "Failed to parse LLM judgment: "},
      {"after the timeout", Fault::delay(milliseconds(1500)), R"({"confidence":0.5})",
       "error sending request for url (http://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    // Clears the faults so a fault the previous case left unused does not land on this case.
    server_.clear_faults();
    if (c.fault) server_.fail_next(Endpoint::kChat, *c.fault);
    if (!c.reply.empty()) server_.reply_when(std::string(kLessonNeedle), c.reply);
    // The one-second timeout is what makes the 1500 ms delay case fail, even though a valid reply
    // is queued for it.
    EnvChanges extra = {{"QUORVANE_HTTP_TIMEOUT_SECS", "1"}};
    if (c.refused) extra.emplace_back("QUORVANE_LLM_API", FakeModelServer::unreachable_base_url());
    const RunResult r = run_quorvane({"judge", session, "--agent", "claude"}, env(extra));
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    // A failed judgment is reported as "N. <decision> — LLM judge failed: " followed by the error.
    const std::string expected = "1. retry the upload — LLM judge failed: " + c.message_prefix;
    EXPECT_NE(r.out.find(expected), std::string::npos) << c.name << ":\n" << r.out;
    // The edge keeps its rule-based confidence after every kind of failure.
    EXPECT_EQ(q("SELECT confidence || '/' || discovered_by FROM causal_edges"), "0.9/rule") << c.name;
  }
  server_.clear_faults();

  // The embedder: a refused port fails the item and stores no vector.
  const RunResult r = run_quorvane({"embed"}, env({{"QUORVANE_EMBED_API", FakeModelServer::unreachable_base_url()}}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  [1/1] edge 1 embed failed: error sending request for url"), std::string::npos) << r.out;
  EXPECT_EQ(q("SELECT count(*) FROM edge_embeddings"), "0");
}

// The default reply stands in for the model's predicted outcome. It equals the actual outcome, so
// the surprise is 0.00 and the event is skipped.
TEST_F(MaintenanceTest, NoveltyHybridAsksTheModelOnlyWhenBorderline) {
  {
    auto s = open_store();
    add_edge(s, "run migrations", "schema updated");
  }
  server_.set_default_reply("schema updated cleanly");
  // " Hybrid " is trimmed and lowercased; the header prints "hybrid".
  RunResult r = run_quorvane({"novelty", "run migrations", "schema updated cleanly", "--mode", " Hybrid "}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "=== Novelty gate (hybrid) ===\n"
                   "decision: \"run migrations\"\n"
                   "actual:   \"schema updated cleanly\"\n"
                   "surprise: 0.00  — skip\n"
                   "predicted: schema updated cleanly\n");
  // The borderline case asked the model exactly once.
  EXPECT_EQ(server_.request_count(Endpoint::kChat), 1u);

  // Far from anything the memory knows: entropy alone decides.
  r = run_quorvane({"novelty", "feed the cat", "cat is happy", "--mode", "hybrid"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "=== Novelty gate (hybrid) ===\n"
                   "decision: \"feed the cat\"\n"
                   "actual:   \"cat is happy\"\n"
                   "surprise: 1.00  — RECORD\n");
  // The count is still 1: the far-off decision was decided without a chat request.
  EXPECT_EQ(server_.request_count(Endpoint::kChat), 1u);

  // A single positional argument prints the usage line and exits 1.
  r = run_quorvane({"novelty", "one"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Usage: quorvane novelty <decision> <actual> [--mode entropy|prediction_gap|hybrid] [--db <PATH>]\n");
  // `--mode` with no value is rejected.
  r = run_quorvane({"novelty", "a", "b", "--mode"}, env());
  EXPECT_EQ(r.err, "--mode needs a value\n");
}

// Of the two lines, only the long one is scanned. The extraction reply yields one decision, and
// the lesson judge's 0.8 lets it through as one inserted edge. The report counts one LLM call in
// all.
TEST_F(MaintenanceTest, ReasoningRecordsJudgedDecisions) {
  const std::string session =
      file("s.jsonl", claude_text_line(long_text_for_reasoning()) + claude_text_line("too short to count"));
  server_.reply_when("extracting decisions from an AI agent's reasoning text",
                     R"([{"decision":"use sqlite for the cache","reasoning":"one file, no server"}])");
  server_.reply_when(std::string(kLessonNeedle), R"({"confidence":0.8,"reasoning":"useful"})");
  // `+5` is read as a scan limit of 5 messages.
  RunResult r = run_quorvane({"reasoning", session, "+5", "--agent", "claude"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "LLM: chat-m @ " + server_.base_url() +
                       "\n"
                       "Extracting reasoning-level decisions from: " + session +
                       " (agent=ClaudeCode)\n"
                       "Max messages to scan: 5\n\n"
                       "\n=== Reasoning extraction complete ===\n"
                       "  Messages scanned:        1\n"
                       "  Messages with decisions: 1\n"
                       "  Decisions extracted:     1\n"
                       "  Edges inserted:          1\n"
                       "  LLM calls:               1\n"
                       "  LLM errors:              0\n"
                       "\nTotal causal edges: 1\n");
  // Edges from this command are tagged "reasoning" and marked as inferred by the LLM.
  EXPECT_EQ(q("SELECT task_tag || ' ' || discovered_by FROM causal_edges"), "reasoning llm_inferred");

  // A DeepSeek key alone does not configure the LLM. The command still asks for QUORVANE_LLM_API
  // and QUORVANE_LLM_KEY.
  r = run_quorvane({"reasoning", session}, clean_env(home_.path(), {{"DEEPSEEK_API_KEY", "k"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No LLM configured. Set QUORVANE_LLM_API + QUORVANE_LLM_KEY\n");
}

}  // namespace
}  // namespace quorvane::test
