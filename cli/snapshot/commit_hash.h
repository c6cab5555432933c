// The commit hash: the lowercase hexadecimal SHA-256 of a commit's payload
// lines joined by "\n" (no line end after the last line). The meta line is
// not covered, so equal payloads give equal names. An empty payload hashes
// the empty string.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::snapshot {

// SHA-256 fed in pieces. Not thread-safe; one object per hash.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The 64 lowercase hexadecimal digits of the digest; ends the hash.
  std::string hex_digest();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// commit_hash of the payload lines (no line ends in them). Thread-safe.
std::string commit_hash(std::span<const std::string> lines);

}  // namespace quorvane::snapshot
