// Content-derived chunk ids: the name a chunk carries in snapshot records,
// the same in every database for the same text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::snapshot {

// 64-bit FNV-1a of the bytes of `text` (offset basis 0xcbf29ce484222325,
// prime 0x100000001b3).
std::uint64_t fnv1a64(std::string_view text);

// "imp" followed by the 16 lowercase hexadecimal digits of `hash`.
std::string chunk_id_from_hash(std::uint64_t hash);

// The content-derived id of a chunk text: chunk_id_from_hash(fnv1a64(text)).
// "abc" gives impe71fa2190541574b, the empty text impcbf29ce484222325.
// Byte order of these ids is the numeric order of their hashes.
std::string export_chunk_id(std::string_view text);

}  // namespace quorvane::snapshot
