#include "core/memory/open_memory.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/settings/env.h"
#include "core/util/utf8.h"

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

namespace {

// Where the path of a command's database came from.
std::string db_path_origin(const std::string& path) {
  if (auto db = settings::env_var("QUORVANE_DB"); db && *db == path) return "from QUORVANE_DB";
  if (path == default_db_path()) return "the default path";
  return "from --db";
}

// SQLite's "unable to open database file" with the path and the likely reason.
Error open_failure(const std::string& path, const Error& cause) {
  const std::string head =
      fmt::format("cannot open the database {} ({})", lossy_utf8(path), db_path_origin(path));
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (std::filesystem::is_directory(path, ec)) return Error(head + ": it is a directory", cause.code());
  if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
    return Error(fmt::format("{}: the directory {} does not exist", head, lossy_utf8(parent.string())),
                 cause.code());
  }
  return Error::wrap(head, cause);
}

}  // namespace

Result<store::CausalStore> open_memory_engine(const std::string& path) {
  auto store = store::CausalStore::open(sqlite_file_name(path));
  if (!store.ok() && (store.error().code() & 0xff) == SQLITE_CANTOPEN) return open_failure(path, store.error());
  return store;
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
