// Two slow tool calls (each waiting on the model service) are served at the
// same time: the one sent second, answered by the model sooner, comes back
// first.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/quorvane_process.h"
#include "tests/support/fake_model_server.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;

std::string remember(int id, const std::string& text) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "tools/call"},
                        {"params", {{"name", "remember"}, {"arguments", {{"messages", text}}}}}}
      .dump();
}

int id_of(const std::string& line) { return nlohmann::json::parse(line).value("id", -1); }

TEST(McpSlowCallsTest, SlowCallsAreAnsweredOutOfOrderAndOverlap) {
  FakeModelServer model;
  auto model_env = model.use_for_models();
  model.set_default_reply(R"([{"kind": "fact", "text": "The build uses ninja"}])");
  model.set_latency(300ms);
  // The first chat request waits much longer than the second.
  model.fail_next(Endpoint::kChat, Fault::delay(2000ms));

  TempDir home;
  EnvChanges env = {{"HOME", home.path()}, {"QUORVANE_DB", std::nullopt}, {"QUORVANE_LOG", "error"}};
  Subprocess p(quorvane_binary(), {{}, env});
  p.write_line(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  ASSERT_NE(p.read_line(), "(timeout)");
  p.write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  p.write_line(remember(10, "User: we moved the build to ninja. Assistant: builds got twice as fast."));
  // Wait until the first call's model request is under way (an answer that
  // comes first means the call never reached the model).
  for (int i = 0; i < 1000 && model.request_count(Endpoint::kChat) == 0; ++i) {
    const std::string early = p.read_line(10ms);
    if (early == "(timeout)") continue;
    FAIL() << "answered before reaching the model: " << early;
  }
  ASSERT_GT(model.request_count(Endpoint::kChat), 0u);
  p.write_line(remember(11, "User: we pinned the compiler. Assistant: no more flaky builds."));

  const std::string first = p.read_line(30s);
  const std::string second = p.read_line(30s);
  EXPECT_EQ(id_of(first), 11) << first;
  EXPECT_EQ(id_of(second), 10) << second;
  // Both model requests were in progress at the same time.
  EXPECT_GE(model.max_in_flight(), 2);
  EXPECT_EQ(p.wait(), 0) << p.stderr_text();
}

}  // namespace
}  // namespace quorvane::test
