// Schema migrations: brings a database of any earlier schema (unversioned
// ones included) to SCHEMA_VERSION in one transaction at open.
#pragma once

#include <string_view>

#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// Reads, writing nothing, whether `conn`'s database needs the migration:
// false for a current file (its version is SCHEMA_VERSION and every table and
// index is present), true for a new empty file or an earlier one of ours.
// Fails with "DB schema version {} is newer than supported {}" for a newer
// file, and with an error naming `label` for a non-empty database that is
// not ours (no causal_edges of our shape).
Result<bool> schema_needs_migration(Connection& conn, std::string_view label);

// Migrates under BEGIN IMMEDIATE, so a busy file is waited for (busy
// timeout) rather than refused; re-reads the version once the write lock is
// held and writes nothing when another process migrated meanwhile.
// Switches foreign keys off, migrates, switches them on again and, when a
// migration rung ran, reports foreign-key violations of legacy data on stderr (never an error). Fails
// with "DB schema version {} is newer than supported {}" for a newer file,
// leaving it untouched; any failing step rolls the whole migration back.
Status run_migrations(Connection& conn);

}  // namespace quorvane::store
