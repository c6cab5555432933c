/*
 * Table tests of the /mcp transport, with no socket involved. Each case builds a request and runs
 * serve_mcp_request with a counting engine source and a dispatcher that echoes the method. It
 * checks the status, the Allow and Content-Type headers and the echoed id. It also checks that no
 * engine is obtained and nothing is dispatched unless every check passes. A second test builds the
 * Host allow list and matches Host values against it.
 */
#include "cli/server/mcp_http.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvane::server {
namespace {

using nlohmann::json;

struct Transport {
  McpTransportSettings settings{allowed_host_list(std::nullopt)};
  // These counters let each case confirm that the engine source and the dispatcher run only for a
  // request that passes every check.
  int engines_built = 0;
  int dispatched = 0;

  HttpResponse post(std::string body, HeaderList headers, std::string method = "POST") {
    HttpRequest r;
    r.method = std::move(method);
    r.set_target("/mcp");
    r.headers = std::move(headers);
    r.body = std::move(body);
    const EngineSource source = [this] {
      ++engines_built;
      // A null engine is enough because this dispatcher never uses it.
      return std::shared_ptr<memory::MemoryEngine>();
    };
    const McpDispatch dispatch = [this](const mcp::McpMessage& m, const std::shared_ptr<memory::MemoryEngine>&) {
      ++dispatched;
      return std::optional<std::string>(mcp::response_line(m.id_json(), json{{"echo", m.method()}}.dump()));
    };
    return serve_mcp_request(settings, r, source, dispatch);
  }
};

// Passes every check: an allowed host with a port, a JSON content type, and an Accept list that
// includes JSON.
const HeaderList kGood = {{"Host", "127.0.0.1:9938"},
                          {"Content-Type", "application/json"},
                          {"Accept", "application/json, text/event-stream"}};

HeaderList with(HeaderList base, const std::string& name, std::optional<std::string> value) {
  // Removes every header of that name regardless of case, then appends the new value if one is
  // given, so nullopt deletes the header.
  std::erase_if(base, [&](const auto& h) { return iequals_ascii(h.first, name); });
  if (value) base.emplace_back(name, *value);
  return base;
}

TEST(McpHttp, RequestTable) {
  const std::string request = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})";
  struct Case {
    std::string what;
    HeaderList headers;
    std::string method, body;
    int status;
    bool dispatched;
  } cases[] = {
      {"a request", kGood, "POST", request, 200, true},
      {"no Host", with(kGood, "Host", std::nullopt), "POST", request, 400, false},
      {"empty Host", with(kGood, "Host", ""), "POST", request, 400, false},
      {"blank Host", with(kGood, "Host", " \t "), "POST", request, 400, false},
      {"empty Host on GET", with(kGood, "Host", ""), "GET", "", 400, false},
      {"foreign Host", with(kGood, "Host", "evil.example"), "POST", request, 403, false},
      {"foreign Host on GET", with(kGood, "Host", "evil.example"), "GET", "", 403, false},
      {"GET", kGood, "GET", "", 405, false},
      {"DELETE", kGood, "DELETE", "", 405, false},
      {"text body", with(kGood, "Content-Type", "text/plain"), "POST", request, 415, false},
      {"json with charset", with(kGood, "Content-Type", "application/json; charset=utf-8"), "POST", request, 200, true},
      {"no Accept", with(kGood, "Accept", std::nullopt), "POST", request, 200, true},
      {"event stream only", with(kGood, "Accept", "text/event-stream"), "POST", request, 406, false},
      {"unparsable", kGood, "POST", "{nope", 400, false},
      {"empty body", kGood, "POST", "", 400, false},
      {"batch", kGood, "POST", "[" + request + "]", 400, false},
      {"no version", kGood, "POST", R"({"id":1,"method":"ping"})", 400, false},
      {"notification", kGood, "POST", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, false},
      {"client response", kGood, "POST", R"({"jsonrpc":"2.0","id":3,"result":{}})", 202, false},
      {"object id", kGood, "POST", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", 400, false},
  };
  for (const Case& c : cases) {
    // A fresh transport for each case starts both counters at zero.
    Transport t;
    const HttpResponse r = t.post(c.body, c.headers, c.method);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(t.dispatched, c.dispatched ? 1 : 0) << c.what;
    EXPECT_EQ(t.engines_built, c.dispatched ? 1 : 0) << c.what;  // no engine before the checks pass
    if (c.status == 405) {
      EXPECT_EQ(*r.header("allow"), "POST") << c.what;
    }
    if (c.status == 200) {
      EXPECT_EQ(*r.header("content-type"), "application/json");
      EXPECT_EQ(json::parse(r.body)["id"], 7);
    }
  }
  // The 400 bodies are the message layer's answers: -32700 with a null id for unparsable text, and
  // -32600 for a batch.
  Transport t;
  const json parse_error = json::parse(t.post("{nope", kGood).body);
  EXPECT_EQ(parse_error["error"]["code"], -32700);
  EXPECT_TRUE(parse_error["id"].is_null());
  const json batch = json::parse(t.post("[" + request + "]", kGood).body);
  EXPECT_EQ(batch["error"]["code"], -32600);
}

TEST(McpHttp, HostAllowList) {
  // Spaces are trimmed, empty pieces (the trailing one included) are skipped, and a port stays
  // part of its entry.
  const auto allowed = allowed_host_list(" team.example , ,api.example:8443,");
  EXPECT_EQ(allowed, (std::vector<std::string>{"localhost", "127.0.0.1", "::1", std::string(kContainerHostAlias),
                                               "team.example", "api.example:8443"}));
  struct Case {
    std::string host;
    bool ok;
  } cases[] = {
      {"localhost", true},         {"LOCALHOST:9938", true}, {"127.0.0.1:1", true},       {"[::1]:9938", true},
      {"[::1]", true},             {"team.example", true},   {"Team.Example:80", true},   {"api.example:8443", true},
      {"api.example:8444", false}, {"api.example", false},   {"evil.example", false},     {"", false},
      {"localhost.evil", false},   {"127.0.0.2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(host_allowed(c.host, allowed), c.ok) << c.host;
}

}  // namespace
}  // namespace quorvane::server
