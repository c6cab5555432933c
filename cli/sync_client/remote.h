// Resolved remotes: where another copy of a snapshot history lives, and how
// a command argument (a configured name, a URL or a path) becomes one.
// Pure functions apart from reading the environment, config.json and (in
// is_path_like) whether a file exists; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::sync_client {

// One agent space on a sync server (kind kHttp: `base_url` begins with
// "http://" or "https://" and never ends with "/"), or another snapshot
// directory on this machine (kind kLocal: `path`; a relative path is taken
// relative to the working directory when it is used).
struct Remote {
  enum class Kind { kHttp, kLocal };
  Kind kind = Kind::kLocal;
  std::string base_url;              // kHttp
  std::optional<std::string> token;  // kHttp: the bearer token, if any
  std::string path;                  // kLocal

  bool is_http() const { return kind == Kind::kHttp; }
};

// QUORVANE_HTTP_AUTH_TOKEN from the process environment only, trimmed of
// Unicode white space; none when unset, not UTF-8 or blank.
std::optional<std::string> remote_token();

// "http://..." or "https://..." (lower-case scheme): an http remote with
// every trailing "/" removed, and `token`, else remote_token(). Anything
// else: a local remote; one leading "file://" is removed and a leading "~/"
// becomes $HOME (or "." when HOME is unset or not UTF-8); `token` is dropped.
Remote normalize_remote_url(std::string_view url, const std::optional<std::string>& token);

// Whether an argument names a path: false for http(s) URLs; true for
// "file://" URLs, texts containing "/", ".", "..", texts beginning with "~";
// otherwise true when a file or directory of that name exists here. The
// empty text is false.
bool is_path_like(std::string_view arg);

// The remote push and pull use. With a name: the configured entry of that
// name (its stored token as it is, an empty one included), else the name
// itself when it is a URL or path-like, else the error "'{name}' is neither
// a configured remote ({names}) nor a path/URL — run `cloud register {name}
// <server-url>` first". Without a name: the entry "origin", else "no remote
// named 'origin' configured (remote add origin <path|url> or pass one)".
// Also the errors of load_remote_config(dir).
Result<Remote> resolve_remote(const std::string& dir, const std::optional<std::string>& name);

// How messages name a remote: a local remote's path, an http remote's base
// URL. Never the token.
std::string remote_label(const Remote& remote);

// The path of a local url (normalize_remote_url's rules) made absolute
// against the working directory, so that a stored remote means the same
// directory from anywhere. Error: the OS text when the working directory
// cannot be read.
Result<std::string> absolute_local_path(std::string_view url);

// For a local remote: error "remote directory not found: {path}" unless the
// path is an existing directory. Success for an http remote.
Status require_local_remote_dir(const Remote& remote);

}  // namespace quorvane::sync_client
