/*
 * Derives chunk ids from text: a 64-bit FNV-1a hash rendered as 16 hex digits behind "imp", so
 * equal texts get equal ids in every database.
 */
#include "cli/snapshot/chunk_id.h"

namespace quorvane::snapshot {

std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string chunk_id_from_hash(std::uint64_t hash) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "imp0000000000000000";
  // Fills positions 18 down to 3 from the lowest nibble upward. For example, hash 0xab gives
  // id[18]='b' and id[17]='a', with every other position left '0'.
  for (int i = 18; i >= 3; --i, hash >>= 4) id[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
  return id;
}

std::string export_chunk_id(std::string_view text) { return chunk_id_from_hash(fnv1a64(text)); }

}  // namespace quorvane::snapshot
