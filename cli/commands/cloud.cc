/*
 * Runs the cloud command. cmd_cloud parses the arguments, derives the snapshot directory from the
 * database path, builds one sync client and picks the admin token once, then dispatches on the
 * first positional word to register, list or revoke. Each subcommand sends one HTTP request with
 * that token and treats only a 2xx status as success; any other status becomes a refused() error
 * carrying the status and a snippet of the body. register checks that the local config can be
 * written before the server mints a token, and revoke drops the local remote only after the server
 * accepts.
 */
#include "cli/commands/cloud.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "cli/lib/options.h"
#include "cli/lib/print.h"
#include "cli/snapshot/snapshot_dir.h"
#include "cli/sync_client/remote.h"
#include "cli/sync_client/remote_config.h"
#include "cli/sync_client/transport.h"
#include "core/memory/open_memory.h"
#include "core/util/file_write.h"
#include "core/util/json_parse.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace quorvane::cli {
namespace {

using nlohmann::json;
using sync_client::RemoteConfig;
using sync_client::SyncClient;
using Answer = SyncClient::Answer;

// Every usage error carries the full usage text after its specific line, so a wrongly formed
// subcommand still shows all three forms.
Error usage_line(std::string_view line) { return Error(fmt::format("{}\n{}", line, kCloudUsage)); }

Result<json> decode_body(std::string_view body) {
  // The whole body must be one JSON value under the lenient settings; a failure is wrapped so the
  // message stays fixed and the parser's text becomes the cause.
  auto parsed = parse_json_exact(body, kLenientJson);
  if (!parsed.ok()) return Error::wrap("error decoding response body", parsed.error());
  return std::move(parsed).value();
}

// The refusal of a subcommand: "{what} → HTTP {status}: {snippet}{tail}".
Error refused(std::string_view what, const Answer& answer, std::string_view tail = "") {
  return Error(fmt::format("{} \xE2\x86\x92 HTTP {}: {}{}", what, answer.status,
                           sync_client::error_body_snippet(sync_client::answer_text(answer)), tail));
}

// Statuses 200 to 299 inclusive count as success; every other status goes to refused().
bool is_success(const Answer& answer) { return answer.status >= 200 && answer.status <= 299; }

// Before a register asks the server for a new token (which makes the old
// one stop working), make sure the token can be kept: the snapshot
// directory exists, config.json parses, and a file can be written beside
// it. Returns the document to add the remote to.
Result<RemoteConfig> prepare_local_config(const std::string& dir) {
  QV_TRY(snapshot::snapshot_state_init(dir));
  QV_ASSIGN(RemoteConfig document, sync_client::load_remote_config(dir));
  // Where the entry will go must be a JSON object (or absent): checked on a copy.
  RemoteConfig trial = document;
  // Tried on a copy so that a config.json where the entry cannot go fails here, before any token
  // is minted, and the real document stays unchanged.
  QV_TRY(sync_client::set_remote(trial, "probe", "probe", true));
  const std::string config_path = sync_client::remote_config_path(dir);
  // Creating a temporary file beside config.json shows that the later save can write there; the
  // probe file is deleted straight away and not kept.
  auto probe = create_temp_beside(config_path);
  if (!probe.ok()) return Error::wrap("cannot write " + lossy_utf8(config_path), probe.error());
  ::unlink(probe->c_str());
  return document;
}

Status run_register(SyncClient& client, const CloudArgs& args, const std::string& dir,
                    const std::optional<std::string>& token) {
  // positional[0] is "register", the agent and server are positional[1] and [2], and any extra
  // words are ignored.
  if (args.positional.size() < 3) {
    return usage_line("Usage: quorvane cloud register <agent_id> <server-url>");
  }
  const std::string& agent = args.positional[1];
  const std::string server = cloud_server_url(args.positional[2]);
  // Runs before the request, so a local failure leaves the server's existing token untouched.
  QV_ASSIGN(RemoteConfig document, prepare_local_config(dir));

  QV_ASSIGN(const Answer answer, client.send("POST", server + "/agents/" + agent + "/register", token));
  if (!is_success(answer)) {
    return refused("register failed", answer, " (server needs QUORVANE_ADMIN_TOKEN to mint tokens)");
  }
  QV_ASSIGN(const json reply, decode_body(sync_client::answer_text(answer)));
  // contains() is checked first because a const lookup of a missing key is not allowed.
  const json* minted = reply.is_object() && reply.contains("token") ? &reply["token"] : nullptr;
  if (minted == nullptr || !minted->is_string()) return Error("register response missing token");

  QV_TRY(sync_client::set_remote(document, agent, server + "/agents/" + agent, true, minted->get<std::string>()));
  QV_TRY(sync_client::save_remote_config(dir, document));
  // rotated prints false when the reply lacks the field or it is not a boolean.
  const bool rotated = reply.contains("rotated") && reply["rotated"].is_boolean() && reply["rotated"].get<bool>();
  print_stdout(fmt::format("registered agent '{}' \xE2\x86\x92 {}/agents/{} (token saved; rotated: {})\n", agent, server,
                    agent, rotated));
  print_stdout(fmt::format("  now: commit -m \xE2\x80\xA6 && push {}\n", agent));
  return {};
}

Status run_list(SyncClient& client, const CloudArgs& args, const std::optional<std::string>& token) {
  if (args.positional.size() < 2) return usage_line("Usage: quorvane cloud list <server-url>");
  const std::string server = cloud_server_url(args.positional[1]);
  // Listing needs no local state, so no directory is passed to this subcommand.
  QV_ASSIGN(const Answer answer, client.send("GET", server + "/agents", token));
  if (!is_success(answer)) return refused("list failed", answer);
  QV_ASSIGN(const std::string report, format_agent_list(server, sync_client::answer_text(answer)));
  print_stdout(report);
  return {};
}

Status run_revoke(SyncClient& client, const CloudArgs& args, const std::string& dir,
                  const std::optional<std::string>& token) {
  if (args.positional.size() < 3) return usage_line("Usage: quorvane cloud revoke <agent_id> <server-url>");
  const std::string& agent = args.positional[1];
  const std::string server = cloud_server_url(args.positional[2]);
  // The server call comes first; on a refusal the local remote stays in config.json.
  QV_ASSIGN(const Answer answer, client.send("DELETE", server + "/agents/" + agent + "/token", token));
  if (!is_success(answer)) return refused("revoke failed", answer);
  QV_ASSIGN(RemoteConfig document, sync_client::load_remote_config(dir));
  // Removing an agent that is not a configured remote is not an error.
  sync_client::remove_remote(document, agent);
  // Written also when nothing was removed.
  QV_TRY(sync_client::save_remote_config(dir, document));
  print_stdout(fmt::format("revoked token for agent '{}' and dropped the local remote\n", agent));
  return {};
}

}  // namespace

