/*
 * Tests MemoryToolServer's answer for each method, the initialize negotiation, the refusals of
 * tools/call, and a successful call's result, metric sample and log event. They also test run_tool
 * directly through probe operations whose bodies the test controls. Metrics live in a process-wide
 * registry, so each check compares a counter before and after, and the label-based checks use
 * their own server labels.
 */
#include "cli/mcp/tool_server.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "cli/mcp/tool_handlers.h"
#include "core/observability/metrics.h"
#include "core/util/log.h"
#include "tests/support/log_capture.h"

namespace quorvane::mcp {
namespace {

using Json = nlohmann::json;

// Returns the value of the first sample matching label, tool and status, or 0 when none exists
// yet, so a label never used reads as zero.
std::uint64_t requests(std::string_view server, std::string_view tool, std::string_view status) {
  for (const auto& r : metrics::metrics().snapshot().requests_total) {
    if (r.server == server && r.tool == tool && r.status == status) return r.value;
  }
  return 0;
}

class ToolServerTest : public ::testing::Test {
 protected:
  // Each test gets a fresh in-memory store. The engine is labeled "mcp-stdio" but the server
  // "test-server", and the samples checked below are found under "test-server", so the server's
  // label keys them.
  void SetUp() override {
    auto store = store::CausalStore::open_in_memory();
    ASSERT_TRUE(store.ok());
    // Held in an optional so it can be built only after the store opened; a failed ASSERT returns
    // from SetUp before this line.
    server_.emplace(memory::MemoryEngine::create(std::move(store).value(), "mcp-stdio"), "test-server");
  }

  // Flattens an outcome into one comparable string: an error becomes "code message", e.g. {-32601,
  // "prompts/get"} gives "-32601 prompts/get", and a result stays its text.
  std::string answer(std::string_view method, const char* params = "{}") {
    const RpcOutcome outcome = server_->handle_request(method, Json::parse(params));
    if (const auto* e = std::get_if<RpcError>(&outcome)) return std::to_string(e->code) + " " + e->message;
    return std::get<std::string>(outcome);
  }

