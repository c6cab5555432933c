// Schema migrations: brings a database of any earlier schema (unversioned
// ones included) to SCHEMA_VERSION in one transaction at open.
#pragma once

#include "core/store/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// Switches foreign keys off, migrates, switches them on again and reports
// foreign-key violations of legacy data on stderr (never an error). Fails
// with "DB schema version {} is newer than supported {}" for a newer file,
// leaving it untouched; any failing step rolls the whole migration back.
Status run_migrations(Connection& conn);

}  // namespace quorvane::store
