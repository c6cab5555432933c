// `extract` and `distill` (eager, recurrence and batch) through the built
// program against the fake model service: reports, exit statuses, the rows
// written, and re-runs that add nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/model_commands_support.h"

namespace quorvane::test {
namespace {

// Match text for the fake server's replies, used when the tests want the same answer for any
// extraction prompt rather than one keyed on a message.
constexpr const char* kExtractor = "Memory Extractor";

std::string long_text(std::string_view head) {
  // The 120 padding characters make the message long enough to be distilled.
  return std::string(head) + " — " + std::string(120, 'x');
}

class ExtractTest : public ModelCommandTest {};

TEST_F(ExtractTest, DistillsAssistantMessagesInBatchesAndRecordsEachItem) {
  std::string log;
  // The test expects 16 messages counted and distilled. Message 14 goes in the first model request
  // and message 15 in the second.
  for (int i = 0; i < 16; ++i) log += claude_text_line(long_text("message " + std::to_string(i)));
  log += claude_text_line("short");
  const std::string session = file("s.jsonl", log);
  server_.reply_when("message 0 ", R"([{"kind":"fact","text":"The build uses ninja"},
      {"kind":"causal","causal_relation":"enabled","decision":"cache the toolchain","text":"builds take a minute"},
      {"kind":"event","text":"Release cut on Monday"},{"kind":"lesson","text":"Pin the compiler version"}])");
  server_.reply_when("message 15", "[]");

