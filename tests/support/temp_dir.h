// Test helpers: temporary directories and database files, and capture of
// what code writes to the standard error stream.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace quorvane::test {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/name
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// Creates a database file at `path` by running `sql` on a plain connection
// (no pragmas, no migration): fixtures for migration and legacy-data tests.
void make_db_from_sql(const std::string& path, std::string_view sql);

// Runs one query on a plain connection to `path` and returns the first
// column of the first row as text ("" when there is no row or it is NULL).
std::string query_text(const std::string& path, std::string_view sql);

// Redirects file descriptor 2 to a temporary file while alive; `text()`
// returns what was written so far.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string text();

 private:
  int saved_fd_ = -1;
  std::string file_;
};

}  // namespace quorvane::test
