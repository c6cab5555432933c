/*
 * Implements the stateless /mcp transport. It parses the Host header and matches it against an
 * allow list, then checks Content-Type and Accept by media type with parameters dropped. The
 * message is then parsed as one JSON-RPC message. A request goes to the dispatcher over an engine
 * obtained only after every check has passed.
 */
#include "cli/server/mcp_http.h"

#include <utility>

#include "cli/mcp/tool_server.h"
#include "core/util/text.h"

namespace quorvane::server {
namespace {

struct HostPort {
  std::string_view host;
  std::optional<std::string_view> port;
};

// "name", "name:port", "[v6]", "[v6]:port"; a bare IPv6 literal (more than
// one colon) has no port.
HostPort split_host_port(std::string_view text) {
  // Bracketed form: "[::1]:9938" gives host "::1" and port "9938". Without a closing bracket the
  // whole text is the host. Anything other than ':' after ']' leaves no port.
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return {text, std::nullopt};
    HostPort hp{text.substr(1, close - 1), std::nullopt};
    if (close + 1 < text.size() && text[close + 1] == ':') hp.port = text.substr(close + 2);
    return hp;
  }
  const std::size_t colon = text.find(':');
  // A second colon marks a bare IPv6 literal such as "::1", which is kept whole with no port.
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return {text, std::nullopt};
  }
  // "name:" yields a port that is present but empty.
  return {text.substr(0, colon), text.substr(colon + 1)};
}

std::string media_type(std::string_view value) {
  const std::size_t semi = value.find(';');
  // Drops parameters and case: "Application/JSON; charset=utf-8" gives "application/json".
  std::string_view type = trim(value.substr(0, semi));
  std::string out(type);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

bool accepts_json(std::string_view accept) {
  std::size_t start = 0;
  // Using `<=` lets the piece after the last comma be examined; start passes the size only after
  // that piece.
  while (start <= accept.size()) {
    std::size_t end = accept.find(',', start);
    if (end == std::string_view::npos) end = accept.size();
    const std::string type = media_type(accept.substr(start, end - start));
    if (type == "application/json" || type == "application/*" || type == "*/*") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::vector<std::string> allowed_host_list(std::optional<std::string_view> extra) {
  // The defaults come first, and extra entries are appended in order with duplicates kept.
  std::vector<std::string> hosts = {"localhost", "127.0.0.1", "::1", std::string(kContainerHostAlias)};
  if (!extra) return hosts;
  std::size_t start = 0;
  while (start <= extra->size()) {
    std::size_t end = extra->find(',', start);
    if (end == std::string_view::npos) end = extra->size();
    const std::string_view piece = trim(extra->substr(start, end - start));
    if (!piece.empty()) hosts.emplace_back(piece);
    start = end + 1;
  }
  return hosts;
}

bool host_allowed(std::string_view host_header, const std::vector<std::string>& allowed) {
  const HostPort got = split_host_port(trim(host_header));
  // A value such as "[]" or ":80" names no host and is refused.
  if (got.host.empty()) return false;
  for (const std::string& entry : allowed) {
    const HostPort want = split_host_port(entry);
    if (!iequals_ascii(want.host, got.host)) continue;
    // An entry without a port matches any port. An entry with a port needs the same port text, so
    // a Host of "api.example" fails the entry "api.example:8443".
    if (!want.port || (got.port && *want.port == *got.port)) return true;
  }
  return false;
}

HttpResponse serve_mcp_request(const McpTransportSettings& settings, const HttpRequest& request,
                               const EngineSource& engine_source, const McpDispatch& dispatch) {
  // An empty Host names no host at all: refused as a missing one.
  const std::string* host = request.header("host");
  if (host == nullptr || trim(*host).empty()) return HttpResponse::text(400, "Bad Request: missing Host header");
  // The Host check comes before the method check, so a GET with a foreign Host gets 403, not 405.
  if (!host_allowed(*host, settings.allowed_hosts)) return HttpResponse::text(403, "Forbidden: Host header is not allowed");

  if (request.method != "POST") {
    HttpResponse r = HttpResponse::empty(405);
    r.set_header("allow", "POST");
    return r;
  }
  const std::string* content_type = request.header("content-type");
  if (content_type == nullptr || media_type(*content_type) != "application/json") {
    return HttpResponse::text(415, "Unsupported Media Type: Content-Type must be application/json");
  }
  if (const std::string* accept = request.header("accept"); accept != nullptr && !accepts_json(*accept)) {
    return HttpResponse::text(406, "Not Acceptable: the client must accept application/json");
  }

  auto parsed = mcp::McpMessage::parse(request.body);
  // The refusal is the message layer's JSON error answer, sent as the 400 body.
  if (auto* refusal = std::get_if<std::string>(&parsed)) return HttpResponse::json(400, std::move(*refusal));
  const mcp::McpMessage& message = std::get<mcp::McpMessage>(parsed);
  // Notifications and client responses get 202 without the engine source ever being called.
  if (message.kind() != mcp::McpMessage::Kind::kRequest) return HttpResponse::empty(202);

  std::optional<std::string> answer;
  {
    // The engine serves this one message; the reference goes with it.
    const std::shared_ptr<memory::MemoryEngine> engine = engine_source();
    // The engine reference is released when this block ends, before the response is built.
    answer = dispatch(message, engine);
  }
  // A dispatcher may return nothing even for a request; that also becomes an empty 202.
  if (!answer) return HttpResponse::empty(202);
  return HttpResponse::json(200, std::move(*answer));
}

McpDispatch memory_tools_dispatch() {
  return [](const mcp::McpMessage& message, const std::shared_ptr<memory::MemoryEngine>& engine) {
    // A new tool server is built for each message, so the transport carries no state between
    // requests.
    return mcp::MemoryToolServer(engine, "mcp-http").handle(message);
  };
}

}  // namespace quorvane::server