  // "Claude-Code" is normalized to the ClaudeCode agent.
  RunResult r = run_quorvane({"extract", session, "--agent", "Claude-Code"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string base = server_.base_url();
  EXPECT_EQ(r.out, "Extracting memories from: " + session +
                       " (agent=ClaudeCode)\n"
                       "  16 assistant messages, 0 tool calls\n"
                       "LLM: chat-m @ " + base +
                       "\n"
                       "  16 non-trivial messages to distill\n"
                       "  batch 1: 4 items: [fact] [causal(enabled)] [event] [lesson]\n"
                       "  batch 2: nothing worth remembering\n"
                       "\n=== Extraction complete ===\n"
                       "  Batches distilled:     2\n"
                       "  Batches failed:        0\n"
                       "  Facts/preferences:     2\n"
                       "  Causal edges:          1\n"
                       "  Other episodes:        1\n"
                       "  Total memories:        4\n"
                       "  Store failures:        0\n"
                       "\nTotal causal edges in DB: 1\n");
  EXPECT_EQ(r.err, "");
  const auto chats = server_.requests(Endpoint::kChat);
  ASSERT_EQ(chats.size(), 2u);
  const std::string user = chats[0].message("user");
  EXPECT_NE(user.find("assistant: message 0 "), std::string::npos);
  EXPECT_NE(user.find("user: message 1 "), std::string::npos);
  EXPECT_NE(user.find("assistant: message 14 "), std::string::npos);
  EXPECT_NE(chats[1].message("user").find("assistant: message 15 "), std::string::npos);

  // fact, event and lesson each become an agent_facts row with source "reasoning", while the
  // causal item becomes the only edge.
  EXPECT_EQ(q("SELECT group_concat(key || '=' || value || '/' || source, ';') FROM "
              "(SELECT * FROM agent_facts ORDER BY id)"),
            "fact=The build uses ninja/reasoning;event=Release cut on Monday/reasoning;"
            "lesson=Pin the compiler version/reasoning");
  EXPECT_EQ(q("SELECT relation || ' ' || confidence || ' ' || task_tag || ' ' || discovered_by FROM causal_edges"),
            "enabled 0.6 reasoning llm_inferred");

  // The same log again: the facts are refreshed, not added.
  server_.reply_when("message 0 ", R"([{"kind":"fact","text":"The build uses ninja"}])");
  server_.reply_when("message 15", "[]");
  r = run_quorvane({"extract", session, "--agent", "claude"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  // Seeing the same fact again refreshes it, so the table still holds the 3 rows of the first run.
  EXPECT_EQ(q("SELECT count(*) FROM agent_facts"), "3");
}

TEST_F(ExtractTest, UsageUnknownAgentAndMissingModel) {
  // These argument lists are no arguments, a flag with no session, `-v`, and an agent with no
  // session.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--agent", "claude"}, {"-v"}, {"--agent", "codex"}}) {
    args.insert(args.begin(), "extract");
    const RunResult r = run_quorvane(args, env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Usage: quorvane extract <session-dir|session-file>")) << r.err;
  }
  // Usage errors return before the database is opened.
  EXPECT_FALSE(std::filesystem::exists(db()));

  const std::string session = file("s.jsonl", claude_text_line(long_text("hello")));
  RunResult r = run_quorvane({"extract", session, "--agent", "claude"}, env_without_model());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Extracting memories from: " + session + " (agent=ClaudeCode)\n  1 assistant messages, 0 tool calls\n");
  EXPECT_EQ(r.err, "No LLM configured. Set DEEPSEEK_API_KEY or QUORVANE_LLM_API + QUORVANE_LLM_KEY\n");
  // The database is created before the model configuration is checked, so this failure leaves it
  // in place.
  EXPECT_TRUE(std::filesystem::exists(db()));

  // An unknown agent warns and keeps Grok, whose reader wants a directory.
  r = run_quorvane({"extract", session, "--agent", "g\"pt"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Unknown agent \"g\\\"pt\"; falling back to grok\n")) << r.err;
}

// A folder given for an agent kind whose sessions are single files says how
// that kind's sessions are read. A file that holds no entry of the kind (here
// a UTF-16 log) reads as an empty session with one warning naming the file
// and the kind, and the command goes on as before.
TEST_F(ExtractTest, FolderOrFileWithoutEntries) {
  const std::string folder = home_.file("sessions");
  std::filesystem::create_directories(folder);
  for (const std::string agent : {"claude", "codex", "kimi"}) {
    // Each single-file kind explains how its sessions are read instead of passing on the system's
    // "Is a directory" error.
    const RunResult r = run_quorvane({"extract", folder, "--agent", agent}, env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(folder + " is a directory: " + agent +
                         " sessions are read one .jsonl file at a time (a session directory is for --agent grok)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Is a directory"), std::string::npos) << r.err;
  }

  // UTF-16LE made by hand: a byte-order mark, then each ASCII byte followed by a zero byte.
  std::string utf16 = "\xFF\xFE";
  for (char c : claude_text_line(long_text("hello"))) {
    utf16 += c;
    utf16 += '\0';
  }
  const std::string session = file("utf16.jsonl", utf16);
  const RunResult r = run_quorvane({"extract", session, "--agent", "claude"}, env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  0 assistant messages, 0 tool calls\n"), std::string::npos) << r.out;
  const std::string warning = session + ": the file is UTF-16LE text (byte-order mark), but claude session logs";
  const std::size_t at = r.err.find(warning);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << r.err;  // once
}

TEST_F(ExtractTest, FailedBatchIsReportedAndCountedApart) {
  std::string log;
  for (int i = 0; i < 16; ++i) log += claude_text_line(long_text("message " + std::to_string(i)));
  const std::string session = file("s.jsonl", log);
  // Every attempt of the first batch fails (the extractor retries for ten
  // seconds at most; three quick failures use it up).
  server_.always_reply_when("message 0 ", "unused");
  // Three quick 500s use up the first batch's retries, so its canned reply is never sent.
  server_.fail_next(Endpoint::kChat, Fault::status_code(500));
  server_.fail_next(Endpoint::kChat, Fault::status_code(500));
  server_.fail_next(Endpoint::kChat, Fault::status_code(500));
  server_.reply_when("message 15", R"([{"kind":"fact","text":"Second batch fact"}])");

  const RunResult r = run_quorvane({"extract", session, "--agent", "claude"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  // A failed batch goes to stderr and is counted, but the exit status stays 0 and batch 2 is still
  // stored.
  EXPECT_EQ(r.err, "  batch 1 distill failed: LLM API returned status 500 Internal Server Error\n");
  EXPECT_NE(r.out.find("  batch 2: 1 items: [fact]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Batches distilled:     1\n  Batches failed:        1\n"), std::string::npos) << r.out;
  EXPECT_EQ(q("SELECT group_concat(value) FROM agent_facts"), "Second batch fact");
}

TEST_F(ExtractTest, StoreFailuresAreCountedApartFromStoredItems) {
  open_store();
  // open_store creates the schema first, so the trigger can attach to agent_facts and make every
  // fact insert abort.
  make_db_from_sql(db(), "CREATE TRIGGER no_facts BEFORE INSERT ON agent_facts BEGIN SELECT RAISE(ABORT, 'no facts'); END");
  const std::string session = file("s.jsonl", claude_text_line(long_text("message 0")));
  server_.reply_when(kExtractor, R"([{"kind":"fact","text":"The build uses ninja"},
      {"kind":"causal","decision":"cache the toolchain","text":"builds take a minute"}])");
  const RunResult r = run_quorvane({"extract", session, "--agent", "claude"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  // The failed fact is marked with ✗ and counted under store failures, not among memories. The
  // causal item with no relation is stored as "caused".
  EXPECT_NE(r.out.find("  batch 1: 2 items: [fact ✗] [causal(caused)]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Facts/preferences:     0\n  Causal edges:          1\n  Other episodes:        0\n"
                       "  Total memories:        1\n  Store failures:        1\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.err.starts_with("  batch 1: storing fact failed: ")) << r.err;
  EXPECT_EQ(q("SELECT relation || ' ' || confidence FROM causal_edges"), "caused 0.7");
}

class DistillTest : public ModelCommandTest {};

TEST_F(DistillTest, EagerDirectoryRecordsRetiresAndRerunAddsNothing) {
  const std::string dir = home_.file("sessions");
  file("sessions/a.json", R"({"date":"2025-03-01","turns":[["user","I drink coffee drinks daily"],["assistant","ok"]]})");
  file("sessions/b.json",
       R"({"date":"2025-03-02","turns":[{"speaker":"user","message":"I switched to tea"},5,["solo"]]})");
  // Only a.json, b.json and bad.json count as sessions ("2/3"). The upper-case extension, the bare
  // ".json" and the .txt file are skipped.
  file("sessions/c.JSON", "{}");
  file("sessions/.json", "{}");
  file("sessions/notes.txt", "x");
  file("sessions/bad.json", "{not json");
  server_.always_reply_when("Session date: 2025-03-01", R"([
      {"kind":"preference","text":"User prefers coffee drinks daily"},
      {"kind":"lesson","text":"Ask before ordering"}])");
  server_.always_reply_when("Session date: 2025-03-02", R"([
      {"kind":"preference","text":"User prefers tea now","supersedes":"prefers coffee drinks"}])");

  RunResult r = run_quorvane({"distill", dir}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir + "/a.json: 2 item(s)\n"
                         "  [preference] User prefers coffee drinks daily\n"
                         "  [lesson] Ask before ordering\n" +
                       dir + "/b.json: 1 item(s)\n"
                             "  [preference] User prefers tea now\n"
                             "\n=== Distill complete ===\n"
                             "Sessions: 2/3 distilled\n"
                             "Facts recorded: 2 (outdated retired: 1)\n"
                             "Episodes recorded: 1\n");
  EXPECT_TRUE(r.err.starts_with("⚠️ " + dir + "/b.json: skipped 2 malformed turn(s)\n⚠️ " + dir + "/bad.json: "))
      << r.err;
  EXPECT_EQ(q("SELECT group_concat(value, ';') FROM agent_facts WHERE valid_to IS NULL"), "User prefers tea now");
  // Two rows, one per fact distilled over the two sessions; the retired coffee preference still
  // has its row.
  EXPECT_EQ(q("SELECT count(*) FROM agent_facts_embeddings"), "2");
  // The lesson is stored as a chunk prefixed with its session date.
  EXPECT_EQ(q("SELECT count(*) FROM chunks WHERE text = '[2025-03-01] Ask before ordering'"), "1");

  const std::string counts = "SELECT (SELECT count(*) FROM agent_facts) || '/' || (SELECT count(*) FROM causal_edges)"
                             " || '/' || (SELECT count(*) FROM chunks)";
  const std::string before = q(counts);
  r = run_quorvane({"distill", dir}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  // A second run over the same files changes none of the three counts.
  EXPECT_EQ(q(counts), before);
  EXPECT_EQ(q("SELECT group_concat(value, ';') FROM agent_facts WHERE valid_to IS NULL"), "User prefers tea now");
}

TEST_F(DistillTest, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"distill", "a.json", "b.json"}, 2, "Unrecognized argument(s): b.json\n"},
      {{"distill", "a.json", "--verbose", "x"}, 2, "Unrecognized argument(s): --verbose, x\n"},
      {{"distill", "--help"}, 2, "Unrecognized argument(s): --help\n"},
      {{"distill", "--mode"}, 1, "missing value for --mode\n"},
      {{"distill", "--mode", "eager", "x.json"}, 1,
       "--mode must be recurrence|batch (eager is the default mode), got: eager\n"},
      {{"distill", "x.json", "--mode", "batch", "--dry-run"}, 1, "unknown flag: --dry-run\n"},
      {{"distill", "--mode", "batch", "--threshold", "abc"}, 1, "invalid float literal\n"},
      {{"distill", "--mode", "recurrence"}, 1,
       "Usage: quorvane distill --mode recurrence <session.json|session-dir> [--db PATH] [--threshold F]\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_quorvane(c.args, env());
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  RunResult r = run_quorvane({"distill", "--dry-run"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Usage: quorvane distill <session.json|session-dir> [--dry-run]\n"));
  r = run_quorvane({"distill", "x.json"}, env_without_model());
  EXPECT_EQ(r.status, 1);
  // This wording differs from extract's message for the same missing model.
  EXPECT_EQ(r.err, "No LLM configured. Set QUORVANE_LLM_API + QUORVANE_LLM_KEY (or DEEPSEEK_API_KEY)\n");
  file("empty/readme.txt", "x");
  r = run_quorvane({"distill", home_.file("empty")}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No .json session files found at " + home_.file("empty") + "\n");
}

TEST_F(DistillTest, ExtractorFailureSkipsTheSessionAndWritesNothing) {
  const std::string a = file("a.json", R"({"date":"2025-03-01","turns":[["user","hello there"]]})");
  server_.fail_always(Endpoint::kChat, Fault::status_code(429));
  const RunResult r = run_quorvane({"distill", a}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "⚠️ distill failed for " + a + ": LLM API returned status 429 Too Many Requests\n");
  EXPECT_EQ(r.out, "\n=== Distill complete ===\nSessions: 0/1 distilled\nFacts recorded: 0 (outdated retired: 0)\n"
                   "Episodes recorded: 0\n");
  EXPECT_EQ(q("SELECT (SELECT count(*) FROM agent_facts) + (SELECT count(*) FROM causal_edges)"), "0");
}

std::string session_json(std::string_view date, std::string_view first, std::string_view second) {
  // The inputs are pasted into the JSON without escaping, so callers must pass text with no quotes
  // or backslashes.
  return "{\"date\":\"" + std::string(date) + "\",\"turns\":[[\"user\",\"" + std::string(first) +
         "\"],[\"assistant\",\"" + std::string(second) + "\"]]}";
}

TEST_F(DistillTest, RecurrenceThenBatch) {
  const std::string r1 = home_.file("r1"), r2 = home_.file("r2"), r3 = home_.file("r3");
  file("r1/s.json", session_json("2025-03-01", "redis eviction", "use allkeys-lru"));
  file("r2/s.json", session_json("2025-03-02", "redis eviction again", "still allkeys-lru"));
  file("r3/t.json", session_json("2025-03-03", "redis memory", "evictions seen"));
  // Embeddings are keyed by the two turns joined with a newline. The cosine of (1,0,0) with
  // (0.8,0.6,0) is 0.8, which gives "sim 0.80".
  server_.set_embedding("redis eviction\nuse allkeys-lru", {1, 0, 0});
  server_.set_embedding("redis eviction again\nstill allkeys-lru", {0.8f, 0.6f, 0});
  server_.set_embedding("redis memory\nevictions seen", {0.8f, 0.6f, 0});
  server_.always_reply_when(kExtractor, R"([{"kind":"lesson","text":"Redis evicts with allkeys-lru"}])");

  // The first session ever stored has nothing to recur with.
  RunResult r = run_quorvane({"distill", "--mode", "recurrence", r1, "--db", db()}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, r1 + "/s.json: PENDING (no recurrence) — stays in session_logs for `distill --mode batch`\n"
                        "\n=== Distill complete (recurrence mode) ===\nSessions distilled: 0/1   pending: 1\n");
  EXPECT_EQ(server_.request_count(Endpoint::kChat), 0u);
  // Two turn rows but one vector, which sits on one of the session's rows, and neither turn is
  // marked distilled yet.
  EXPECT_EQ(q("SELECT count(*) || ' ' || count(embedding) || ' ' || count(distilled_at) FROM session_logs"), "2 1 0");
  const std::string s1 = q("SELECT session_id FROM session_logs WHERE text = 'redis eviction'");

  // A session distilled earlier (as another writer would have marked it).
  make_db_from_sql(db(), "UPDATE session_logs SET distilled_at = 1");
  // The same file name in another directory is another session, and it recurs.
  r = run_quorvane({"distill", "--mode", "recurrence", r2, "--db", db()}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, r2 + "/s.json: DISTILLED (recurred with session #" + s1 +
                       ", sim 0.80) → 1 item(s) (0 facts, 1 episodes, 0 retired)\n"
                       "\n=== Distill complete (recurrence mode) ===\nSessions distilled: 1/1   pending: 0\n");
  // r1/s.json and r2/s.json are separate sessions although they share a file name.
  EXPECT_EQ(q("SELECT count(DISTINCT session_id) FROM session_logs"), "2");
  // Recorded once: one lesson chunk with one self edge.
  EXPECT_EQ(q("SELECT count(*) FROM causal_edges"), "1");

  // Run again: the session is distilled already; nothing is added.
  r = run_quorvane({"distill", "--mode", "recurrence", r2, "--db", db()}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("already distilled"), std::string::npos) << r.out;
  EXPECT_EQ(q("SELECT count(*) FROM causal_edges"), "1");
  // The rerun adds no turn rows: r1 and r2 hold two each.
  EXPECT_EQ(q("SELECT count(*) FROM session_logs"), "4");

  // A third session with threshold 2 stays pending; batch then matches it at 0.6.
  r = run_quorvane({"distill", "--mode", "recurrence", r3, "--db", db(), "--threshold", "2"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("PENDING"), std::string::npos);
  const std::string s3 = q("SELECT session_id FROM session_logs WHERE text = 'redis memory'");
  const std::string s2 = q("SELECT session_id FROM session_logs WHERE text = 'redis eviction again'");
  // And one pending session without a vector, from another writer.
  make_db_from_sql(db(), "INSERT INTO session_logs (id, session_id, turn_index, speaker, text, event_time) "
                         "VALUES ('9:0', 9, 0, 'user', 'no vector here', 1)");
  r = run_quorvane({"distill", "--mode", "batch", "--db", db()}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n=== Distill batch drain (recurrence) ===\n\n"
                   "distilled (topic recurred):   1\n"
                   "  session " + s3 + " ↔ matched #" + s2 + " (sim 1.00) → 1 item(s)\n"
                   "eager fallback (no embedding): 1\n"
                   "still pending (no recurrence): 0\n");
  // After the drain no turn is left undistilled.
  EXPECT_EQ(q("SELECT count(*) FROM session_logs WHERE distilled_at IS NULL"), "0");
}

TEST_F(DistillTest, BatchReachesEverySessionAndRejectsBadBlobs) {
  std::string sql;
  // 120 sessions that never recur, older than one without a vector.
  for (int i = 1; i <= 120; ++i) {
    sql += "INSERT INTO session_logs (id, session_id, turn_index, speaker, text, event_time, embedding) VALUES ('" +
           std::to_string(i) + ":0', " + std::to_string(i) + ", 0, 'user', 't', " + std::to_string(i) +
           ", X'0000803F');\n";
  }
  // With event_time 1000 this session is newer than all 120. The eager fallback count shows the
  // drain reached it past the others.
  sql += "INSERT INTO session_logs (id, session_id, turn_index, speaker, text, event_time) "
         "VALUES ('500:0', 500, 0, 'user', 'newest', 1000);\n";
  open_store();
  make_db_from_sql(db(), sql);
  server_.always_reply_when(kExtractor, "[]");
  RunResult r = run_quorvane({"distill", "--mode", "batch"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n=== Distill batch drain (recurrence) ===\n\n"
                   "distilled (topic recurred):   0\n"
                   "eager fallback (no embedding): 1\n"
                   "still pending (no recurrence): 120\n");

  // A 6-byte blob is not a multiple of 4, so batch fails with status 1 and names the length.
  make_db_from_sql(db(), "INSERT INTO session_logs (id, session_id, turn_index, speaker, text, event_time, embedding) "
                         "VALUES ('0:0', 0, 0, 'user', 't', 0, X'000000000000')");
  r = run_quorvane({"distill", "--mode", "batch"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "embedding blob length 6 is not a multiple of 4\n");
}

}  // namespace
}  // namespace quorvane::test
