// Id and token lists passed to SQL as one bound JSON array, read back with
// "IN (SELECT value FROM json_each(?))": one parameter whatever the length,
// so a long list never runs into SQLite's host-parameter limit, and the
// statement text stays the same (and cacheable) for every length.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quorvane::store {

// "[1,2,3]"; "[]" for no ids.
std::string json_int_array(std::span<const std::int64_t> ids);

// A compact JSON array of the texts. Quotes, backslashes and control
// characters are escaped; every other byte is kept, so json_each gives back
// exactly the bytes of each text.
std::string json_text_array(std::span<const std::string> texts);

}  // namespace quorvane::store
