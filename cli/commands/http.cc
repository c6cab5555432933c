// `http [--port N] [--host H]`: the memory as a long-running HTTP service
// (MCP over streamable HTTP at /mcp, health, readiness, metrics, recall
// debugging and the sync routes) on the default database. Everything it
// prints goes to stderr.
#include "cli/commands/http.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/commands/commands.h"
#include "cli/server/http_service.h"
#include "cli/server/tenant_tokens.h"
#include "core/memory/open_memory.h"
#include "core/settings/settings.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace quorvane::cli {
namespace {

void print_err(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// "+"? digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The tenant tokens named by QUORVANE_TOKENS_FILE. A setting that loads no
// usable token refuses the start: serving /mcp open in its place would
// expose every memory to whoever reaches the port.
Result<server::TenantTokens> load_configured_tokens(const std::string& tokens_path) {
  server::LoadedTokens loaded = server::load_tenant_tokens(tokens_path);
  if (!loaded.any_parsed) {
    return Error(fmt::format("QUORVANE_TOKENS_FILE={} could not be loaded ({}); refusing to serve /mcp without "
                             "authentication",
                             tokens_path, loaded.failure));
  }
  if (loaded.tokens.usable_entry_count() == 0) {
    return Error(fmt::format("QUORVANE_TOKENS_FILE={} has no usable token entries; refusing to serve /mcp without "
                             "authentication",
                             tokens_path));
  }
  return std::move(loaded.tokens);
}

}  // namespace

Result<HttpOptions> parse_http_options(const CommandArgs& args) {
  HttpOptions opts;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--port" && args[i] != "--host") {
      opts.ignored.push_back(args[i]);
      continue;
    }
    if (i + 1 >= args.size()) break;  // a flag without a value changes nothing
    if (args[i] == "--port") {
      const auto port = parse_port(args[i + 1]);
      if (!port) {
        return Error(fmt::format("invalid --port value '{}': expected a number from 0 to 65535\n{}",
                                 lossy_utf8(args[i + 1]), kHttpUsage));
      }
      opts.port = *port;
    } else {
      opts.host = args[i + 1];
    }
    ++i;
  }
  return opts;
}

Status cmd_http(const CommandArgs& args) {
  QV_ASSIGN(const HttpOptions opts, parse_http_options(args));
  for (const std::string& arg : opts.ignored) {
    print_err(fmt::format("ignoring '{}': http takes --port N and --host H\n", lossy_utf8(arg)));
  }

  // Tokens first: a start they refuse leaves nothing behind.
  std::optional<server::TenantTokens> tenant_tokens;
  if (auto setting = settings::config_get("QUORVANE_TOKENS_FILE")) {
    auto tokens = load_configured_tokens(std::string(trim(*setting)));
    if (!tokens.ok()) return std::move(tokens).error();
    tenant_tokens = std::move(*tokens);
  }

  const std::string db_path = memory::default_db_path();
  if (const std::filesystem::path parent = std::filesystem::path(db_path).parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return Error(ec.message());
  }

  std::optional<std::string> auth_token;
  if (auto token = settings::config_get("QUORVANE_HTTP_AUTH_TOKEN")) {
    if (const std::string_view t = trim(*token); !t.empty()) auth_token = std::string(t);
  }

  print_err(fmt::format("Opening quorvane DB at {}\n", db_path));
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(db_path));
  const auto edges = store.count_edges();
  print_err(fmt::format("Quorvane ready: {} existing edges\n", edges.ok() ? *edges : 0));
  print_err(fmt::format("Starting MCP HTTP server on {}:{}/mcp\n", opts.host, opts.port));

  return server::http_serve(server::HttpServeConfig{
      .db_path = db_path,
      .host = opts.host,
      .tenant_tokens = std::move(tenant_tokens),
      .auth_token = std::move(auth_token),
      .store = std::move(store),
      .port = opts.port,
  });
}

}  // namespace quorvane::cli
