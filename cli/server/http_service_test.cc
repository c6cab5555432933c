/*
 * Tests the assembled HTTP service end to end. Each case opens a main database in a temporary
 * directory, starts the service on a port the OS picks, and collects the start-up lines through
 * the printer callback. The dispatcher echoes the label of the engine it was given, so no memory
 * tools run. The checks cover the exact lines printed in open and tenant mode, the auth notes and
 * warnings for each host and token, tenant pool parsing, the lines printed before a bind failure,
 * and how the one listener routes /mcp, health, sync and oversized requests.
 */
#include "cli/server/http_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace quorvane::server {
namespace {

using test::http_request;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Keeps any previous value before changing it so the destructor can put it back. name_ holds
  // only the pointer, so the name must outlive the object, as the string literals here do.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable when it had none at construction.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Answers every request with the label of the engine it was handed, which shows which engine
// served /mcp.
McpDispatch echo_dispatch() {
  return [](const mcp::McpMessage& m, const std::shared_ptr<memory::MemoryEngine>& engine) {
    return std::optional<std::string>(
        mcp::response_line(m.id_json(), nlohmann::json{{"label", std::string(engine->label())}}.dump()));
  };
}

struct ServiceTest : ::testing::Test {
  test::TempDir dir;
  // QUORVANE_SYNC_ROOT is unset and HOME is fixed, so the Git sync line prints a root derived from
  // HOME: /home/tester/.local/share/quorvane/sync.
  ScopedEnv sync_root{"QUORVANE_SYNC_ROOT", std::nullopt};
  ScopedEnv home{"HOME", std::string("/home/tester")};
  // The printer appends under mu, so each line is added whole.
  std::vector<std::string> lines;
  std::mutex mu;

  // Port 0 asks the OS for a free port, which port() then reports. Each call opens main.db in the
  // same directory again.
  HttpServeConfig config(std::string host = "127.0.0.1") {
    const std::string db = dir.file("main.db");
    auto store = store::CausalStore::open(db);
    EXPECT_TRUE(store.ok());
    return HttpServeConfig{.db_path = db, .host = std::move(host), .store = *store, .port = 0};
  }
  Result<std::unique_ptr<HttpService>> start(HttpServeConfig c) {
    return HttpService::start(std::move(c), echo_dispatch(), ServerOptions{.io_threads = 2},
                              [this](std::string_view line) {
                                std::lock_guard lock(mu);
                                lines.emplace_back(line);
                              });
  }
};

TEST_F(ServiceTest, OpenModeLinesShowTheBoundPort) {
  auto service = start(config());
  ASSERT_TRUE(service.ok()) << service.error().chain();
  const std::uint16_t port = (*service)->port();
  // A nonzero port shows that port() reports the port actually bound, not the configured 0.
  ASSERT_NE(port, 0);
  const std::string p = std::to_string(port);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Auth: /mcp auth=open (set QUORVANE_TOKENS_FILE for multi-tenant)\n",
                       "Listening on http://127.0.0.1:" + p + "/mcp\n",
                       "Health check: http://127.0.0.1:" + p + "/healthz (legacy: /health)\n",
                       "Metrics:      http://127.0.0.1:" + p + "/metrics\n",
                       "Recall debug: http://127.0.0.1:" + p + "/debug/recall?query=... (+ /debug/recalls)\n",
                       "Git sync:     http://127.0.0.1:" + p +
                           "/agents/<agent_id>/objects|refs (root: /home/tester/.local/share/quorvane/sync)\n",
                       "NOTE: /metrics and /debug/* are unauthenticated (loopback bind); set "
                       "QUORVANE_HTTP_AUTH_TOKEN to lock them down\n",
                   }));
}

TEST_F(ServiceTest, AuthLinesAndWarnings) {
  struct Case {
    std::string host;
    std::optional<std::string> token;
    std::vector<std::string> tail;  // the lines after the five address lines
  } cases[] = {
      {"127.0.0.1", "fifteen-bytes!!", {"Auth: /metrics and /debug/* require 'Authorization: Bearer <token>' (QUORVANE_HTTP_AUTH_TOKEN)\n",
                                        "WARNING: bearer token is shorter than 16 chars — brute-forceable; use a longer one\n"}},
      {"127.0.0.1", "sixteen-bytes!!!", {"Auth: /metrics and /debug/* require 'Authorization: Bearer <token>' (QUORVANE_HTTP_AUTH_TOKEN)\n"}},
      {"localhost", std::nullopt, {"NOTE: /metrics and /debug/* are unauthenticated (loopback bind); set QUORVANE_HTTP_AUTH_TOKEN to lock them down\n"}},
      {"LOCALHOST", std::nullopt, {"WARNING: /metrics and /debug/* are unauthenticated and the server is bound on LOCALHOST — set QUORVANE_HTTP_AUTH_TOKEN or bind --host 127.0.0.1 before exposing this port\n"}},
      {"0.0.0.0", std::nullopt, {"WARNING: /metrics and /debug/* are unauthenticated and the server is bound on 0.0.0.0 — set QUORVANE_HTTP_AUTH_TOKEN or bind --host 127.0.0.1 before exposing this port\n",
                                 "WARNING: /mcp is unauthenticated (auth=open) and the server is bound on 0.0.0.0 — anyone who reaches this port can read and write the memory; set QUORVANE_TOKENS_FILE or bind --host 127.0.0.1\n"}},
  };
  for (const Case& c : cases) {
    lines.clear();
    HttpServeConfig cfg = config(c.host);
    cfg.auth_token = c.token;
    auto service = start(std::move(cfg));
    ASSERT_TRUE(service.ok()) << c.host << ": " << service.error().chain();
    ASSERT_EQ(lines.size(), 6 + c.tail.size()) << c.host;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()), c.tail) << c.host;
  }
}

