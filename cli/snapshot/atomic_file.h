// Atomic file writes: the one way files of a snapshot directory (objects,
// refs, HEAD, config.json, backups) and of the sync server are written.
//
// A write goes to a temporary file of its own beside the target, named
// ".tmp-{pid}-{nanoseconds}", created with O_EXCL and mode 0600 so that no
// other user can read it at any moment; it is written whole, flushed to
// disk (fsync), renamed over the target, and the directory is flushed so
// the rename itself survives a crash. A reader therefore sees the old or
// the new content, never a part; of two writers of one file the last
// rename wins.
//
// Errors are the operating system's text (strerror) with errno as the
// code, without a context line. After a failure the target is unchanged;
// a temporary file that was already created stays beside it.
//
// Thread-safe (no shared state); several processes may write at once.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::snapshot {

// Writes `bytes` to `path` as above. Creates the parent directory (and its
// parents) with the default permissions first. A path without a parent
// directory (empty, or the root) fails with "path has no parent dir". The
// file ends up with mode 0600.
Status write_atomic(const std::string& path, std::string_view bytes);

// The same with the content given as pieces written one after another (a
// large object is written without first joining it into one text).
Status write_atomic(const std::string& path, std::span<const std::string_view> pieces);

// Creates a new, empty temporary file (O_EXCL, mode 0600) in the directory
// of `target`, which must exist, and returns its path. For writers that
// fill the file themselves (a database backup) before `finish_atomic`.
Result<std::string> create_temp_beside(const std::string& target);

// Flushes `temp` to disk, renames it onto `target` and flushes the
// directory. On error `temp` stays where it is.
Status finish_atomic(const std::string& temp, const std::string& target);

// Flushes a directory's entries (after a rename or an unlink in it).
Status sync_directory(const std::string& dir);

}  // namespace quorvane::snapshot
