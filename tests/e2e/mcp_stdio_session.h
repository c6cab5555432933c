// One MCP session over stdio with the built program: the handshake, then
// tool calls whose answer texts come back one by one. The program serves the
// database named by QUORVANE_DB in `env`; the session ends (stdin closed,
// exit awaited) when the object goes away or end() is called.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/e2e/quorvane_process.h"

namespace quorvane::test {

class McpStdioSession {
 public:
  explicit McpStdioSession(const EnvChanges& env) : process_(quorvane_binary(), {{}, env}) {
    process_.write_line(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})");
    const std::string answer = process_.read_line();
    EXPECT_NE(answer.find(R"("id":0,"result")"), std::string::npos) << answer << process_.stderr_text();
    process_.write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  ~McpStdioSession() { end(); }
  McpStdioSession(const McpStdioSession&) = delete;
  McpStdioSession& operator=(const McpStdioSession&) = delete;

  // The text of the tool's answer; "(error) ..." for a JSON-RPC error.
  std::string call(const std::string& tool, const nlohmann::json& arguments) {
    const int id = ++last_id_;
    process_.write_line(nlohmann::json{{"jsonrpc", "2.0"},
                                       {"id", id},
                                       {"method", "tools/call"},
                                       {"params", {{"name", tool}, {"arguments", arguments}}}}
                            .dump());
    const std::string line = process_.read_line(std::chrono::seconds(60));
    const auto reply = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (reply.is_discarded() || reply.value("id", -1) != id) {
      ADD_FAILURE() << "unexpected answer to " << tool << ": " << line;
      return "(error) " + line;
    }
    if (reply.contains("error")) return "(error) " + reply["error"].dump();
    return reply["result"]["content"][0]["text"].get<std::string>();
  }

  // Closes stdin and expects a clean exit (the engine flushes what it holds).
  void end() {
    if (ended_) return;
    ended_ = true;
    EXPECT_EQ(process_.wait(), 0) << process_.stderr_text();
  }

 private:
  Subprocess process_;
  int last_id_ = 0;
  bool ended_ = false;
};

}  // namespace quorvane::test
