/*
 * Covers the parts every reader shares, reaching each reader through session_parser by kind: the
 * agent-kind names and the reader table, the exact error messages for a source of the wrong form
 * or a missing file, system read errors, and logs in which no line is readable. Each test builds
 * its files in a fresh TempDir and checks either the error text or that every member of the
 * returned session is empty.
 */
#include "core/session/parsed_session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/session/claude_parser.h"
#include "core/session/codex_parser.h"
#include "core/session/grok_parser.h"
#include "core/session/kimi_parser.h"
#include "core/session/session_test_util.h"
#include "tests/support/temp_dir.h"

namespace quorvane::session {
namespace {

using test::jsonl;
using test::write_file;

// Each kind accepts only its own spellings, so "claude_code" matches while "codex_cli" does not,
// and blanks at either end are never trimmed.
TEST(AgentKindTest, NamesSelectKindsAfterAsciiLowerCasing) {
  struct Case {
    std::string_view name;
    std::optional<AgentKind> kind;
  };
  const Case cases[] = {
      {"grok", AgentKind::kGrok},           {"GROK-BUILD", AgentKind::kGrok},
      {"claude", AgentKind::kClaude},       {"Claude-Code", AgentKind::kClaude},
      {"claude_code", AgentKind::kClaude},  {"kimi", AgentKind::kKimi},
      {"OPENCLAW", AgentKind::kKimi},       {"kimi-claw", AgentKind::kKimi},
      {"codex", AgentKind::kCodex},         {"codex-cli", AgentKind::kCodex},
      {"OpenAI-Codex", AgentKind::kCodex},  {"codex_cli", std::nullopt},
      {" grok", std::nullopt},              {"grok ", std::nullopt},
      {"", std::nullopt},                   {"gpt", std::nullopt},
      {"\xEF\xBC\xA7rok", std::nullopt},  // fullwidth G: only A-Z are lower-cased
  };
  // The name is streamed so that a failing case names its input.
  for (const auto& c : cases) EXPECT_EQ(parse_agent_kind(c.name), c.kind) << c.name;
  EXPECT_EQ(kDefaultAgentKind, AgentKind::kGrok);
  EXPECT_EQ(agent_kind_name(AgentKind::kKimi), "kimi");
}

// The dynamic_cast checks the concrete reader behind each slot; the last check ties kCodex's value
// 3 to the fourth slot.
TEST(AgentKindTest, ReaderTableFollowsKindValues) {
  EXPECT_NE(dynamic_cast<const GrokParser*>(&session_parser(AgentKind::kGrok)), nullptr);
  EXPECT_NE(dynamic_cast<const ClaudeParser*>(&session_parser(AgentKind::kClaude)), nullptr);
  EXPECT_NE(dynamic_cast<const KimiParser*>(&session_parser(AgentKind::kKimi)), nullptr);
  EXPECT_NE(dynamic_cast<const CodexParser*>(&session_parser(AgentKind::kCodex)), nullptr);
  EXPECT_EQ(static_cast<int>(AgentKind::kCodex), 3);
}

TEST(SessionParserTest, SourceFormAndMissingFilesGiveTheirMessages) {
  quorvane::test::TempDir dir;
  const std::filesystem::path file = dir.file("s.jsonl");
  write_file(file, "{}\n");
  const std::string d = dir.path();
  struct Case {
    AgentKind kind;
    std::filesystem::path path;
    bool is_file;
    std::string message;
  };
  // The form check comes before the existence check. That is why the Grok case with is_file true
  // fails on the flag even though the path is a real file.
  const Case cases[] = {
      {AgentKind::kKimi, file, false, "KimiParser expects a .jsonl file, got " + file.string()},
      {AgentKind::kClaude, file, false, "ClaudeParser expects a .jsonl file, got " + file.string()},
      {AgentKind::kCodex, file, false, "CodexParser expects a .jsonl file, got " + file.string()},
      {AgentKind::kGrok, d, true, "GrokParser expects a session directory, got " + d},
      {AgentKind::kClaude, d + "/none.jsonl", true, "Session file not found: " + d + "/none.jsonl"},
      {AgentKind::kKimi, d + "/none.jsonl", true, "Session file not found: " + d + "/none.jsonl"},
      {AgentKind::kCodex, d + "/none.jsonl", true, "Session file not found: " + d + "/none.jsonl"},
      {AgentKind::kGrok, d, false, "chat_history.jsonl not found in " + d},
      // Only the flag is looked at, never the extension or what the path is.
      {AgentKind::kGrok, file, true, "GrokParser expects a session directory, got " + file.string()},
      // Bytes that are not UTF-8 are shown as U+FFFD.
      {AgentKind::kClaude, d + "/bad\xFF.jsonl", true,
       "Session file not found: " + d + "/bad\xEF\xBF\xBD.jsonl"},
  };
  for (const auto& c : cases) {
    auto parsed = session_parser(c.kind).parse({c.path, c.is_file});
    ASSERT_FALSE(parsed.ok()) << c.message;
    EXPECT_EQ(parsed.error().what(), c.message);
  }
}

// A directory named like a log passes path_exists, since stat succeeds on it. Opening it for
// reading then fails, so the error carries the system's own text.
TEST(SessionParserTest, UnreadableFilesFailWithTheSystemMessage) {
  quorvane::test::TempDir dir;
  std::filesystem::create_directory(dir.file("as_dir.jsonl"));
  auto parsed = session_parser(AgentKind::kCodex).parse({dir.file("as_dir.jsonl"), true});
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().what().find("Is a directory"), std::string::npos) << parsed.error().what();

