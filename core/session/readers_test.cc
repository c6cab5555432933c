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
  EXPECT_EQ(result_value_text(s.results.at("toolu_99")), "first\nskipped\nsecond");  // text blocks joined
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

// The "output" member of a call output as Codex versions write it: a plain
// text (the text rule), the exit-code wrapper as a JSON string or an object
// (the exit code decides), or an object or array of another shape (text).
TEST(CodexReaderTest, OutputShapesGiveTextAndStatus) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      // An exit-0 wrapper whose output names an error file: "success".
      {R"("{\"output\":\"src/error.rs\\n\",\"metadata\":{\"exit_code\":0,\"duration_seconds\":0.1}}")",
       "src/error.rs\n", "success"},
      // A non-zero exit whose output has no marker of the text rule: "error".
      {R"("{\"output\":\"fatal: no upstream\",\"metadata\":{\"exit_code\":128}}")", "fatal: no upstream",
       "error"},
      {R"({"output":"done","metadata":{"exit_code":-1}})", "done", "error"},
      {R"({"output":"Error: none","metadata":{"exit_code":0}})", "Error: none", "success"},
      // Not the wrapper (no integer exit code): the text as written, the text rule.
      {R"("{\"output\":\"x\",\"metadata\":{\"exit_code\":\"0\"}}")",
       R"({"output":"x","metadata":{"exit_code":"0"}})", "success"},
      {R"("{\"exit_code\": broken")", R"({"exit_code": broken)", "success"},
      {R"("Process exited with code 2")", "Process exited with code 2", "error"},
      // Other shapes read as text instead of failing the line.
      {R"([{"type":"input_text","text":"a"},{"type":"input_image"},"b"])", "a\nb", "success"},
      {R"([1,2])", "[1,2]", "success"},
      {R"({"content":"panic at the disco","success":false})", R"({"content":"panic at the disco","success":false})",
       "error"},
      {"null", "", "success"},
  };
  for (const auto& [output, text, status] : cases) {
    SCOPED_TRACE(output);
    quorvane::test::TempDir dir;
    write_file(dir.file("x.jsonl"),
               jsonl({R"({"timestamp":"2025-03-02T09:00:01Z","type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":)" +
                      std::string(output) + "}}"}));
    ParsedSession s = parse_ok(AgentKind::kCodex, dir.file("x.jsonl"));
    ASSERT_EQ(s.completions.size(), 1u);
    EXPECT_EQ(s.completions[0].status, status);
    EXPECT_EQ(s.completions[0].call_id, "c1");
    EXPECT_EQ(result_value_text(s.results.at("c1")), text);
  }
}

// Newer versions write edits as custom tool calls: read as a call and its completion.
TEST(CodexReaderTest, CustomToolCallsAreCallsAndCompletions) {
  quorvane::test::TempDir dir;
  write_file(dir.file("x.jsonl"),
             jsonl({R"({"type":"response_item","payload":{"type":"custom_tool_call","status":"completed","call_id":"p1","name":"apply_patch","input":"*** Begin Patch"}})",
                    R"({"timestamp":"2025-03-02T09:00:06Z","type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"p1","output":"{\"output\":\"Success. Updated the following files:\\nM src/lib.rs\\n\",\"metadata\":{\"exit_code\":0}}"}})",
                    R"({"type":"response_item","payload":{"type":"custom_tool_call","call_id":"p2","name":"apply_patch","input":{"patch":"x"}}})"}));
  ParsedSession s = parse_ok(AgentKind::kCodex, dir.file("x.jsonl"));
  EXPECT_EQ(s.tool_calls, (std::vector<ToolCallEntry>{{"p1", "apply_patch", "*** Begin Patch"},
                                                      {"p2", "apply_patch", R"({"patch":"x"})"}}));
  ASSERT_EQ(s.completions.size(), 1u);
  EXPECT_EQ(s.completions[0], (ToolCompletion{"apply_patch", "success", "2025-03-02T09:00:06Z", "p1"}));
  EXPECT_EQ(result_value_text(s.results.at("p1")), "Success. Updated the following files:\nM src/lib.rs\n");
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

// One tool_result block per case, in the shape Claude's own tool writes it:
// "is_error" decides the status when it is a boolean, the failure words
// otherwise; the line's "timestamp" becomes the completion's time.
TEST(ClaudeReaderTest, ResultStatusTimeAndText) {
  struct Case {
    std::string_view block_tail;  // members after "tool_use_id"
    std::string_view line_tail;   // members of the line after "message"
    std::string_view text;
    std::string_view status;
    std::optional<std::string> time;
  };
  const Case cases[] = {
      // A file that holds the word "error", read without an error.
      {R"("is_error":false,"content":"fn on_error() {}")", R"("timestamp":"2025-03-01T10:00:09.000Z")",
       "fn on_error() {}", "success", "2025-03-01T10:00:09.000Z"},
      // A failed command whose text holds none of the failure words.
      {R"("is_error":true,"content":"Exit code 128\nfatal: not a git repository")", "",
       "Exit code 128\nfatal: not a git repository", "error", std::nullopt},
      // Without "is_error" (or with one that is not a boolean), the word rule.
      {R"("content":"Permission denied")", "", "Permission denied", "error", std::nullopt},
      {R"("is_error":"no","content":"all good")", "", "all good", "success", std::nullopt},
      // Content as an array of text blocks: their texts joined by "\n".
      {R"("is_error":false,"content":[{"type":"text","text":"line one"},{"type":"image"},{"type":"text","text":"error two"}])",
       "", "line one\nerror two", "success", std::nullopt},
      {R"("content":[{"type":"text","text":"Traceback"}])", "", "Traceback", "error", std::nullopt},
      // A time that is not a string is no time; the line is still read.
      {R"("content":"ok")", R"("timestamp":17)", "ok", "success", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block_tail);
    quorvane::test::TempDir dir;
    std::string line = R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1",)";
    line += std::string(c.block_tail) + "}]}";
    if (!c.line_tail.empty()) line += "," + std::string(c.line_tail);
    line += "}";
    write_file(dir.file("c.jsonl"), jsonl({line}));
    ParsedSession s = parse_ok(AgentKind::kClaude, dir.file("c.jsonl"));
    ASSERT_EQ(s.completions.size(), 1u);
    EXPECT_EQ(s.completions[0].status, c.status);
    EXPECT_EQ(s.completions[0].timestamp, c.time);
    EXPECT_EQ(s.completions[0].call_id, "t1");
    EXPECT_EQ(result_value_text(s.results.at("t1")), c.text);
  }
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
