// Writing a chunk row under a freshly numbered id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// Inserts a chunks row whose id is `id_prefix` followed by a fresh CHUNK_SEQ
// value in decimal, on the caller's connection, and returns that id. When an
// id is already taken (rows of an earlier run, another process or another
// database in this process), CHUNK_SEQ is raised past the highest number
// stored after `id_prefix` and the insert is tried again, so a write does not
// fail for want of a free id. Errors other than a taken id are returned as
// the database's; a store that keeps handing out taken ids gives
// "chunk id collision after {} retries".
Result<std::string> insert_numbered_chunk(Connection& conn, std::string_view id_prefix, std::string_view text,
                                          std::int64_t created_at, std::optional<std::string_view> sparse_code);

}  // namespace quorvane::store
