// The one way our SQL binds a list of values: as one JSON array in one
// parameter, read back with "IN (SELECT value FROM json_each(?N))".
//
// Why this and not one "?" per value: a list of any length is one
// parameter, so no list runs into SQLite's host-parameter limit (which a
// connection may set far below its default) and no caller has to split a
// long list into batches and merge the batches' rows; and the statement
// text is the same for every length, so it is prepared once and kept in the
// connection's statement cache. The values are still bound, never spliced
// into the SQL text.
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
