// Each reader over its hand-written fixture log, compared with a golden file.
#include <gtest/gtest.h>

#include "core/session/codex_parser.h"
#include "core/session/parsed_session.h"
#include "core/session/session_test_util.h"
#include "tests/support/log_capture.h"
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
// text (the text rule, unless it carries Codex's own verdict), the exit-code
// wrapper as a JSON string or an object (the exit code decides), an object
// with a text member and a "success" flag, or an array (text).
TEST(CodexReaderTest, OutputShapesGiveTextAndStatus) {
  struct Case {
    std::string_view output;
    std::string_view text;
    std::string_view status;
    bool from_log;
  };
  const Case cases[] = {
      // An exit-0 wrapper whose output names an error file: "success".
      {R"("{\"output\":\"src/error.rs\\n\",\"metadata\":{\"exit_code\":0,\"duration_seconds\":0.1}}")",
       "src/error.rs\n", "success", true},
      // A non-zero exit whose output has no marker of the text rule: "error".
      {R"("{\"output\":\"fatal: no upstream\",\"metadata\":{\"exit_code\":128}}")", "fatal: no upstream",
       "error", true},
      {R"({"output":"done","metadata":{"exit_code":-1}})", "done", "error", true},
      {R"({"output":"Error: none","metadata":{"exit_code":0}})", "Error: none", "success", true},
      // Not the wrapper (no integer exit code): the text as written, the text rule.
      {R"("{\"output\":\"x\",\"metadata\":{\"exit_code\":\"0\"}}")",
       R"({"output":"x","metadata":{"exit_code":"0"}})", "success", false},
      {R"("{\"exit_code\": broken")", R"({"exit_code": broken)", "success", false},
      // The exec tool's own exit line decides, whatever the output says.
      {R"("Process exited with code 2")", "Process exited with code 2", "error", true},
      {R"("Chunk ID: 9f\nProcess exited with code 0\nOutput:\n  error: E;\n")",
       "Chunk ID: 9f\nProcess exited with code 0\nOutput:\n  error: E;\n", "success", true},
      {R"("Wall time: 0.2 seconds\r\nProcess exited with code 1\r\nOutput:\nok")",
       "Wall time: 0.2 seconds\r\nProcess exited with code 1\r\nOutput:\nok", "error", true},
      // Inside a line, it is only text: the text rule.
      {R"("log: Process exited with code 3 earlier")", "log: Process exited with code 3 earlier", "error", false},
      // Codex's refusals are failures, though they hold no failure word.
      {R"("patch rejected by user")", "patch rejected by user", "error", true},
      {R"("exec command rejected by user\n")", "exec command rejected by user\n", "error", true},
      {R"("aborted")", "aborted", "error", true},
      {R"("aborted by user after 3s")", "aborted by user after 3s", "error", true},
      {R"("the build was not aborted")", "the build was not aborted", "success", false},
      // An object: its text member, its "success" flag.
      {R"({"content":"Cargo.toml\nsrc\n","success":true})", "Cargo.toml\nsrc\n", "success", true},
      {R"({"content":"panic at the disco","success":true})", "panic at the disco", "success", true},
      {R"({"content":"all fine","success":false})", "all fine", "error", true},
      {R"({"text":"Traceback in the log"})", "Traceback in the log", "error", false},
      {R"({"output":"done"})", "done", "success", false},
      {R"({"items":[1],"success":"yes"})", R"({"items":[1],"success":"yes"})", "success", false},
      // Arrays read as text instead of failing the line.
      {R"([{"type":"input_text","text":"a"},{"type":"input_image"},"b"])", "a\nb", "success", false},
      {R"([1,2])", "[1,2]", "success", false},
      {"null", "", "success", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    quorvane::test::TempDir dir;
    write_file(dir.file("x.jsonl"),
               jsonl({R"({"timestamp":"2025-03-02T09:00:01Z","type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":)" +
                      std::string(c.output) + "}}"}));
    ParsedSession s = parse_ok(AgentKind::kCodex, dir.file("x.jsonl"));
    ASSERT_EQ(s.completions.size(), 1u);
    EXPECT_EQ(s.completions[0].status, c.status);
    EXPECT_EQ(s.completions[0].status_from_log, c.from_log);
    EXPECT_EQ(s.completions[0].call_id, "c1");
    EXPECT_EQ(result_value_text(s.results.at("c1")), c.text);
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
  EXPECT_EQ(s.completions[0], (ToolCompletion{"apply_patch", "success", "2025-03-02T09:00:06Z", "p1", true}));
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
// every failed result says "is_error": true, so that flag alone decides the
// status, and a block without it is a success whatever its text holds; the
// line's "timestamp" becomes the completion's time.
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
      // Without "is_error" (or with one that is not a boolean): a success.
      {R"("content":"Permission denied")", "", "Permission denied", "success", std::nullopt},
      {R"("content":"  load_errors: LoadError[];\n  is_error?: boolean; // error-prone")", "",
       "  load_errors: LoadError[];\n  is_error?: boolean; // error-prone", "success", std::nullopt},
      {R"("content":"src/render/error_rendering_test.ts\nsrc/render/panic.ts")", "",
       "src/render/error_rendering_test.ts\nsrc/render/panic.ts", "success", std::nullopt},
      {R"("is_error":"yes","content":"Traceback (most recent call last):")", "",
       "Traceback (most recent call last):", "success", std::nullopt},
      // Content as an array of text blocks: their texts joined by "\n".
      {R"("is_error":false,"content":[{"type":"text","text":"line one"},{"type":"image"},{"type":"text","text":"error two"}])",
       "", "line one\nerror two", "success", std::nullopt},
      {R"("is_error":true,"content":[{"type":"text","text":"String to replace not found"}])", "",
       "String to replace not found", "error", std::nullopt},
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
    EXPECT_TRUE(s.completions[0].status_from_log);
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

// pi and OpenClaw results name their call ("toolCallId") and say whether it
// failed ("isError"). A result pairs with the call it names, even when that
// call is not the oldest waiting one or its own line was lost; a result
// without an id pairs by order. Each case is one log; the expected pairs are
// the completions in order as "call_id tool_name status[*]" (* when the
// status is the log's own).
TEST(KimiReaderTest, ResultsPairByTheirCallIdElseByOrder) {
  auto calls = [](std::initializer_list<std::pair<std::string_view, std::string_view>> id_names) {
    std::string parts;
    for (const auto& [id, name] : id_names) {
      if (!parts.empty()) parts += ",";
      parts += R"({"type":"toolCall","id":")" + std::string(id) + R"(","name":")" + std::string(name) +
               R"(","arguments":{"path":"src/app.ts"}})";
    }
    return R"({"type":"message","message":{"role":"assistant","content":[)" + parts + "]}}";
  };
  auto result = [](std::string_view members, std::string_view text) {
    return R"({"type":"message","message":{"role":"toolResult",)" + std::string(members) +
           R"("content":[{"type":"text","text":")" + std::string(text) + R"("}]}})";
  };
  struct Case {
    std::string_view what;
    std::vector<std::string> lines;
    std::vector<std::string> pairs;
    std::size_t results;
  };
  const Case cases[] = {
      {"ids answer out of order",
       {calls({{"a", "read"}, {"b", "bash"}}), result(R"("toolCallId":"b",)", "built"),
        result(R"("toolCallId":"a",)", "file text")},
       {"b bash success", "a read success"}, 2},
      {"an id-less result after an id takes the call still waiting",
       {calls({{"a", "read"}, {"b", "bash"}}), result(R"("toolCallId":"b",)", "built"), result("", "file text")},
       {"b bash success", "a read success"}, 2},
      // The call line of "lost" is cut off: its result still counts, under
      // its id and with the tool name it gives; the next call keeps its own.
      {"a lost call line",
       {R"({"type":"message","message":{"role":"assistant","content":[{"type":"toolCall","id":"lost","na)",
        calls({{"c", "bash"}}), result(R"("toolCallId":"lost","toolName":"edit",)", "Successfully replaced text"),
        result(R"("toolCallId":"c",)", "ok")},
       {"lost edit success", "c bash success"}, 2},
      // "isError" decides where it is a boolean, the failure words elsewhere.
      {"isError",
       {calls({{"a", "read"}, {"b", "bash"}, {"c", "bash"}, {"d", "bash"}}),
        result(R"("toolCallId":"a","isError":false,)", "throw new Error(msg); // error path"),
        result(R"("toolCallId":"b","isError":true,)", "exit 2"),
        result(R"("toolCallId":"c","isError":"no",)", "command failed"), result(R"("toolCallId":"d",)", "clean")},
       {"a read success*", "b bash error*", "c bash error", "d bash success"}, 4},
      // A second result for an id replaces the first, as in the other logs.
      {"an id answered twice",
       {calls({{"a", "read"}}), result(R"("toolCallId":"a",)", "one"), result(R"("toolCallId":"a",)", "two")},
       {"a read success", "a read success"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quorvane::test::TempDir dir;
    std::string log;
    for (const auto& line : c.lines) log += line + "\n";
    write_file(dir.file("k.jsonl"), log);
    ParsedSession s = parse_ok(AgentKind::kKimi, dir.file("k.jsonl"));
    std::vector<std::string> pairs;
    for (const auto& done : s.completions) {
      pairs.push_back(done.call_id.value_or("?") + " " + done.tool_name + " " + done.status +
                      (done.status_from_log ? "*" : ""));
    }
    EXPECT_EQ(pairs, c.pairs);
    EXPECT_EQ(s.results.size(), c.results);
  }
}

// A file with lines of which none is an entry of the chosen format reads as
// an empty session, as before, but says so once on stderr with the file and
// the agent kind; a file that is empty or blank, or holds one entry, says
// nothing.
TEST(SessionReadersTest, FileWithoutEntriesWarnsOnce) {
  auto utf16le = [](std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
      out.push_back(c);
      out.push_back('\0');
    }
    return out;
  };
  const std::string claude_line =
      R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]}})";
  struct Case {
    std::string_view what;
    AgentKind kind;
    std::string bytes;
    std::string_view warning;  // a part of the one warning; empty: no warning
  };
  const Case cases[] = {
      {"UTF-16 with a byte-order mark", AgentKind::kClaude, utf16le(claude_line + "\n"),
       "is UTF-16LE text (byte-order mark)"},
      {"UTF-16 big-endian", AgentKind::kCodex, std::string("\xFE\xFF\0{\0}\0\n", 8), "is UTF-16BE text"},
      // An event log of another shape: objects, but no message entry.
      {"another tool's event log", AgentKind::kKimi,
       jsonl({R"({"timestamp":1741000000.5,"message":{"type":"TurnBegin","payload":{"user_input":"hi"}}})",
              R"({"timestamp":1741000001.5,"message":{"type":"StepBegin","payload":{"n":1}}})"}),
       "no line is a kimi session entry"},
      {"a Claude log read as Codex", AgentKind::kCodex, jsonl({claude_line}), "no line is a codex session entry"},
      {"a Codex log read as Claude", AgentKind::kClaude,
       jsonl({R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":"hi"}})"}),
       "no line is a claude session entry"},
      {"only summaries", AgentKind::kClaude, jsonl({R"({"type":"summary","summary":"Fixing the build"})"}),
       "no line is a claude session entry"},
      {"not JSON", AgentKind::kKimi, "hello\nworld\n", "no line is a kimi session entry"},
      {"empty", AgentKind::kClaude, "", ""},
      {"blank", AgentKind::kCodex, "\n \t\n\r\n", ""},
      {"one entry among bad lines", AgentKind::kClaude, "junk\n" + claude_line + "\n{\n", ""},
      {"a session line without a message", AgentKind::kKimi,
       jsonl({R"({"type":"session","id":"s"})", R"({"type":"message","message":{"role":"user","content":"x"}})"}),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quorvane::test::TempDir dir;
    const std::string path = dir.file("s.jsonl");
    write_file(path, c.bytes);
    quorvane::test::LogCapture log;
    ParsedSession s = parse_ok(c.kind, path);
    EXPECT_TRUE(s.tool_calls.empty() && s.assistant_messages.empty());
    const auto warnings = log.warnings();
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << warnings.front().message;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, "quorvane::session");
    EXPECT_TRUE(warnings[0].message.starts_with(path + ": ")) << warnings[0].message;
    EXPECT_NE(warnings[0].message.find(c.warning), std::string::npos) << warnings[0].message;
    EXPECT_NE(warnings[0].message.find(std::string(agent_kind_name(c.kind))), std::string::npos)
        << warnings[0].message;
  }
}

// A Grok session warns for each of its two files that holds no entry.
TEST(SessionReadersTest, GrokFilesWithoutEntriesWarn) {
  quorvane::test::TempDir dir;
  write_file(dir.file("chat_history.jsonl"), std::string("\xFF\xFE{\0}\0\n\0", 8));
  write_file(dir.file("events.jsonl"), jsonl({R"({"type":"tool_completed","tool_name":"x","outcome":"success"})"}));
  quorvane::test::LogCapture log;
  ParsedSession s = parse_ok(AgentKind::kGrok, dir.path());
  EXPECT_EQ(s.completions.size(), 1u);
  const auto warnings = log.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].message.find("chat_history.jsonl: the file is UTF-16LE text"), std::string::npos)
      << warnings[0].message;
  EXPECT_NE(warnings[0].message.find("grok"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::session
