/*
 * Turns command arguments and config entries into Remote values. normalize_remote_url is the one
 * place where a text becomes an http or a local remote. resolve_remote consults config.json first
 * and falls back to treating the argument as a URL or path. An explicit token, even an empty one,
 * wins over the environment's.
 */
#include "cli/sync_client/remote.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli/sync_client/remote_config.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace quorvane::sync_client {
namespace {

namespace fs = std::filesystem;

bool is_http_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

std::string home_or_dot() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return ".";
  return home;
}

std::string local_path_of(std::string_view url) {
  if (url.starts_with("file://")) url.remove_prefix(7);
  if (url.starts_with("~/")) return (fs::path(home_or_dot()) / fs::path(std::string(url.substr(2)))).string();
  return std::string(url);
}

// The stored token is passed as it is, so an empty stored token stays empty and remote_token()
// does not apply.
Remote from_entry(const RemoteEntry& entry) { return normalize_remote_url(entry.url, entry.token); }

}  // namespace

std::optional<std::string> remote_token() {
  const char* value = std::getenv("QUORVANE_HTTP_AUTH_TOKEN");
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Remote normalize_remote_url(std::string_view url, const std::optional<std::string>& token) {
  Remote out;
  if (is_http_url(url)) {
    while (url.ends_with('/')) url.remove_suffix(1);
    out.kind = Remote::Kind::kHttp;
    out.base_url = std::string(url);
    out.token = token ? token : remote_token();
    return out;
  }
  out.kind = Remote::Kind::kLocal;
  out.path = local_path_of(url);
  return out;
}

bool is_path_like(std::string_view arg) {
  // Checked first because an http URL contains "/" and would otherwise count as a path.
  if (is_http_url(arg)) return false;
  if (arg.starts_with("file://")) return true;
  if (arg.find('/') != std::string_view::npos) return true;
  if (arg == "." || arg == ".." || arg.starts_with("~")) return true;
  if (arg.empty()) return false;
  std::error_code ec;
  // A bare word is path-like only when something of that name exists in the working directory. The
  // first check also counts a dangling symlink.
  return fs::exists(fs::symlink_status(std::string(arg), ec)) || fs::exists(std::string(arg), ec);
}

Result<Remote> resolve_remote(const std::string& dir, const std::optional<std::string>& name) {
  QV_ASSIGN(const RemoteConfig config, load_remote_config(dir));
  if (!name) {
    if (auto entry = find_remote(config, "origin")) return from_entry(*entry);
    return Error("no remote named 'origin' configured (remote add origin <path|url> or pass one)");
  }
  // A configured name is looked up before the argument is tried as a path.
  if (auto entry = find_remote(config, *name)) return from_entry(*entry);
  if (is_http_url(*name) || is_path_like(*name)) return normalize_remote_url(*name, std::nullopt);
  std::string names;
  // list_remotes returns a std::map, so the names appear in byte order.
  for (const auto& [n, url] : list_remotes(config)) {
    if (!names.empty()) names += ", ";
    names += n;
  }
  return Error(fmt::format(
      "'{}' is neither a configured remote ({}) nor a path/URL — run `cloud register {} <server-url>` first", *name,
      names, *name));
}

std::string remote_label(const Remote& remote) { return remote.is_http() ? remote.base_url : remote.path; }

Result<std::string> absolute_local_path(std::string_view url) {
  std::error_code ec;
  const fs::path abs = fs::absolute(fs::path(local_path_of(url)), ec);
  if (ec) return Error(ec.message(), ec.value());
  // lexically_normal collapses dot segments. Example: "/w/a/./b/../c" becomes "/w/a/c".
  return abs.lexically_normal().string();
}

Status require_local_remote_dir(const Remote& remote) {
  if (remote.is_http()) return {};
  std::error_code ec;
  // is_directory follows symlinks; any error reading the path also yields "not found".
  if (!fs::is_directory(remote.path, ec)) {
    return Error(fmt::format("remote directory not found: {}", lossy_utf8(remote.path)));
  }
  return {};
}

}  // namespace quorvane::sync_client
