// MCP over stdio as raw NDJSON: each case sends lines to the built program
// and compares what comes back line by line, then closes stdin and checks
// the exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/e2e/quorvane_process.h"

namespace quorvane::test {
namespace {

// An empty `expect` means no line is read after sending, as for notifications, which get no
// answer.
struct Step {
  std::string send;
  std::vector<std::string> expect;  // the next output lines, in order
};

// `exit_status` is checked after the loop in the test closes stdin by waiting on the process.
struct Transcript {
  std::string name;
  std::vector<Step> steps;
  int exit_status = 0;
  std::string stderr_equals;  // checked when not empty
};

// The handshake uses a known protocol version, so the answer echoes it back.
const std::string kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
const std::string kInitAnswer =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"qv-mcp","version":"1.0.0"}}})";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// The handshake, then `steps`.
std::vector<Step> session(std::vector<Step> steps) {
  // Puts the handshake before the case's own steps. The initialized notification expects no output
  // line.
  std::vector<Step> all = {{kInit, {kInitAnswer}}, {kInitialized, {}}};
  all.insert(all.end(), steps.begin(), steps.end());
  return all;
}

// `extra` is spliced inside `params` right after the arguments, which lets a case add a sibling
// field such as "task".
std::string call(int id, const std::string& tool, const std::string& arguments, const std::string& extra = "") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments + extra + "}}";
}

// Output is compared as exact strings, so the key order here must match the program's. The message
// goes through a JSON dump so that quotes in it, such as `"5"`, come out escaped.
std::string error(int id, int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":)" + std::to_string(code) +
         R"(,"message":)" + nlohmann::json(message).dump() + "}}";
}

std::string request(int id, const std::string& method, const std::string& params = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
         "}";
}

// Wraps an already-serialized JSON value, such as the golden tools list, in a result envelope.
std::string result(int id, const std::string& result_json) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + result_json + "}";
}

// `ordered_json` keeps the golden file's key order. `dump()` with no indent drops its whitespace,
// giving the single line the program writes.
std::string golden_tools_list() {
  std::ifstream in(source_file("tests/mcp/golden/tools_list.json"));
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::ordered_json::parse(ss.str()).dump();
}

std::vector<Transcript> transcripts() {
  // An unknown protocol version is answered with the server's own version. A ping works before
  // initialize. With no input at all, the process exits 1. A request sent before the initialized
  // notification gets no answer and ends the process with status 1 and the message shown.
  return {
      {"known_protocol_version", session({})},
      {"unknown_protocol_version",
       {{R"({"jsonrpc":"2.0","id":"i","method":"initialize","params":{"protocolVersion":"2099-01-01","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
         {R"({"jsonrpc":"2.0","id":"i","result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{}},"serverInfo":{"name":"qv-mcp","version":"1.0.0"}}})"}},
        {kInitialized, {}}}},
      {"ping_before_initialize",
       {{R"({"jsonrpc":"2.0","id":0,"method":"ping"})", {result(0, "{}")}},
        {kInit, {kInitAnswer}},
        {kInitialized, {}},
        {request(2, "ping"), {result(2, "{}")}}}},
      {"tools_list_matches_the_golden_file", session({{request(2, "tools/list"), {result(2, golden_tools_list())}}})},
      {"missing_required_field",
       session({{call(2, "record_decision", "{}"),
                 {error(2, -32602, "failed to deserialize parameters: missing field `decision`")}},
                {call(3, "record_decision", R"({"decision":"d","outcome":"o"})"),
                 {error(3, -32602, "failed to deserialize parameters: missing field `relation`")}},
                {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"trace_cause"}})",
                 {error(4, -32602, "failed to deserialize parameters: missing field `outcome_description`")}}})},
      {"wrong_type",
       session({{call(2, "search_memory", R"({"query":"q","limit":"5"})"),
                 {error(2, -32602, "failed to deserialize parameters: invalid type: string \"5\", expected u64")}},
                {call(3, "search_memory", R"({"query":"q","limit":-1})"),
                 {error(3, -32602, "failed to deserialize parameters: invalid value: integer `-1`, expected u64")}},
                {call(4, "invalidate_decision", R"({"edge_id":"12"})"),
                 {error(4, -32602, "failed to deserialize parameters: invalid type: string \"12\", expected i64")}}})},
      {"unknown_tool",
       session({{call(2, "no_such_tool", "{}"), {error(2, -32602, "tool not found")}},
                {call(3, "Record_Decision", "{}"), {error(3, -32602, "tool not found")}}})},
      {"task_augmented_call",
       session({{call(2, "search_memory", R"({"query":"q"})", R"(,"task":{"ttl":60000})"),
                 {error(2, -32602, "Tool does not support task-based invocation")}},
                {call(3, "no_such_tool", "{}", R"(,"task":{})"), {error(3, -32603, "Task processing not implemented")}}})},
      {"prompts_resources_completion",
       session({{request(2, "prompts/list"), {result(2, R"({"prompts":[]})")}},
                {request(3, "prompts/get", R"({"name":"x"})"), {error(3, -32601, "prompts/get")}},
                {request(4, "resources/list"), {result(4, R"({"resources":[]})")}},
                {request(5, "resources/templates/list"), {result(5, R"({"resourceTemplates":[]})")}},
                {request(6, "resources/read", R"({"uri":"file:///x"})"), {error(6, -32601, "resources/read")}},
                {request(7, "completion/complete",
                         R"({"ref":{"type":"ref/prompt","name":"x"},"argument":{"name":"a","value":""}})"),
                 {result(7, R"({"completion":{"values":[]}})")}},
                {request(8, "logging/setLevel", R"({"level":"debug"})"), {error(8, -32601, "logging/setLevel")}}})},
      {"unknown_method", session({{request(2, "foo/bar"), {error(2, -32601, "foo/bar")}}})},
      {"unparsable_line_then_going_on",
       session({{"{not json", {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"}},
                {request(2, "ping"), {result(2, "{}")}}})},
      {"eof_before_initialize", {}, 1, "MCP server error: connection closed: initialize request\n"},
      {"request_before_initialized_notification",
       {{kInit, {kInitAnswer}}, {request(2, "tools/list"), {}}},
       1,
       "MCP server error: expected initialized notification, got request `tools/list`\n"},
  };
}

// Each transcript gets a fresh home directory and its own process, so no state carries between
// cases.
TEST(McpTranscriptTest, AnswersLineByLine) {
  for (const Transcript& t : transcripts()) {
    SCOPED_TRACE(t.name);
    TempDir home;
    // Logging at error level keeps stderr down to the failure messages that some cases compare
    // exactly.
    Subprocess p(quorvane_binary(), {{}, clean_env(home.path(), {{"QUORVANE_LOG", "error"}})});
    for (const Step& step : t.steps) {
      p.write_line(step.send);
      // Reads exactly as many lines as the step expects, in order.
      for (const std::string& expected : step.expect) EXPECT_EQ(p.read_line(), expected) << "after " << step.send;
    }
    EXPECT_EQ(p.wait(), t.exit_status);
    // Catches any extra output, for example an answer to a notification or to the request sent
    // before initialization.
    EXPECT_EQ(p.rest_of_stdout(), "");  // nothing more than expected
    // Stderr is compared only for cases that set an expected text.
    if (!t.stderr_equals.empty()) {
      EXPECT_EQ(p.stderr_text(), t.stderr_equals);
    }
  }
}

}  // namespace
}  // namespace quorvane::test