TEST_F(ServiceTest, TenantModeLineAndPoolSize) {
  // Two token files hold two and three tokens, so the Auth line reports 5 tokens.
  std::ofstream(dir.file("a.json")) << R"({"t1":"a","t2":"b"})";
  std::ofstream(dir.file("b.json")) << R"({"t3":"c","t4":"d","t5":"e"})";
  HttpServeConfig cfg = config();
  cfg.tenant_tokens = load_tenant_tokens(dir.path()).tokens;
  auto service = start(std::move(cfg));
  ASSERT_TRUE(service.ok());
  EXPECT_EQ(lines[0], fmt::format("Auth: /mcp auth=multi-tenant (5 tokens; tenant dbs under {}/tenants)\n", dir.path()));
  // A database path with no directory part yields the bare relative "tenants".
  EXPECT_EQ(tenant_dir_for("quorvane.db"), "tenants");

  struct Case {
    std::optional<std::string> setting;
    std::size_t size;
  } cases[] = {{std::nullopt, 64}, {"0", 1},   {" 8 ", 8},  {"+8", 8},   {"-1", 64}, {"8x", 64},
               {"", 64},           {"+", 64},  {"-", 64},   {"99999999999999999999", 64}};
  // Absent, empty, sign-only, negative, trailing-junk and over-64-bit settings all fall back to
  // 64. Surrounding spaces and a leading "+" are accepted, and 0 is raised to 1.
  for (const Case& c : cases) EXPECT_EQ(parse_tenant_pool(c.setting), c.size) << c.setting.value_or("(absent)");
}

TEST_F(ServiceTest, BindFailureComesAfterTheMcpAuthLine) {
  auto first = start(config());
  ASSERT_TRUE(first.ok());
  lines.clear();
  HttpServeConfig cfg = config();
  // Reusing the port the first service still holds makes the second bind fail.
  cfg.port = (*first)->port();
  auto second = start(std::move(cfg));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().chain(), fmt::format("Failed to bind 127.0.0.1:{}: Address already in use", (*first)->port()));
  // Only the /mcp Auth line comes before binding. The address lines carry the bound port, so none
  // of them are printed when the bind fails.
  EXPECT_EQ(lines, std::vector<std::string>{"Auth: /mcp auth=open (set QUORVANE_TOKENS_FILE for multi-tenant)\n"});
}

TEST_F(ServiceTest, RoutesOfTheAssembledServer) {
  // Spaces around entries are trimmed and the empty middle entry is skipped, so team.example is
  // allowed below.
  ScopedEnv extra("QUORVANE_ALLOWED_HOSTS", " team.example , ,other.example");
  auto service = start(config());
  ASSERT_TRUE(service.ok());
  const std::uint16_t port = (*service)->port();
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  const auto mcp = [&](const std::string& host, const std::string& method = "POST") {
    return http_request(port, method, "/mcp", {{"Host", host}, {"Content-Type", "application/json"}},
                        method == "POST" ? body : "");
  };
  // The default entry "localhost" has no port, so it matches with any port appended. The label
  // "mcp-http" is the engine over the main database.
  const auto ok = mcp("localhost:" + std::to_string(port));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(nlohmann::json::parse(ok.body)["result"]["label"], "mcp-http");
  EXPECT_EQ(mcp("team.example").status, 200);
  EXPECT_EQ(mcp("evil.example").status, 403);
  // The Host is allowed here, so the request reaches the method check and gets 405.
  EXPECT_EQ(mcp("localhost", "GET").status, 405);
  EXPECT_EQ(http_request(port, "POST", "/mcp", {}, body).status, 400);  // HTTP/1.1 without a Host
  // Health routes sit outside the /mcp Host check and answer even for a foreign Host.
  EXPECT_EQ(http_request(port, "GET", "/healthz", {{"Host", "evil.example"}}).body, "ok");
  EXPECT_EQ(http_request(port, "GET", "/readyz", {{"Host", "x"}}).status, 200);
  // /mcp is matched exactly, so a subpath gets 404 instead of reaching the transport.
  EXPECT_EQ(http_request(port, "GET", "/mcp/sub", {{"Host", "localhost"}}).status, 404);
  EXPECT_EQ(http_request(port, "GET", "/agents", {{"Host", "localhost"}}).status, 401);  // the sync admin layer
  // One byte over kMcpMaxBody is refused with 413 even though every header is acceptable.
  EXPECT_EQ(http_request(port, "POST", "/mcp", {{"Host", "localhost"}, {"Content-Type", "application/json"}},
                         std::string(kMcpMaxBody + 1, ' '))
                .status,
            413);
}

}  // namespace
}  // namespace quorvane::server
