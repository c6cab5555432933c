#include "cli/server/tenant_tokens.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "cli/server/http_auth.h"
#include "core/settings/env.h"
#include "core/util/file_read.h"
#include "core/util/utf8.h"
#include "core/util/json_parse.h"
#include "core/util/log.h"
#include "core/util/text.h"

namespace quorvane::server {
namespace {

constexpr std::string_view kTarget = "quorvane_cli::tenant";
constexpr std::string_view kDigestPrefix = "sha256:";

bool is_json_source_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "json";
}

// True when nothing exists at `path` any more (as opposed to a file that
// exists but cannot be read or parsed).
bool source_is_gone(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

// Which token a key stands for: the digits of a digest key, else the digest of the key itself.
std::string token_identity(const std::string& key) {
  if (key.size() >= kDigestPrefix.size() && key.starts_with(kDigestPrefix)) return key.substr(kDigestPrefix.size());
  return token_digest_hex(key);
}

}  // namespace

SourceTime source_mtime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SourceTime{};
  return SourceTime{true, static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

std::vector<std::string> list_token_sources(const std::string& tokens_path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(tokens_path, ec) || ec) return {tokens_path};
  std::vector<std::string> sources;
  std::filesystem::directory_iterator it(tokens_path, ec);
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (is_json_source_name(name)) sources.push_back((std::filesystem::path(tokens_path) / name).string());
  }
  std::sort(sources.begin(), sources.end());
  return sources;
}

Result<TokenMap> parse_tokens_file(const std::string& path) {
  QV_ASSIGN(std::string text, read_whole_file(path));
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  QV_ASSIGN(nlohmann::json doc, parse_json_exact(text, kLenientJson));
  if (!doc.is_object()) return Error(fmt::format("invalid type: {}, expected a map of token to tenant", json_kind_name(doc)));
  TokenMap map;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) {
      return Error(fmt::format("invalid type: {}, expected a string (member `{}`)", json_kind_name(value), key));
    }
    const std::string& tenant = value.get_ref<const std::string&>();
    if (is_blank(key) || is_blank(tenant)) continue;
    map[key] = tenant;
  }
  return map;
}

std::string token_digest_hex(std::string_view credential) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(credential.data(), credential.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

std::size_t TenantTokens::entry_count() const {
  std::size_t n = 0;
  for (const auto& [path, map] : token_maps) n += map.size();
  return n;
}

std::size_t TenantTokens::usable_entry_count() const {
  std::size_t n = 0;
  for (const auto& [path, map] : token_maps) {
    for (const auto& [key, tenant] : map) n += ambiguous.contains(token_identity(key)) ? 0 : 1;
  }
  return n;
}

void TenantTokens::find_ambiguous_tokens() {
  // Token identity -> tenant -> sources that list it for that tenant.
  std::map<std::string, std::map<std::string, std::set<std::string>>> seen;
  for (const auto& [source, map] : token_maps) {
    for (const auto& [key, tenant] : map) seen[token_identity(key)][tenant].insert(source);
  }
  ambiguous.clear();
  for (const auto& [identity, tenants] : seen) {
    if (tenants.size() < 2) continue;
    ambiguous.insert(identity);
    std::string names, sources;
    std::set<std::string> all_sources;
    for (const auto& [tenant, srcs] : tenants) {
      names += names.empty() ? tenant : ", " + tenant;
      all_sources.insert(srcs.begin(), srcs.end());
    }
    for (const auto& s : all_sources) sources += sources.empty() ? s : ", " + s;
    log::warn(kTarget, "tenant token listed for more than one tenant — refused until only one lists it",
              {{"tenants", names}, {"sources", sources}});
  }
}

LoadedTokens load_tenant_tokens(const std::string& tokens_path) {
  LoadedTokens out;
  out.tokens.tokens_path = tokens_path;
  const std::vector<std::string> sources = list_token_sources(tokens_path);
  for (const std::string& source : sources) {
    const SourceTime t = source_mtime(source);
    if (auto map = parse_tokens_file(source); map.ok()) {
      out.tokens.insert_source(source, std::move(*map));
      out.any_parsed = true;
    } else {
      if (!out.failure.empty()) out.failure += "; ";
      out.failure += fmt::format("{}: {}", source, map.error().chain());
    }
    out.tokens.record_mtime(source, t);
  }
  if (sources.empty()) out.failure = fmt::format("{}: no *.json file in this directory", tokens_path);
  if (out.any_parsed) out.failure.clear();
  out.entries = out.tokens.entry_count();
  out.tokens.find_ambiguous_tokens();
  return out;
}

void refresh_tenant_tokens(TenantTokens& tokens, const std::vector<std::string>& sources) {
  const std::unordered_set<std::string> listed(sources.begin(), sources.end());
  bool changed = false;
  for (const auto& [path, t] : tokens.mtimes) changed = changed || !listed.contains(path);
  std::vector<SourceTime> now;
  now.reserve(sources.size());
  for (const std::string& source : sources) {
    now.push_back(source_mtime(source));
    const auto stored = tokens.mtimes.find(source);
    const SourceTime before = stored == tokens.mtimes.end() ? SourceTime{} : stored->second;
    changed = changed || before != now.back();
  }
  if (!changed) return;

  std::erase_if(tokens.token_maps, [&](const auto& entry) { return !listed.contains(entry.first); });
  std::unordered_map<std::string, SourceTime> new_times;
  std::size_t reread = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& source = sources[i];
    const SourceTime& t = now[i];
    const auto stored = tokens.mtimes.find(source);
    const SourceTime before = stored == tokens.mtimes.end() ? SourceTime{} : stored->second;
    if (t != before) {
      ++reread;
      auto map = parse_tokens_file(source);
      if (map.ok()) {
        tokens.insert_source(source, std::move(*map));
      } else if (source_is_gone(source)) {
        // A deleted source revokes its tokens.
        tokens.token_maps.erase(source);
        log::warn(kTarget, "tenant tokens source is gone — its tokens are dropped", {{"path", source}});
      } else {
        log::warn(kTarget,
                  fmt::format("tenant tokens source unreadable ({}) — keeping last-good map (fail closed)",
                              map.error().chain()),
                  {{"path", source}});
      }
    }
    new_times[source] = t;
  }
  tokens.mtimes = std::move(new_times);
  tokens.find_ambiguous_tokens();
  if (reread > 0) {
    log::info(kTarget, "reloaded tenant tokens",
              {{"sources", tokens.mtimes.size()}, {"tokens", tokens.entry_count()}});
  }
}

std::optional<std::pair<std::string, std::string>> find_token_entry(std::string_view credential,
                                                                   std::string_view digest, const TokenMap& map) {
  for (const auto& [key, tenant] : map) {
    const bool digest_key = key.size() >= kDigestPrefix.size() && key.starts_with(kDigestPrefix);
    const bool match = digest_key ? credentials_equal(std::string_view(key).substr(kDigestPrefix.size()), digest)
                                  : credentials_equal(key, credential);
    if (match) return std::make_pair(key, tenant);
  }
  return std::nullopt;
}

std::optional<std::string> resolve_tenant(const TenantTokens& tokens, std::string_view credential,
                                          std::string_view digest) {
  if (tokens.ambiguous.contains(std::string(digest))) return std::nullopt;
  for (const auto& [source, map] : tokens.token_maps) {
    if (auto entry = find_token_entry(credential, digest, map)) return std::move(entry->second);
  }
  return std::nullopt;
}

}  // namespace quorvane::server
