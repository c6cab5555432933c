#include "cli/lib/open_db.h"

#include <filesystem>
#include <utility>

#include "core/settings/env.h"

namespace quorvane::cli {
namespace {

// SQLite reads a name beginning with "file:" as a URI, whose query part can
// change how the database is opened ("?mode=memory" keeps nothing on disk).
// A database path is a path: such a name is opened as the relative file it names.
std::string as_file_path(const std::string& path) {
  if (path.starts_with("file:")) return "./" + path;
  return path;
}

}  // namespace

std::string default_db_path() {
  // An empty value counts as unset: SQLite would open an empty name as a
  // temporary database that is gone when the program ends.
  if (auto db = settings::env_var("QUORVANE_DB"); db && !db->empty()) return *db;
  const std::filesystem::path home = settings::env_var("HOME").value_or(".");
  return (home / ".local/share/quorvane" / "quorvane.db").string();
}

Result<store::CausalStore> open_memory_engine(const std::string& path) {
  return store::CausalStore::open(as_file_path(path));
}

Result<store::CausalStore> open_store_for_report(std::string path) { return open_memory_engine(path); }

void drop_memory_engine(std::shared_ptr<memory::MemoryEngine>&& engine) {
  // The engine's last release flushes the co-occurrence buffer before its
  // store handle goes.
  std::shared_ptr<memory::MemoryEngine> released = std::move(engine);
  released.reset();
}

}  // namespace quorvane::cli
