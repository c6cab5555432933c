/*
 * Checks the dispatcher's table and matching rules against the expected 31 command names, and the
 * line count, start, end and final newline of the usage texts.
 */
#include "cli/app/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cli/lib/usage.h"

namespace quorvane::cli {
namespace {

TEST(DispatcherTest, TheTableHoldsTheThirtyOneCommandsByExactName) {
  std::set<std::string_view> names;
  for (const auto& c : command_table()) names.insert(c.name);
  // Counting distinct names also catches a duplicate entry, which would leave fewer than 31.
  EXPECT_EQ(names.size(), 31u);
  for (const char* name :
       {"link", "stats", "refute", "wiki", "migrate", "restore", "sleep", "extract", "novelty", "http", "judge",
        "reasoning", "distill", "embed", "polarity", "resolve-updates", "drift", "log", "session-commit", "export",
        "import", "commit", "push", "pull", "clone", "checkout", "remote", "cloud", "bench-tokens", "bench-agent",
        "bench-compaction"}) {
    EXPECT_NE(find_command(name), nullptr) << name;
  }
  // Matching is exact: a case difference, a prefix or an option spelling finds nothing.
  EXPECT_EQ(find_command("Stats"), nullptr);
  EXPECT_EQ(find_command("stat"), nullptr);
  EXPECT_EQ(find_command("--db"), nullptr);
  // Spot checks of the entry fields: link gets no arguments, distill runs on a runtime, http runs
  // directly.
  EXPECT_FALSE(find_command("link")->takes_arguments);
  EXPECT_EQ(find_command("distill")->runs, CommandEntry::Runs::kOnRuntime);
  EXPECT_EQ(find_command("http")->runs, CommandEntry::Runs::kDirect);
  EXPECT_TRUE(is_help_form("help") && is_help_form("-h") && is_help_form("--help"));
  EXPECT_FALSE(is_help_form("HELP") || is_help_form("Help") || is_help_form("-help"));
}

TEST(UsageTest, MainUsageHasFiftyNineLinesEachEndedByANewline) {
  const std::string_view text = main_usage_text();
  // The main text has 59 newline characters and ends in one, while the configuration text ends
  // without one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 59);
  EXPECT_TRUE(text.ends_with("DB: $QUORVANE_DB, default ~/.local/share/quorvane/quorvane.db\n"));
  EXPECT_TRUE(text.starts_with("quorvane — CLI and MCP server\n\nUsage: quorvane [COMMAND] [ARGS]\n"));
  EXPECT_FALSE(config_usage_text().ends_with("\n"));
}

}  // namespace
}  // namespace quorvane::cli
