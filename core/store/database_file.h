// Whole-file operations of the maintenance commands on a plain connection:
// the schema version stored in the file, and a compacted copy of the file.
// Errors are the database layer's, unchanged. A Connection is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// The file's user_version: the schema version it was last migrated to (0
// for a new file).
Result<std::int64_t> schema_version(Connection& conn);

// Writes a compacted copy of `conn`'s database to the new file `copy_name`
// (a SQLite file name). Sets the connection's busy timeout to 5 s first, so
// busy writers of other processes are waited for as the store does. A partly
// written copy is left in place on failure.
Status vacuum_into(Connection& conn, const std::string& copy_name);

}  // namespace quorvane::store
