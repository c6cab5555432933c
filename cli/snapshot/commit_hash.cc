/*
 * Computes the commit hash: Sha256 wraps an OpenSSL digest context behind an opaque Ctx, and
 * commit_hash feeds it the payload lines with "\n" between them. For lines {"a","b"} the bytes
 * hashed are "a\nb"; an empty span hashes nothing and gives the digest of the empty text.
 */
#include "cli/snapshot/commit_hash.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace quorvane::snapshot {

// Keeps the OpenSSL type out of the header.
struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  // Allocation failure or a missing digest leaves nothing sensible to do.
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_->md); }

void Sha256::update(std::string_view bytes) {
  // An empty piece adds no bytes to the digest, so it is skipped.
  if (!bytes.empty()) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finalises the context, so this object yields one digest only.
  EVP_DigestFinal_ex(ctx_->md, digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first, so each byte becomes two digits; 32 bytes make the 64-digit name.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

std::string commit_hash(std::span<const std::string> lines) {
  Sha256 h;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) h.update("\n");
    h.update(lines[i]);
  }
  return h.hex_digest();
}

}  // namespace quorvane::snapshot
