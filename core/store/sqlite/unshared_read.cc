/*
 * Decides, after a plain open of a database file failed, whether the file may be read as it stands
 * instead, and builds the immutable URI for that. read_as_it_stands passes the original error
 * through unless all of these hold: a can't-open or read-only failure, a plain regular-file path,
 * a directory this user cannot write, WAL mode in the header, and no -shm file. Past those checks
 * it refuses with its own message when a non-empty -wal file exists or the file system is
 * writable, and returns true only on a read-only mount.
 */
#include "core/store/sqlite/unshared_read.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <filesystem>

namespace quorvane::store {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Whether the header of `path` says write-ahead-log mode (format versions 2).
bool in_wal_mode(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<unsigned char, 20> header{};
  const ssize_t n = ::pread(fd, header.data(), header.size(), 0);
  ::close(fd);
  // Bytes 18 and 19 of the header are the write and read format versions, and 2 in both means WAL;
  // an unopenable file or a short read counts as not WAL.
  return n == static_cast<ssize_t>(header.size()) && header[18] == 2 && header[19] == 2;
}

}  // namespace

Result<bool> read_as_it_stands(const std::string& path, const Error& failure) {
  // The primary code is the low byte of an extended code, e.g. a SQLITE_CANTOPEN subtype masks
  // back to SQLITE_CANTOPEN.
  const int primary = failure.code() & 0xff;
  if (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY) return failure;
  // URIs and in-memory names have no plain directory to examine.
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return failure;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return failure;
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name lies in the current directory.
  if (dir.empty()) dir = ".";
  if (::access(dir.c_str(), W_OK) == 0 || !in_wal_mode(path)) return failure;
  // With the index file there, SQLite reads through it; its failure stands.
  if (exists(path + "-shm")) return failure;
  struct stat wal {};
  if (::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) {
    return Error(fmt::format("cannot open {} for reading: its write-ahead log holds changes that can only be read "
                             "through an index file, which this user cannot create in {}",
                             path, dir),
                 SQLITE_CANTOPEN);
  }
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return true;
  return Error(fmt::format("cannot open {} for reading: it is in write-ahead-log mode and this user cannot write {}, "
                           "where readers and writers share an index file; another process could be writing it "
                           "unseen. Open it as a user who can write {}, or copy it elsewhere",
                           path, dir, dir),
               SQLITE_CANTOPEN);
}

std::string immutable_uri(const std::string& path) {
  std::string uri = "file:";
  for (const char c : path) {
    // These characters carry meaning in a URI, so they are percent-encoded: '?' becomes %3F.
    if (c == '%' || c == '?' || c == '#') {
      uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

}  // namespace quorvane::store