  std::optional<MemoryToolServer> server_;
};

TEST_F(ToolServerTest, AnswersEachMethodAsAToolsOnlyServer) {
  struct Case {
    std::string_view method;
    std::string_view answer;
  };
  const Case cases[] = {
      {"ping", "{}"},
      {"completion/complete", R"({"completion":{"values":[]}})"},
      {"prompts/list", R"({"prompts":[]})"},
      {"resources/list", R"({"resources":[]})"},
      {"resources/templates/list", R"({"resourceTemplates":[]})"},
      {"prompts/get", "-32601 prompts/get"},
      {"resources/read", "-32601 resources/read"},
      {"resources/subscribe", "-32601 resources/subscribe"},
      {"resources/unsubscribe", "-32601 resources/unsubscribe"},
      {"logging/setLevel", "-32601 logging/setLevel"},
      {"tasks/get", "-32601 tasks/get"},
      {"tasks/list", "-32601 tasks/list"},
      {"tasks/result", "-32601 tasks/result"},
      {"tasks/cancel", "-32601 tasks/cancel"},
      {"no/such/method", "-32601 no/such/method"},
  };
  // Each method is called with params "{}"; every unlisted method answers -32601 with its own
  // name.
  for (const Case& c : cases) EXPECT_EQ(answer(c.method), c.answer) << c.method;
  // The cursor is ignored and the whole list comes back.
  EXPECT_EQ(answer("tools/list", R"({"cursor":"abc"})"), tool_router().list_result_json());
}

TEST_F(ToolServerTest, InitializeNegotiatesTheProtocolVersion) {
  // Captures the log events emitted while the test runs.
  test::LogCapture events;
  EXPECT_EQ(answer("initialize", R"({"protocolVersion":"2025-06-18","capabilities":{}})"),
            R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
            R"("serverInfo":{"name":"qv-mcp","version":"1.0.0"}})");
  // A supported version is answered as sent and logs no warning.
  EXPECT_TRUE(events.with_message("unsupported protocol version requested; answering with the default").empty());
  // Three fallback causes: an unsupported string, no member, and a non-string value. Each is
  // answered with the default and logs one warning, hence the count of 3 below.
  for (const char* params : {R"({"protocolVersion":"1999-01-01"})", "{}", R"({"protocolVersion":7})"}) {
    EXPECT_EQ(Json::parse(answer("initialize", params))["protocolVersion"], "2025-11-25") << params;
  }
  EXPECT_EQ(events.with_message("unsupported protocol version requested; answering with the default").size(), 3u);
}

TEST_F(ToolServerTest, RefusesTaskCallsUnknownToolsAndBadArguments) {
  test::LogCapture events;
  // The task member is refused before the tool's arguments are looked at.
  EXPECT_EQ(answer("tools/call", R"({"name":"search_memory","arguments":{"query":"x"},"task":{"ttl":100}})"),
            "-32602 Tool does not support task-based invocation");
  EXPECT_EQ(answer("tools/call", R"({"name":"nope","task":{}})"), "-32603 Task processing not implemented");
  EXPECT_EQ(answer("tools/call", R"({"name":"Record_Decision","arguments":{}})"), "-32602 tool not found");
  // Without "arguments" the route's deserializer reports the first missing required field.
  EXPECT_EQ(answer("tools/call", R"({"name":"record_decision"})"),
            "-32602 failed to deserialize parameters: missing field `decision`");
  // The name check comes first, so the arguments are never looked at.
  EXPECT_EQ(answer("tools/call", R"({"arguments":{}})"), "-32602 missing field `name`");
  // None of these ran a handler: no sample, no event.
  EXPECT_EQ(requests("test-server", "record_decision", "ok") + requests("test-server", "record_decision", "error") +
                requests("test-server", "search_memory", "ok") + requests("test-server", "search_memory", "error"),
            0u);
  // No handler ran, so no "tool call" event was logged.
  EXPECT_TRUE(events.with_message("tool call").empty());
}

TEST_F(ToolServerTest, ACallAnswersTheOperationTextAndRecordsOneSampleAndEvent) {
  test::LogCapture events;
  // Both statuses are summed because the status depends on the report text of an empty store.
  const std::uint64_t before = requests("test-server", "prediction_report", "error") +
                               requests("test-server", "prediction_report", "ok");
  // prediction_report reads no arguments, so even these are accepted.
  const std::string result = answer("tools/call", R"({"name":"prediction_report","arguments":{"limit":"x"}})");
  const Json r = Json::parse(result);
  ASSERT_EQ(r["content"].size(), 1u);
  EXPECT_EQ(r["content"][0]["type"], "text");
  EXPECT_EQ(r["isError"], false);
  // Re-wrapping the extracted text reproduces the whole answer, showing that a call's result is
  // exactly tool_result_json of the operation's text.
  EXPECT_EQ(result, tool_result_json(r["content"][0]["text"].get<std::string>()));
  EXPECT_EQ(requests("test-server", "prediction_report", "error") +
                requests("test-server", "prediction_report", "ok"),
            before + 1);
  auto calls = events.with_message("tool call");
  ASSERT_EQ(calls.size(), 1u);
  // The event's target is not this server's kLogTarget.
  EXPECT_EQ(calls[0].target, "quorvane_cli::server");
  EXPECT_EQ(calls[0].level, log::Level::kInfo);
  // The fields come in the order tool, status, latency_ms, server; the latency value varies, so
  // only its key is checked.
  ASSERT_EQ(calls[0].fields.size(), 4u);
  EXPECT_EQ(calls[0].fields[0], (std::pair<std::string, std::string>{"tool", "prediction_report"}));
  EXPECT_EQ(calls[0].fields[1].first, "status");
  EXPECT_EQ(calls[0].fields[2].first, "latency_ms");
  EXPECT_EQ(calls[0].fields[3], (std::pair<std::string, std::string>{"server", "test-server"}));
}

// Stand-ins of two operations: their names and fields, with a body the test
// controls and watches.
struct Probe {
  // `text` is what the body returns, `fail` makes it throw, `ran` records that it was entered, and
  // `query` keeps the decoded query argument.
  std::string text;
  bool fail = false;
  bool ran = false;
  std::optional<std::string> query;
};
// Global so the captureless run lambdas of the constant operations below can reach it; each case
// resets it.
Probe g_probe;

// `ran` is set before the possible throw, so a failing body still shows it was entered.
std::string probe_body(bool& ran) {
  ran = true;
  if (g_probe.fail) throw std::runtime_error("boom");
  return g_probe.text;
}

// Copies the real operation's name, fields and record name, so run_tool decodes arguments and
// records samples exactly as for search_facts while the body is the probe.
const memory::Operation<memory::SearchFactsRequest> kProbeSearchFacts{
    .name = memory::kSearchFacts.name,
    .fields = memory::kSearchFacts.fields,
    .run =
        [](memory::MemoryEngine&, const memory::SearchFactsRequest& request) {
          // Keeps the decoded query so the test can check that the arguments reached the body.
          g_probe.query = request.query ? std::optional<std::string>(*request.query) : std::nullopt;
          return probe_body(g_probe.ran);
        },
    .record_name = memory::kSearchFacts.record_name,
};
// The same for causal_directory; the request is ignored, and only its decoding matters to the
// test.
const memory::Operation<memory::CausalDirectoryRequest> kProbeCausalDirectory{
    .name = memory::kCausalDirectory.name,
    .fields = memory::kCausalDirectory.fields,
    .run = [](memory::MemoryEngine&, const memory::CausalDirectoryRequest&) { return probe_body(g_probe.ran); },
    .record_name = memory::kCausalDirectory.record_name,
};

// A fresh engine over an empty in-memory store, labeled like the stdio transport.
std::shared_ptr<memory::MemoryEngine> empty_engine() {
  return memory::MemoryEngine::create(std::move(store::CausalStore::open_in_memory()).value(), "mcp-stdio");
}

// The sample and the event's status come from the result text: only text starting with ❌ counts as
// "error". A throwing body becomes -32603 and also counts as "error".
TEST(ToolHandlerTest, StatusFollowsTheTextsFirstCharacterAndFaultsAnswerInternalError) {
  test::LogCapture events;
  auto engine = empty_engine();
  const Json args = Json::parse(R"({"query":"q"})");
  struct Case {
    std::string text;
    std::string_view status;
  };
  // Warning, empty-mailbox and empty texts all count as "ok"; only the ❌ case is "error".
  const Case cases[] = {{"❌ failed", "error"}, {"⚠️ careful", "ok"}, {"📭 nothing", "ok"}, {"", "ok"}, {"✅ done", "ok"}};
  for (const Case& c : cases) {
    // The counter is read per status before each run, because earlier cases and tests have already
    // added to it.
    const std::uint64_t before = requests("handler-test", "search_facts", c.status);
    // Resets every probe field, so `query` and `ran` cannot carry over from a previous case.
    g_probe = Probe{.text = c.text};
    const RpcOutcome out = run_tool<kProbeSearchFacts>(*engine, "handler-test", &args);
    EXPECT_EQ(g_probe.query, "q");
    ASSERT_TRUE(std::holds_alternative<std::string>(out));
    EXPECT_EQ(std::get<std::string>(out), tool_result_json(c.text));
    EXPECT_EQ(requests("handler-test", "search_facts", c.status), before + 1) << c.text;
    // fields[1] is the status field, following the order checked in the previous test.
    EXPECT_EQ(events.with_message("tool call").back().fields[1].second, c.status);
  }

  const std::uint64_t errors = requests("handler-test", "search_facts", "error");
  g_probe = Probe{.fail = true};
  // The exception text follows "internal error: ", and an error sample and event are still
  // recorded.
  const RpcOutcome fault = run_tool<kProbeSearchFacts>(*engine, "handler-test", &args);
  ASSERT_TRUE(std::holds_alternative<RpcError>(fault));
  EXPECT_EQ(std::get<RpcError>(fault).code, kInternalError);
  EXPECT_EQ(std::get<RpcError>(fault).message, "internal error: boom");
  EXPECT_EQ(requests("handler-test", "search_facts", "error"), errors + 1);
  EXPECT_EQ(events.with_message("tool call").back().fields[1].second, "error");
}

TEST(ToolHandlerTest, ArgumentsThatDoNotFitRunNothing) {
  auto engine = empty_engine();
  // -1 cannot decode into the unsigned limit.
  const Json args = Json::parse(R"({"limit":-1})");
  g_probe = Probe{.text = "x"};
  const RpcOutcome out = run_tool<kProbeCausalDirectory>(*engine, "handler-test-2", &args);
  ASSERT_TRUE(std::holds_alternative<RpcError>(out));
  EXPECT_EQ(std::get<RpcError>(out).code, kInvalidParams);
  EXPECT_EQ(std::get<RpcError>(out).message, "failed to deserialize parameters: invalid value: integer `-1`, expected u64");
  // The body never ran, and no sample was recorded under this test's own label.
  EXPECT_FALSE(g_probe.ran);
  EXPECT_EQ(requests("handler-test-2", "causal_directory", "ok") + requests("handler-test-2", "causal_directory", "error"),
            0u);
}

TEST(ToolHandlerTest, ResultTextIsEscapedAsJson) {
  // Quotes and the newline are escaped, while the non-ASCII arrow passes through as raw UTF-8.
  EXPECT_EQ(tool_result_json("a \"b\"\n→"), R"({"content":[{"type":"text","text":"a \"b\"\n→"}],"isError":false})");
}

}  // namespace
}  // namespace quorvane::mcp
