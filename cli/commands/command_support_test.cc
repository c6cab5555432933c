/*
 * Checks the "+digits" number reader at its bounds and on rejected forms, and the agent-session
 * scanner across different orders of flag, value and path.
 */
#include "cli/commands/command_support.h"

#include <gtest/gtest.h>


namespace quorvane::cli {
namespace {

TEST(CommandSupportTest, PlusDigitsNumbers) {
  EXPECT_EQ(parse_plus_u64("0"), 0u);
  EXPECT_EQ(parse_plus_u64("+20"), 20u);
  EXPECT_EQ(parse_plus_u64("18446744073709551615"), UINT64_MAX);
  // 2^64 fails on overflow; leading space, a second "+", a sign and a decimal point fail the digit
  // check.
  for (const char* bad : {"", "+", "-", "-5", "++1", "1x", " 1", "18446744073709551616", "1.0"}) {
    EXPECT_FALSE(parse_plus_u64(bad).has_value()) << bad;
  }
}

TEST(CommandSupportTest, AgentSessionArguments) {
  struct Case {
    CommandArgs words;
    session::AgentKind kind;
    std::string path;
  };
  using session::AgentKind;
  // The first bare word is the path, an unknown agent name keeps the earlier kind, and
  // "--agent=..." is not taken as the flag.
  const Case cases[] = {
      {{}, AgentKind::kGrok, ""},
      {{"s1", "s2"}, AgentKind::kGrok, "s1"},
      {{"--agent=claude", "dir"}, AgentKind::kGrok, "dir"},
      {{"--agent", "Claude-Code", "f"}, AgentKind::kClaude, "f"},
      {{"--agent", "codex"}, AgentKind::kCodex, ""},
      {{"--agent", "-x", "f"}, AgentKind::kGrok, "f"},
      {{"", "-v", "f", "--agent"}, AgentKind::kGrok, "f"},
      {{"--agent", "claude", "--agent", "nope", "f"}, AgentKind::kClaude, "f"},
  };
  for (const Case& c : cases) {
    const AgentSessionArgs a = parse_agent_session(c.words);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.path, c.path);
  }
  EXPECT_EQ(agent_display_name(session::AgentKind::kClaude), "ClaudeCode");
  EXPECT_EQ(agent_display_name(session::AgentKind::kKimi), "Kimi");
}

}  // namespace
}  // namespace quorvane::cli
