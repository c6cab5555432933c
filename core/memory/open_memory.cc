#include "core/memory/open_memory.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/settings/env.h"

namespace quorvane::memory {

std::string sqlite_file_name(const std::string& path) {
  if (path.starts_with("file:")) return "./" + path;
  return path;
}

std::string default_db_path() {
  // An empty value counts as unset: SQLite would open an empty name as a
  // temporary database that is gone when the program ends.
  if (auto db = settings::env_var("QUORVANE_DB"); db && !db->empty()) return *db;
  const std::filesystem::path home = settings::env_var("HOME").value_or(".");
  return (home / ".local/share/quorvane" / "quorvane.db").string();
}

Result<store::CausalStore> open_memory_engine(const std::string& path) {
  return store::CausalStore::open(sqlite_file_name(path));
}

Result<store::CausalStore> open_store_for_report(std::string path) { return open_memory_engine(path); }

Status create_db_parent(const std::string& db_path) {
  const std::filesystem::path parent = std::filesystem::path(db_path).parent_path();
  if (parent.empty()) return ok_status();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return Error(ec.message(), ec.value());
  return ok_status();
}

Result<store::CausalStore> open_db_creating_parent(const std::string& db_path) {
  QV_TRY(create_db_parent(db_path));
  return open_memory_engine(db_path);
}

void drop_memory_engine(std::shared_ptr<memory::MemoryEngine>&& engine) {
  // The engine's last release flushes the co-occurrence buffer before its
  // store handle goes.
  std::shared_ptr<memory::MemoryEngine> released = std::move(engine);
  released.reset();
}

}  // namespace quorvane::memory
