// Each reader over its hand-written fixture log, compared with a golden file.
#include <gtest/gtest.h>

#include "core/session/codex_parser.h"
#include "core/session/parsed_session.h"
#include "core/session/session_test_util.h"
#include "tests/support/temp_dir.h"

namespace quorvane::session {
namespace {

using test::expect_golden;
using test::jsonl;
using test::parse_ok;
using test::session_fixture_dir;
using test::write_file;

TEST(SessionReadersTest, FixtureLogsMatchGoldenFiles) {
  const auto dir = session_fixture_dir();
  expect_golden(parse_ok(AgentKind::kClaude, dir / "claude.jsonl"), dir / "claude.golden.json");
  expect_golden(parse_ok(AgentKind::kKimi, dir / "kimi.jsonl"), dir / "kimi.golden.json");
  expect_golden(parse_ok(AgentKind::kCodex, dir / "codex.jsonl"), dir / "codex.golden.json");
  expect_golden(parse_ok(AgentKind::kGrok, dir / "grok" / "session"), dir / "grok.golden.json");
}

TEST(SessionReadersTest, ResultsKeepTheirJsonValue) {
  ParsedSession s = parse_ok(AgentKind::kClaude, session_fixture_dir() / "claude.jsonl");
  ASSERT_EQ(s.results.count("toolu_01"), 1u);
  EXPECT_EQ(s.results.at("toolu_01").type(), JsonValue::Type::kObject);
  EXPECT_EQ(s.results.at("toolu_01").compact(), R"({"code":0,"ok":true})");
  EXPECT_EQ(result_value_text(s.results.at("toolu_99")), "first second");
  ASSERT_NE(s.results.at("toolu_dup").as_string(), nullptr);
  EXPECT_EQ(*s.results.at("toolu_dup").as_string(), "done");
}

TEST(CodexReaderTest, OutputStatusRulesApplyInOrder) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Process exited with code 0\nError: 3 warnings", "success"},  // rule 1 wins
      {"exited with code 1", "error"},
      {"exited with code 0", "success"},
      {"exited with code 0\nTraceback (most recent call last):", "error"},
      {"exited with code 17 after code 0 was expected", "success"},  // "code 0" anywhere lifts rule 3
      {"process exited with non-zero status", "error"},
      {"thread 'main' PANICKED", "error"},
      {"ERRORS: none", "error"},
      {"TRACEBAC\xE2\x84\xAA", "error"},  // KELVIN SIGN lower-cases to k
      {"Exited With Code 2", "success"},   // rules 1-3 are case-sensitive
      {"plain text", "success"},
      {"", "success"},
  };
  for (const auto& [output, status] : cases) EXPECT_EQ(codex_output_status(output), status) << output;
}

TEST(ClaudeReaderTest, AssistantTextLengthsCountBytes) {
  quorvane::test::TempDir dir;
  const std::string t99(99, 'a'), t100(100, 'b');
  std::string cjk;
  for (int i = 0; i < 34; ++i) cjk += "\xE8\xAA\x9E";  // 34 characters, 102 bytes
  std::string cjk33 = cjk.substr(3);                       // 33 characters, 99 bytes
  write_file(dir.file("c.jsonl"),
             jsonl({R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + t99 + R"("},)"
                    R"({"type":"text","text":")" + t100 + R"("}]}})",
                    R"({"type":"assistant","message":{"content":")" + cjk + R"("}})",
                    R"({"type":"assistant","message":{"content":")" + cjk33 + R"("}})"}));
  ParsedSession s = parse_ok(AgentKind::kClaude, dir.file("c.jsonl"));
  EXPECT_EQ(s.assistant_messages, (std::vector<std::string>{t100, cjk}));
}

TEST(KimiReaderTest, PairsResultsWithCallsByOrder) {
  quorvane::test::TempDir dir;
  auto call = [](std::string_view id) {
    return R"({"type":"toolCall","id":")" + std::string(id) + R"(","name":"tool_)" + std::string(id) + R"("})";
  };
  auto assistant = [](std::string parts) {
    return R"({"type":"message","message":{"role":"assistant","content":[)" + parts + "]}}";
  };
  const std::string result = R"({"type":"message","message":{"role":"toolResult","content":"r"}})";
  // a, b pending; one result to a; new message with c replaces b; then two results.
  write_file(dir.file("k.jsonl"),
             jsonl({assistant(call("a") + "," + call("b")), result, assistant(call("c")), result, result}));
  ParsedSession s = parse_ok(AgentKind::kKimi, dir.file("k.jsonl"));
  ASSERT_EQ(s.completions.size(), 2u);
  EXPECT_EQ(s.completions[0].tool_name, "tool_a");
  EXPECT_EQ(s.completions[1].tool_name, "tool_c");
  EXPECT_EQ(s.results.count("b"), 0u);
  EXPECT_EQ(s.results.size(), 2u);
}

}  // namespace
}  // namespace quorvane::session
