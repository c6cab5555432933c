/*
 * Exercises McpMessage::parse on a request, a notification and a response, and checks the exact
 * error lines it returns for text that is not JSON or not JSON-RPC. It also tests the answer-line
 * writers and runs MemoryToolServer::handle_text end to end on an in-memory store.
 */
#include "cli/mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/mcp/tool_server.h"
#include "core/util/quote.h"

namespace quorvane::mcp {
namespace {

TEST(JsonRpcTest, ParsesTheThreeKindsOfMessage) {
  auto request = McpMessage::parse(R"({"jsonrpc":"2.0","id":"a-1","method":"tools/list","params":{"x":1}})");
  ASSERT_TRUE(std::holds_alternative<McpMessage>(request));
  const auto& r = std::get<McpMessage>(request);
  EXPECT_EQ(r.kind(), McpMessage::Kind::kRequest);
  EXPECT_EQ(r.method(), "tools/list");
  EXPECT_EQ(r.id_json(), R"("a-1")");
  EXPECT_EQ(r.params()["x"], 1);

  auto note = McpMessage::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(std::holds_alternative<McpMessage>(note));
  EXPECT_EQ(std::get<McpMessage>(note).kind(), McpMessage::Kind::kNotification);
  EXPECT_TRUE(std::get<McpMessage>(note).params().is_null());

  auto response = McpMessage::parse(R"({"jsonrpc":"2.0","id":3,"result":{}})");
  ASSERT_TRUE(std::holds_alternative<McpMessage>(response));
  EXPECT_EQ(std::get<McpMessage>(response).kind(), McpMessage::Kind::kResponse);
}

TEST(JsonRpcTest, AnswersWhatIsNoMessage) {
  // These two answers carry id null: -32700 for text that does not parse, and -32600 for a
  // rejected message without a usable id.
  const std::string parse_error = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  const std::string invalid = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})";
  struct Case {
    std::string text;
    std::string answer;
  };
  // The answer echoes the id only where the id is a string or an integer. A truncated object, a
  // leading byte-order mark, 200 nested arrays and a lone surrogate all fail to parse.
  const Case cases[] = {
      {"garbage", parse_error},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", parse_error},
      {"\xEF\xBB\xBF{}", parse_error},
      {std::string(200, '[') + std::string(200, ']'), parse_error},  // nested too deep
      {R"({"jsonrpc":"2.0","id":1,"method":"x\ud800"})", parse_error},  // lone surrogate
      {"[]", invalid},
      {"42", invalid},
      {R"({"id":1,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"1.0","id":"x","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", invalid},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", invalid},
      {R"({"jsonrpc":"2.0","id":2,"method":7})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"ping","params":[1]})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0"})", invalid},
  };
  for (const Case& c : cases) {
    auto parsed = McpMessage::parse(c.text);
    // ASSERT stops at the first text that parses as a message, since there is then no answer line
    // to compare.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
    EXPECT_EQ(std::get<std::string>(parsed), c.answer) << c.text;
  }
}

TEST(JsonRpcTest, WritesAnswerLines) {
  EXPECT_EQ(response_line("7", RpcOutcome(std::string("{}"))), R"({"jsonrpc":"2.0","id":7,"result":{}})");
  EXPECT_EQ(response_line(R"("a")", RpcOutcome(RpcError{kMethodNotFound, "x/y"})),
            R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"x/y"}})");
  EXPECT_EQ(json_quoted_lossy("a\x01\xff"), "\"a\\u0001\xEF\xBF\xBD\"");
}

TEST(MemoryToolServerTest, AnswersRequestsOnly) {
  // The store must open before the server can be built; ASSERT ends the test otherwise.
  auto store = store::CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const MemoryToolServer service(memory::MemoryEngine::create(std::move(store).value(), "mcp-http"), "mcp-http");
  EXPECT_EQ(service.handle_text(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // Notifications and client responses produce no line at all, not an empty one.
  EXPECT_EQ(service.handle_text(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})"), std::nullopt);
  EXPECT_EQ(service.handle_text(R"({"jsonrpc":"2.0","id":9,"result":{}})"), std::nullopt);
  // Text that is not JSON is still answered through handle_text, with id null.
  EXPECT_EQ(service.handle_text("{"), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  // An unknown tool name is answered with -32602 and the request's id.
  EXPECT_EQ(service.handle_text(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x"}})"),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"tool not found"}})");
}

}  // namespace
}  // namespace quorvane::mcp
