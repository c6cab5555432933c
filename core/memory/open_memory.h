// How every command, the HTTP service, the tenant pool and the Python module
// find and open a memory database, and release an engine.
#pragma once

#include <memory>
#include <string>

#include "core/memory/engine.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::memory {

// The database of a command given no path: $QUORVANE_DB when it is set and
// valid UTF-8 (used as it stands: no trimming, no "~" expansion), else
// $HOME/.local/share/quorvane/quorvane.db, with "." for an unset HOME.
// Creates nothing; never fails.
std::string default_db_path();

// The name to give SQLite for the database file at `path`. SQLite reads a
// name beginning with "file:" as a URI, whose query part can change how the
// database is opened ("?mode=memory" keeps nothing on disk); such a path is
// given as "./" + path, the relative file it names. Other paths are unchanged.
std::string sqlite_file_name(const std::string& path);

// Opens the database at `path` (created when missing), brings its schema to
// the current version and seeds the chunk sequence. Creates no directory. A
// file SQLite cannot open fails with "cannot open the database {path}
// ({origin})" (origin: "from QUORVANE_DB", "the default path" or "from
// --db") followed by the reason: "the directory {} does not exist", "it is a
// directory", or SQLite's own message. On error nothing stays open.
Result<store::CausalStore> open_memory_engine(const std::string& path);

// The same open sequence for the report commands (drift, resolve-updates).
Result<store::CausalStore> open_store_for_report(std::string path);

// Creates the parent directory of `db_path` and its missing ancestors
// (an existing directory is fine); the operating system's error otherwise.
Status create_db_parent(const std::string& db_path);

// Creates the parent directory of `db_path`, then opens the store there.
Result<store::CausalStore> open_db_creating_parent(const std::string& db_path);

// Releases an engine a command holds: its pending co-occurrence pairs are
// written, then its parts are released (the store last of all when this was
// the last handle).
void drop_memory_engine(std::shared_ptr<memory::MemoryEngine>&& engine);

}  // namespace quorvane::memory