  // Grok: a missing events.jsonl is fine, an unreadable one is an error.
  write_file(dir.file("chat_history.jsonl"), "");
  // This directory holds chat_history.jsonl but no events.jsonl, and the parse still succeeds with
  // no completions.
  auto without_events = session_parser(AgentKind::kGrok).parse({dir.path(), false});
  ASSERT_TRUE(without_events.ok());
  EXPECT_TRUE(without_events->completions.empty());
  // Once events.jsonl exists as a directory, it counts as present but unreadable, and the whole
  // parse fails rather than returning a partial session.
  std::filesystem::create_directory(dir.file("events.jsonl"));
  EXPECT_FALSE(session_parser(AgentKind::kGrok).parse({dir.path(), false}).ok());
}

TEST(SessionParserTest, LogOfOnlyBadLinesGivesAnEmptySession) {
  quorvane::test::TempDir dir;
  // The lines cover text that is not JSON, non-object JSON, objects no reader accepts, an object
  // followed by trailing text, an empty line and a whitespace-only line.
  const std::string bad = jsonl({"not json", "{\"type\":1}", "[1,2]", "\"text\"", "{\"message\":{}}",
                                 "{\"type\":\"assistant\"} x", "", "   \t"});
  write_file(dir.file("chat_history.jsonl"), bad);
  write_file(dir.file("events.jsonl"), bad);
  // The same bytes go into all three files, so Grok's two files and the single log of the other
  // readers see identical lines.
  write_file(dir.file("log.jsonl"), bad);
  for (AgentKind kind : {AgentKind::kGrok, AgentKind::kClaude, AgentKind::kKimi, AgentKind::kCodex}) {
    // Grok reads the session directory; the other readers read log.jsonl.
    const std::filesystem::path path = kind == AgentKind::kGrok ? std::filesystem::path(dir.path()) : std::filesystem::path(dir.file("log.jsonl"));
    ParsedSession s = test::parse_ok(kind, path);
    EXPECT_TRUE(s.tool_calls.empty() && s.completions.empty() && s.assistant_messages.empty() && s.results.empty())
        << agent_kind_name(kind);
  }
}

}  // namespace
}  // namespace quorvane::session
