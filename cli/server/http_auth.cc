/*
 * Implements the bearer check. parse_bearer validates the header bytes, splits at the first space
 * and trims the credential, returning a view into the header value that stays valid only while the
 * request does. credentials_equal compares in constant time. The layer combines both, letting a
 * request pass when it returns nullopt and answering the 401 otherwise.
 */
#include "cli/server/http_auth.h"

#include <openssl/crypto.h>

#include <utility>

namespace quorvane::server {

std::optional<std::string_view> parse_bearer(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // A control byte other than tab, DEL, or any non-ASCII byte rejects the whole value.
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  // Only a space separates the scheme, so "Bearer\tabc" is rejected.
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  // The whole part before the space must match, so "Bearerx abc" fails while "BEARER abc" gives
  // "abc".
  if (!iequals_ascii(value.substr(0, space), "bearer")) return std::nullopt;
  std::string_view credential = value.substr(space + 1);
  while (!credential.empty() && (credential.front() == ' ' || credential.front() == '\t')) credential.remove_prefix(1);
  while (!credential.empty() && (credential.back() == ' ' || credential.back() == '\t')) credential.remove_suffix(1);
  // "Bearer   " yields an empty credential, which fails against any non-empty token through the
  // length check.
  return credential;
}

std::optional<std::string_view> request_bearer(const HttpRequest& request) {
  const std::string* value = request.header("authorization");
  if (value == nullptr) return std::nullopt;
  return parse_bearer(*value);
}

bool credentials_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty views are equal without calling CRYPTO_memcmp.
  if (a.empty()) return true;
  // CRYPTO_memcmp's time depends only on the length, not on where the bytes differ.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

HttpResponse bearer_unauthorized() {
  HttpResponse r = HttpResponse::text(401, "unauthorized: missing or invalid bearer token");
  // The challenge header names the Bearer scheme.
  r.set_header("www-authenticate", "Bearer");
  return r;
}

Layer http_auth_layer(std::string token) {
  // The lambda owns its copy of the token, so the caller's string need not outlive the layer.
  return [token = std::move(token)](HttpRequest& request) -> std::optional<HttpResponse> {
    const std::optional<std::string_view> credential = request_bearer(request);
    // A missing header, a non-bearer value and a wrong token all get the same 401.
    if (credential && credentials_equal(*credential, token)) return std::nullopt;
    return bearer_unauthorized();
  };
}

}  // namespace quorvane::server
