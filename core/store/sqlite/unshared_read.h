// Reading a database file in write-ahead-log mode that lies in a directory
// this user cannot write (a read-only mount, another user's directory).
//
// Readers and writers of such a file coordinate through an index file beside
// it ("-shm"), which the first of them creates. When none exists and this
// user cannot create it, SQLite cannot open the file at all; it can still
// read it as it stands (immutable), but only safely while nothing can write
// it: a writer would go unnoticed, and the pages a reader reads could change
// under it. So:
//
// - when the index file exists, SQLite reads beside the writers through it,
//   and nothing here applies;
// - when it does not, the file system is mounted read-only and no log with
//   changes lies beside the file, no process can be writing it: it is read
//   as it stands, and every write fails as a read-only database's does;
// - otherwise another process could be writing it (this user cannot write
//   the directory, but its owner or a privileged process can, and would
//   create the index), or its log holds changes that only the index can
//   make readable: the open is refused with a message that says so.
#pragma once

#include <string>

#include "core/util/error.h"

namespace quorvane::store {

// After opening the plain file path `path` failed with `failure`: true when
// the file is to be read as it stands (see above); otherwise the error to
// report, which is `failure` itself when the case above does not apply.
Result<bool> read_as_it_stands(const std::string& path, const Error& failure);

// The URI that opens `path` as it stands (immutable=1).
std::string immutable_uri(const std::string& path);

}  // namespace quorvane::store
