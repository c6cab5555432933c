/*
 * Implements both bearer-token layers: each reads the Authorization value with extract_bearer and
 * compares with token_matches, differing only in the expected credential. The agent layer prefers
 * the agent's token file, comparing a hashed file against the SHA-256 hex of the presented token,
 * and falls back to the server token only when no usable file exists. Every refusal comes from
 * unauthorized.
 */
#include "cli/sync_server/sync_auth.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "cli/snapshot/commit_hash.h"
#include "cli/sync_server/sync_storage.h"

namespace quorvane::sync {

namespace {

constexpr std::string_view kHashedPrefix = "sha256:";

// Adds the Bearer challenge to a 401 text answer.
SyncAnswer unauthorized(std::string_view message) {
  SyncAnswer a = SyncAnswer::text(401, std::string(message));
  a.headers.emplace_back("WWW-Authenticate", "Bearer");
  return a;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Folds only ASCII A to Z, so "BEARER" matches "Bearer" and every other byte must be equal.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Lower-case hex as hex_digest gives it, the form handle_sync_register stores after "sha256:".
std::string hex_sha256(std::string_view text) {
  snapshot::Sha256 h;
  h.update(text);
  return h.hex_digest();
}

}  // namespace

std::optional<std::string> extract_bearer(const std::string* authorization) {
  if (authorization == nullptr) return std::nullopt;
  const std::string_view value = *authorization;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // Any control byte but tab, or any byte above 126, refuses the whole header before the scheme
    // is looked at.
    if (!(c == '\t' || (u >= 32 && u <= 126))) return std::nullopt;
  }
  // Only a space ends the scheme; "Bearer\tabc" has none and fails.
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  if (!iequals(value.substr(0, space), "Bearer")) return std::nullopt;
  // "Bearer   abc \t " leaves "  abc \t " here, trimmed below to "abc".
  std::string_view token = value.substr(space + 1);
  while (!token.empty() && is_blank(token.front())) token.remove_prefix(1);
  while (!token.empty() && is_blank(token.back())) token.remove_suffix(1);
  return std::string(token);
}

bool token_matches(std::string_view presented, std::string_view expected) {
  unsigned char a[SHA256_DIGEST_LENGTH];
  unsigned char b[SHA256_DIGEST_LENGTH];
  // Both digests are 32 bytes, so the fixed-size compare needs no length check.
  SHA256(reinterpret_cast<const unsigned char*>(presented.data()), presented.size(), a);
  SHA256(reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), b);
  return CRYPTO_memcmp(a, b, SHA256_DIGEST_LENGTH) == 0;
}

std::optional<SyncAnswer> agent_auth(const std::string& root, const std::optional<std::string>& server_token,
                                     const std::optional<std::string>& agent, const std::string* authorization) {
  std::optional<std::string> file_token;
  // An invalid or undecodable id never builds a token path, so such requests can pass only with
  // the server token.
  if (agent && is_valid_agent_id(*agent)) file_token = read_token_file(root, *agent);
  // With no credential configured the request is refused before the header is read.
  if (!file_token && !server_token) return unauthorized(kAgentUnauthorized);
  const std::optional<std::string> presented = extract_bearer(authorization);
  if (!presented) return unauthorized(kAgentUnauthorized);
  bool ok = false;
  if (file_token) {
    const std::string_view expected = *file_token;
    // The presented token is hashed first, so sending the file's own "sha256:" text fails.
    if (expected.starts_with(kHashedPrefix)) {
      ok = token_matches(hex_sha256(*presented), expected.substr(kHashedPrefix.size()));
    } else {
      ok = token_matches(*presented, expected);
    }
  } else {
    // Reached only when the id was invalid or the file absent or unusable.
    ok = token_matches(*presented, *server_token);
  }
  if (!ok) return unauthorized(kAgentUnauthorized);
  return std::nullopt;
}

std::optional<SyncAnswer> admin_auth(const std::optional<std::string>& admin_token,
                                     const std::string* authorization) {
  if (!admin_token) return unauthorized(kAdminUnauthorized);
  const std::optional<std::string> presented = extract_bearer(authorization);
  if (!presented || !token_matches(*presented, *admin_token)) return unauthorized(kAdminUnauthorized);
  return std::nullopt;
}

}  // namespace quorvane::sync
