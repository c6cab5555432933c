// session-commit through the built program: the message drawn from a
// session log, from the chat model or from counts alone; the empty store;
// a store unchanged since its head; argument and message errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/model_commands_support.h"
#include "tests/support/files.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

class SessionCommitTest : public ModelCommandTest {
 protected:
  std::string head() const { return read_file(db() + ".qv/refs/heads/main"); }
  std::string claude_log() const { return (fixtures_dir() / "sessions" / "claude.jsonl").string(); }

  // The last line of `log --oneline`'s first entry: the newest message.
  std::string newest_message() const {
    const RunResult r = run_quorvane({"log", "--oneline", "--limit", "1"}, env());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(r.out.find("  ") + 2, r.out.size() - r.out.find("  ") - 3);
  }
};

TEST_F(SessionCommitTest, MessageFromTheSessionLogAndLessonsSinceTheHead) {
  {
    auto s = open_store();
    add_edge(s, "run the build", "permission denied");
    add_edge(s, "read the config", "port parsed as string");
  }
  RunResult r = run_quorvane({"session-commit", claude_log(), "--agent", "claude"}, env_without_model());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string message = "session claude.jsonl: 2 new lesson(s) (5 decisions, 6 events)";
  const std::string short_head = head().substr(0, 8);
  EXPECT_EQ(r.out, "commit " + short_head + " \xE2\x80\x94 " + message +
                       "  (\xCE\x94 edges +2, meta_edges +0, chunks +4)\nsession-commit: " + message + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(newest_message(), message);

  // One more edge; a reader that refuses the log (Grok's wants a directory)
  // only costs the session's counts, with a warning.
  add_edge(open_store(), "convert the port", "tests pass");
  r = run_quorvane({"session-commit", claude_log(), "--agent", "no-such-agent"}, env_without_model());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("session-commit: parse warning (")) << r.err;
  EXPECT_TRUE(r.err.ends_with("); committing with fallback message\n")) << r.err;
  EXPECT_EQ(newest_message(), "session claude.jsonl: 1 new lesson(s) (0 decisions, 0 events)");

  // Nothing changed since: the commit step says so, the final line follows.
  r = run_quorvane({"session-commit", "-m", "same state"}, env_without_model());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "nothing to commit, working tree clean\nsession-commit: same state\n");
}

TEST_F(SessionCommitTest, ModelWritesTheOneLineSummary) {
  add_edge(open_store(), "pin the toolchain", "builds reproducible");
  server_.reply("Fixed the failing\n  build,   added\ttests");
  RunResult r = run_quorvane({"session-commit", claude_log(), "--agent", "claude", "--l0-llm"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "session-commit: L0 via LLM\n");
  EXPECT_TRUE(r.out.ends_with("\nsession-commit: Fixed the failing build, added tests\n")) << r.out;
  const auto chats = server_.requests(Endpoint::kChat);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].message("system"),
            "You summarize an AI agent session into exactly ONE plain-text line (no quotes, no markdown, no emoji, "
            "\xE2\x89\xA4 256 characters). Output only the summary.");
  const std::string user = chats[0].message("user");
  EXPECT_TRUE(user.starts_with("Session: claude.jsonl\n\nSession activity:\ndecision: Bash\n")) << user;
  EXPECT_TRUE(user.ends_with("\n\nOne-line summary:")) << user;
  EXPECT_NE(chats[0].body.find("\"max_tokens\":70"), std::string::npos) << chats[0].body;

  // A failed call falls back to the counts, with the error chain.
  add_edge(open_store(), "cache the deps", "ci faster");
  server_.fail_next(Endpoint::kChat, Fault::status_code(500));
  r = run_quorvane({"session-commit", claude_log(), "--agent", "claude", "--l0-llm"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("session-commit: LLM L0 failed (LLM API returned status 500")) << r.err;
  EXPECT_EQ(newest_message(), "session claude.jsonl: 1 new lesson(s) (5 decisions, 6 events)");

  // No session to summarise: the counts, with the notice; "-m" wins over the model silently.
  add_edge(open_store(), "split the module", "review easier");
  r = run_quorvane({"session-commit", "--l0-llm"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "session-commit: --l0-llm requested but no LLM config / no parseable session \xE2\x80\x94 heuristic "
            "message\n");
  EXPECT_EQ(newest_message(), "session (auto): 1 new lesson(s) (0 decisions, 0 events)");
  add_edge(open_store(), "drop the cache", "ci slower");
  r = run_quorvane({"session-commit", "--l0-llm", "-m", "by hand"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server_.requests(Endpoint::kChat).size(), 2u);
}

TEST_F(SessionCommitTest, EmptyStoreAndMessageErrors) {
  open_store();  // an empty database
  RunResult r = run_quorvane({"session-commit"}, env_without_model());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "session-commit: nothing to commit (store is empty \xE2\x80\x94 the first lesson will create the first "
            "snapshot)\n");
  EXPECT_FALSE(fs::exists(db() + ".qv/refs/heads/main"));

  add_edge(open_store(), "pin the toolchain", "builds reproducible");
  r = run_quorvane({"session-commit", "-m", ""}, env_without_model());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "empty commit message\n");
  // Blanks are a message here, and the commit step refuses them; nothing is pushed.
  r = run_quorvane({"session-commit", "-m", "   ", "--push", "nowhere"}, env_without_model());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "commit requires -m <message> (git philosophy: messages are human intent)\n");
  EXPECT_FALSE(fs::exists(db() + ".qv/refs/heads/main"));

  // A push that fails fails the command; the commit made before it stays.
  r = run_quorvane({"session-commit", "-m", "kept", "--push", "nowhere"}, env_without_model());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "'nowhere' is neither a configured remote () nor a path/URL \xE2\x80\x94 run `cloud register nowhere "
            "<server-url>` first\n");
  EXPECT_TRUE(r.out.starts_with("commit ")) << r.out;
  EXPECT_EQ(newest_message(), "kept");

  r = run_quorvane({"session-commit", "a.jsonl", "b.jsonl"}, env_without_model());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "unexpected extra argument: b.jsonl\nUsage: quorvane session-commit [<session-file|dir>] [--agent "
            "grok|claude|codex|kimi] [-m <msg>] [--l0-llm] [--push <remote>] [--db P]\n");
}

TEST_F(SessionCommitTest, DatabasePathThatIsNotUtf8GoesOnUnchanged) {
  const std::string db = home_.file("m\xff.db");
  {
    auto s = store::CausalStore::open(db);
    ASSERT_TRUE(s.ok()) << s.error().chain();
    add_edge(*s, "pin the toolchain", "builds reproducible");
  }
  const RunResult r = run_quorvane({"session-commit", "-m", "bytes", "--db", db}, env_without_model());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(db + ".qv/refs/heads/main"));
  EXPECT_FALSE(fs::exists(home_.file("m\xEF\xBF\xBD.db")));
}

}  // namespace
}  // namespace quorvane::test
