/*
 * Pins the compaction scenario: prompt lengths and endings, the table sizes, and the link between
 * each episode's subject, decision and factual answer. It also pins the exact shuffle and first
 * lines for seed 42 at depth 1, and how rounds, depth and seed combine.
 */
#include "cli/evals/compaction_scenario.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorvane::cli::evals {
namespace {

// Splits on line feeds; a final line feed adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return lines;
}

TEST(CompactionScenarioTest, PromptsAndTable) {
  EXPECT_EQ(kCompactionPrompt.size(), 338u);
  EXPECT_TRUE(kCompactionPrompt.ends_with("- Output ONLY the compressed log.\n"));
  EXPECT_EQ(kAnswerPrompt.size(), 174u);
  EXPECT_TRUE(kAnswerPrompt.ends_with("say \"not in log\"."));
  ASSERT_EQ(compaction_episodes().size(), 6u);
  ASSERT_EQ(compaction_filler_lines().size(), 8u);
  for (const CompactionEpisode& e : compaction_episodes()) {
    // The store lookup finds every episode because its subject is in its decision.
    EXPECT_NE(e.decision.find(e.subject), std::string_view::npos) << e.decision;
    EXPECT_NE(e.factual_question.find(e.subject.substr(0, e.subject.find(' '))), std::string_view::npos);
    EXPECT_TRUE(e.subject.ends_with(e.factual_answer)) << e.subject;
  }
}

TEST(CompactionScenarioTest, SeededLogOfDepthOne) {
  const SessionLog log = build_session_log(42, 1, 6);
  ASSERT_EQ(log.planted.size(), 6u);
  const auto episodes = compaction_episodes();
  // The order that seed 42 + depth 1 produces; it changes if the shuffle or its draws change.
  const std::size_t order[] = {0, 1, 2, 5, 3, 4};
  for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(log.planted[j], &episodes[order[j]]) << j;

  const auto lines = lines_of(log.text);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "session log — synthetic bench scenario");
  // Two fillers, numbers 0 and 2, come before the first episode line.
  EXPECT_EQ(lines[1], compaction_filler_lines()[0]);
  EXPECT_EQ(lines[2], compaction_filler_lines()[2]);
  EXPECT_EQ(lines[3],
            "agent: decision — chose Redis 7.2.4 for the session cache. outcome — cache stampede during deploy; "
            "fixed by adding jittered TTL.");
  EXPECT_TRUE(log.text.ends_with(".\n"));
  // 6 episode lines with 2 or 3 fillers each, after the title.
  EXPECT_GE(lines.size(), 1u + 6 * 3);
  EXPECT_LE(lines.size(), 1u + 6 * 4);
}

TEST(CompactionScenarioTest, RoundsAndDepthsAreIndependent) {
  EXPECT_EQ(build_session_log(42, 1, 2).planted.size(), 2u);
  EXPECT_EQ(build_session_log(42, 1, 0).planted.size(), 0u);
  EXPECT_EQ(build_session_log(42, 1, 0).text, "session log — synthetic bench scenario\n");
  // Rounds beyond six plant each episode exactly once.
  EXPECT_EQ(build_session_log(42, 1, 99).planted.size(), 6u);
  // The generator starts at seed + depth: (41, 2) gives the same log as (42, 1).
  EXPECT_EQ(build_session_log(41, 2, 6).text, build_session_log(42, 1, 6).text);
  EXPECT_NE(build_session_log(42, 2, 6).text, build_session_log(42, 1, 6).text);
  // seed + depth wraps around.
  EXPECT_EQ(build_session_log(std::numeric_limits<std::uint64_t>::max(), 44, 6).text,
            build_session_log(42, 1, 6).text);
}

}  // namespace
}  // namespace quorvane::cli::evals
