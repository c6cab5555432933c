/*
 * Tests the message helpers against exact expected texts: labels for odd paths, the
 * character-based cuts, the prompt's size, which payload lines count as edges, the transcript's
 * per-field and total limits, and the reduction of replies to one line.
 */
#include "cli/commands/session_commit_message.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/text.h"

namespace quorvane::cli {
namespace {

TEST(SessionCommitMessageTest, LabelIsTheFileNameOfThePath) {
  const struct {
    std::optional<std::string> path;
    std::string label;
  } cases[] = {
      {std::nullopt, "(auto)"},
      {"/home/u/logs/run-17.jsonl", "run-17.jsonl"},
      {"run.jsonl", "run.jsonl"},
      {"logs/session/", "session"},
      {"logs/session/.", "session"},
      {"-x", "-x"},
      {"/", "/"},
      {"..", ".."},
      {"a/..", "a/.."},
      {"", ""},
      {"logs/r\xff.jsonl", "r\xEF\xBF\xBD.jsonl"},
  };
  // The cases cover a trailing slash, a trailing ".", a root, "..", the empty path and an invalid
  // byte replaced in the label.
  for (const auto& c : cases) EXPECT_EQ(session_label(c.path), c.label) << c.path.value_or("(none)");
}

TEST(SessionCommitMessageTest, FixedFormSummaryIsCutTo256Characters) {
  EXPECT_EQ(session_commit_summary("run-17.jsonl", 4, 9, 7),
            "session run-17.jsonl: 4 new lesson(s) (9 decisions, 7 events)");
  const std::string long_label(300, 'x');
  const std::string cut = session_commit_summary(long_label, 1, 0, 0);
  // "session " is 8 characters, so 248 of the label fill the 256.
  EXPECT_EQ(cut, "session " + std::string(248, 'x'));
  // Characters, not bytes.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
  // 300 two-byte characters cut to 256 characters, which is 512 bytes.
  EXPECT_EQ(char_count(session_commit_summary(wide, 0, 0, 0)), 256u);
}

TEST(SessionCommitMessageTest, SystemPromptIsExact) {
  // Pins the prompt's byte length, so any edit to its text shows up here.
  EXPECT_EQ(kSessionSummarySystemPrompt.size(), 147u);
  EXPECT_TRUE(kSessionSummarySystemPrompt.starts_with("You summarize an AI agent session into exactly ONE"));
}

TEST(SessionCommitMessageTest, CountsEdgeRecordLines) {
  const std::string payload =
      "{\"type\":\"chunk\",\"id\":\"imp1\",\"text\":\"\\\"type\\\":\\\"edge\\\"\"}\n"
      "{\"type\":\"edge\",\"from\":\"a\"}\n"
      "{\"from\":\"b\",\"type\":\"edge\"}\r\n"
      "{\"type\": \"edge\"}\n"
      "{\"type\":\"meta_edge\"}\n";
  // Only the second and third lines count: the first holds the text escaped in a string, the
  // fourth has a space after the colon, and the fifth is another type.
  EXPECT_EQ(count_edge_lines(payload), 2u);
  EXPECT_EQ(count_edge_lines(""), 0u);
  // A payload without a final line end still counts its last line.
  EXPECT_EQ(count_edge_lines("{\"type\":\"edge\"}"), 1u);
}

TEST(SessionCommitMessageTest, TranscriptListsActivityAndStopsPast3000Characters) {
  session::ParsedSession s;
  s.tool_calls.push_back({"c1", "Bash", "{}"});
  s.tool_calls.push_back({"c2", std::string(200, 'T'), "{}"});
  s.completions.push_back({"Bash", "error", std::nullopt, std::nullopt});
  s.assistant_messages.push_back(std::string(250, 'a'));
  // The 200-character tool name is cut to 160 and the 250-character message to 200.
  EXPECT_EQ(session_transcript(s), "decision: Bash\ndecision: " + std::string(160, 'T') +
                                       "\nevent: Bash \xE2\x86\x92 error\nassistant: " + std::string(200, 'a') + "\n");

  session::ParsedSession big;
  for (int i = 0; i < 40; ++i) big.tool_calls.push_back({"c", std::string(100, 'x'), ""});
  // It comes after all the tool calls, so the cut-off transcript never reaches it.
  big.assistant_messages.push_back("never sent");
  const std::string t = session_transcript(big);
  // 110 characters a line: the 28th line is the first past 3000.
  EXPECT_EQ(t.size(), 28u * 111u);
  EXPECT_EQ(t.find("never sent"), std::string::npos);

  EXPECT_EQ(session_summary_request("run.jsonl", "decision: Bash\n"),
            "Session: run.jsonl\n\nSession activity:\ndecision: Bash\n\n\nOne-line summary:");
}

TEST(SessionCommitMessageTest, ReplyBecomesOneLine) {
  // Tabs, line ends, runs of blanks and a non-ASCII white space character all split words.
  EXPECT_EQ(normalize_summary_reply("  Fixed the\n\n build   and\tadded\xE2\x80\x83tests \n"),
            "Fixed the build and added tests");
  EXPECT_EQ(normalize_summary_reply(" \n\t "), std::nullopt);
  EXPECT_EQ(normalize_summary_reply(""), std::nullopt);
  const auto cut = normalize_summary_reply(std::string(100, 'w') + "\n" + std::string(300, 'v'));
  ASSERT_TRUE(cut);
  // 100 characters, a blank and 155 characters make the 256.
  EXPECT_EQ(*cut, std::string(100, 'w') + " " + std::string(155, 'v'));
}

}  // namespace
}  // namespace quorvane::cli
