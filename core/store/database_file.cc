// Schema version reads and compacted copies of a database file.
#include "core/store/database_file.h"

namespace quorvane::store {

Result<std::int64_t> schema_version(Connection& conn) { return conn.query_int64("PRAGMA user_version"); }

Status vacuum_into(Connection& conn, const std::string& copy_name) {
  QV_TRY(conn.exec("PRAGMA busy_timeout = 5000"));
  QV_ASSIGN(Statement st, conn.prepare("VACUUM INTO ?1"));
  st.bind(1, copy_name);
  return st.run();
}

}  // namespace quorvane::store