Result<CloudArgs> parse_cloud_args(const CommandArgs& args) {
  CloudArgs out;
  // The leading newline puts the usage text on its own line after an unknown-flag message.
  QV_TRY(OptionReader(fmt::format("\n{}", kCloudUsage))
             .db(out.db, OptionReader::Suffix::kPlain)
             .positionals(out.positional)
             .read(args));
  return out;
}

std::string cloud_server_url(std::string_view arg) {
  while (arg.ends_with('/')) arg.remove_suffix(1);
  return std::string(arg);
}

std::optional<std::string> cloud_admin_token() {
  // An admin token that is not valid UTF-8, or is only whitespace, is passed over in favour of the
  // sync client's token rather than reported.
  if (const char* value = std::getenv("QUORVANE_ADMIN_TOKEN"); value != nullptr && is_valid_utf8(value)) {
    const std::string_view trimmed = trim(value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return sync_client::remote_token();
}

Result<std::string> format_agent_list(std::string_view server, std::string_view body) {
  QV_ASSIGN(const json reply, decode_body(body));
  const json* agents = reply.is_object() && reply.contains("agents") ? &reply["agents"] : nullptr;
  // A body that is JSON but has no non-empty "agents" array gives the empty report, not an error.
  if (agents == nullptr || !agents->is_array() || agents->empty()) {
    return fmt::format("(no agents registered on {})\n", server);
  }
  std::string out = fmt::format("agents on {}:\n", server);
  for (const json& agent : *agents) {
    // An element that is not an object, or lacks a string agent_id or a boolean has_token, still
    // gets a line, with "?" and "none" as the defaults.
    std::string name = "?";
    bool has_token = false;
    if (agent.is_object()) {
      if (auto it = agent.find("agent_id"); it != agent.end() && it->is_string()) name = it->get<std::string>();
      if (auto it = agent.find("has_token"); it != agent.end() && it->is_boolean()) has_token = it->get<bool>();
    }
    out += fmt::format("  {} (token: {})\n", name, has_token ? "provisioned" : "none");
  }
  return out;
}

Status cmd_cloud(const CommandArgs& raw) {
  QV_ASSIGN(const CloudArgs args, parse_cloud_args(raw));
  const std::string dir = snapshot::snapshot_state_dir(args.db.value_or(memory::default_db_path()));
  // The client is built and the token read before the subcommand is checked, so a build failure is
  // reported even for a missing or unknown subcommand.
  QV_ASSIGN(SyncClient client, sync_client::build_sync_client());
  const std::optional<std::string> token = cloud_admin_token();
  // A call with no arguments returns the usage text alone.
  if (args.positional.empty()) return Error(std::string(kCloudUsage));
  const std::string& sub = args.positional[0];
  if (sub == "register") return run_register(client, args, dir, token);
  if (sub == "list") return run_list(client, args, token);
  if (sub == "revoke") return run_revoke(client, args, dir, token);
  return Error(fmt::format("unknown cloud subcommand: {} (register|list|revoke)\n{}", sub, kCloudUsage));
}

}  // namespace quorvane::cli
