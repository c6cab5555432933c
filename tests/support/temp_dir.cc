/*
 * Creates a uniquely named directory under TMPDIR, or /tmp when that is unset or empty, and
 * removes it with all its contents on destruction. The SQLite helpers open their own connection
 * for each call, apart from any store: one builds a database file from a SQL script, the other
 * reads back a single value read-only. StderrCapture does for descriptor 2 what StdoutCapture does
 * for descriptor 1.
 */
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvane::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorvane-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

// name is appended unchecked, so "sub/x.db" names a path inside a subdirectory that must already
// exist before anything is written there.
std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void make_db_from_sql(const std::string& path, std::string_view sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open fixture db");
  char* err = nullptr;
  std::string s(sql);
  // sqlite3_exec runs the script's statements in turn and stops at the first failure, whose
  // message is copied before it is freed.
  if (sqlite3_exec(db, s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "exec failed";
    sqlite3_free(err);
    sqlite3_close(db);
    throw std::runtime_error("fixture SQL: " + msg);
  }
  sqlite3_close(db);
}

std::string query_text(const std::string& path, std::string_view sql) {
  sqlite3* db = nullptr;
  // Read-only opening never creates the file, so a missing database throws here instead of leaving
  // an empty file behind.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("open db");
  }
  // An engine the test has let go of may still be closing its connections
  // (its last one checkpoints the log under an exclusive lock).
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  std::string out;
  // Only the first column of the first row is read; a prepare error, no row or a NULL all return
  // "" without throwing.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

StderrCapture::StderrCapture() {
  char tmpl[] = "/tmp/quorvane-stderr-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  file_ = tmpl;
  // Output buffered earlier is flushed to the real stderr before the descriptor is swapped.
  std::fflush(stderr);
  saved_fd_ = dup(2);
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  dup2(saved_fd_, 2);
  close(saved_fd_);
  std::remove(file_.c_str());
}

std::string StderrCapture::text() {
  std::fflush(stderr);
  std::ifstream in(file_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace quorvane::test
