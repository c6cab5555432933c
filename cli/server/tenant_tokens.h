// Tenant tokens: which bearer tokens admit a request to /mcp in tenant mode,
// and which tenant each one names.
//
// The setting QUORVANE_TOKENS_FILE names a tokens file, or a directory whose
// "*.json" files are each a source. A tokens file holds one JSON object whose
// members map a token key to a tenant id (both strings). A key is either the
// token itself (a plain key) or "sha256:" followed by the 64 lowercase
// hexadecimal digits of the token's SHA-256 digest (a digest key).
//
// Sources are re-read when their modification time changes. A source that
// exists but fails to parse keeps its last good map; a source that no
// longer exists contributes no tokens. A token listed for more than one
// tenant (in two sources, or as a plain and a digest key) admits nothing:
// it is reported as a warning whenever the tokens are (re)loaded.
//
// TenantTokens has no lock of its own; its owner (the tenant pool) guards it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/util/error.h"

namespace quorvane::server {

// Token key -> tenant id, as one source lists them.
using TokenMap = std::unordered_map<std::string, std::string>;

// A file's modification time, compared exactly; `known` is false when it
// could not be read (a missing file included).
struct SourceTime {
  bool known = false;
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  bool operator==(const SourceTime&) const = default;
};

// The modification time of `path`, symbolic links followed.
SourceTime source_mtime(const std::string& path);

// The sources of `tokens_path`: the path itself unless it is a directory;
// for a directory, its entries named "<stem>.json" (non-empty stem, exactly
// lowercase "json", not recursive, type not checked), sorted by file name;
// nothing when the directory cannot be listed.
std::vector<std::string> list_token_sources(const std::string& tokens_path);

// Reads one tokens file: the whole file as UTF-8, holding exactly one JSON
// object of string members. A member named twice keeps its later value;
// members whose name or value is empty or only white space are dropped; the
// rest stay as written. Errors: the system's read error, "not UTF-8", or the
// JSON error (a non-object, a non-string member, trailing text).
Result<TokenMap> parse_tokens_file(const std::string& path);

// SHA-256 of `credential` as 64 lowercase hexadecimal digits.
std::string token_digest_hex(std::string_view credential);

struct TenantTokens {
  std::string tokens_path;  // the configured path, trimmed
  std::unordered_map<std::string, SourceTime> mtimes;  // source -> time at the last look
  std::unordered_map<std::string, TokenMap> token_maps;               // source -> last map that parsed
  // Token identities (the SHA-256 hex of the token) listed for more than one tenant.
  std::unordered_set<std::string> ambiguous;

  void insert_source(const std::string& path, TokenMap map) { token_maps[path] = std::move(map); }
  void record_mtime(const std::string& path, SourceTime t) { mtimes[path] = t; }
  // Entries summed over every source's map.
  std::size_t entry_count() const;
  // The same, leaving out the entries of ambiguous tokens.
  std::size_t usable_entry_count() const;
  // Rebuilds `ambiguous` from the maps and warns about each ambiguous token
  // (naming its tenants and sources, never the token).
  void find_ambiguous_tokens();
};

struct LoadedTokens {
  TenantTokens tokens;
  bool any_parsed = false;  // at least one source parsed
  std::size_t entries = 0;  // summed over the parsed sources
  // Why nothing could be read, when no source parsed: each failed source as
  // "{path}: {error}" joined by "; ", or what the path holds instead.
  std::string failure;
};

// The start-up load: every source is timed and parsed in list order; a
// source that fails is skipped without a message (its error goes to
// `failure`).
LoadedTokens load_tenant_tokens(const std::string& tokens_path);

// The per-request change check and reload, given this request's listing.
// Nothing happens unless a source was added, dropped, or changed its time.
// Then sources no longer listed lose their maps, sources whose time changed
// are re-read (failures: WARN, and a source that no longer exists drops its
// map while one that exists keeps its last good map), the times are
// replaced, and INFO "reloaded tenant tokens" reports when anything was
// re-read. Events use the target quorvane_cli::tenant.
void refresh_tenant_tokens(TenantTokens& tokens, const std::vector<std::string>& sources);

// The first entry of `map` matching the credential: a digest key by its
// digits against `digest`, any other key against the credential itself
// (lengths first, then a constant-time comparison). Returns (key, tenant).
std::optional<std::pair<std::string, std::string>> find_token_entry(std::string_view credential,
                                                                   std::string_view digest, const TokenMap& map);

// The tenant of a credential (`digest` = token_digest_hex(credential)), or
// nothing when no source lists it or it is listed for several tenants.
std::optional<std::string> resolve_tenant(const TenantTokens& tokens, std::string_view credential,
                                          std::string_view digest);

}  // namespace quorvane::server
