/*
 * Tests the argument reader of session-commit: which argument lands in which option, and that each
 * error carries its message, a line end and the usage text.
 */
#include "cli/commands/session_commit.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::cli {
namespace {

TEST(SessionCommitArgsTest, ReadsOptionsAndOnePath) {
  auto o = parse_session_commit_args(
      {"-x", "--agent", "claude", "-m", "first", "--message", "--db", "--l0-llm", "--push", "team", "--db", "a.db"});
  ASSERT_TRUE(o.ok()) << o.error().chain();
  EXPECT_EQ(o->session_path, "-x");  // one hyphen and a letter other than m: a path
  EXPECT_EQ(o->agent, "claude");
  EXPECT_EQ(o->message, "--db");  // a value option takes the next argument whatever it holds
  EXPECT_TRUE(o->use_model);
  EXPECT_EQ(o->push_remote, "team");
  EXPECT_EQ(o->db, "a.db");

  auto none = parse_session_commit_args({});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->session_path || none->message || none->use_model || none->push_remote || none->db);
}

TEST(SessionCommitArgsTest, ErrorsCarryTheUsageText) {
  const struct {
    CommandArgs args;
    std::string message;
  } cases[] = {
      {{"-m"}, "-m requires a message"},
      {{"--message"}, "-m requires a message"},
      {{"--agent"}, "--agent requires a kind"},
      {{"--push"}, "--push requires a remote name/path"},
      {{"--db"}, "--db requires a path"},
      {{"--oneline"}, "unknown flag: --oneline"},
      {{"--"}, "unknown flag: --"},
      {{"a.jsonl", "b.jsonl"}, "unexpected extra argument: b.jsonl"},
  };
  for (const auto& c : cases) {
    auto r = parse_session_commit_args(c.args);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().what(), c.message + "\n" + std::string(kSessionCommitUsage));
  }
}

}  // namespace
}  // namespace quorvane::cli
