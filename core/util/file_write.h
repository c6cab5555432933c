// Writing whole files: the one place files are written, atomically (the
// snapshot directory's objects, refs, HEAD and backups, the sync server's
// files, the remote settings and config.json) or in place (exports, wiki
// pages, evaluation reports).
//
// An atomic write goes to a temporary file of its own beside the target,
// named ".tmp-{pid}-{nanoseconds}", created with O_EXCL and mode 0600 so
// that no other user can read it at any moment; it is written whole,
// flushed to disk (fsync), renamed over the target, and the directory is
// flushed so the rename itself survives a crash. A reader therefore sees
// the old or the new content, never a part; of two writers of one file the
// last rename wins.
//
// Errors are the operating system's text (strerror) with errno as the
// code, without a context line; callers add the file's name where their
// messages show it.
//
// Thread-safe (no shared state); several processes may write at once.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace quorvane {

struct AtomicWriteOptions {
  // After a failure, remove the temporary file if it was created; else it
  // stays beside the target.
  bool remove_temp_on_error = false;
};

// Writes `bytes` to `path` as above. Creates the parent directory (and its
// parents) with the default permissions first. A path without a parent
// directory (empty, or the root) fails with "path has no parent dir". The
// file ends up with mode 0600. After a failure the target is unchanged.
Status write_atomic(const std::string& path, std::string_view bytes, AtomicWriteOptions options = {});

// The same with the content given as pieces written one after another (a
// large object is written without first joining it into one text).
Status write_atomic(const std::string& path, std::span<const std::string_view> pieces,
                    AtomicWriteOptions options = {});

// Creates a new, empty temporary file (O_EXCL, mode 0600) in the directory
// of `target`, which must exist, and returns its path. For writers that
// fill the file themselves (a database backup) before `finish_atomic`.
Result<std::string> create_temp_beside(const std::string& target);

// Flushes `temp` to disk, renames it onto `target` and flushes the
// directory. On error `temp` stays where it is.
Status finish_atomic(const std::string& temp, const std::string& target);

// Flushes a directory's entries (after a rename or an unlink in it).
Status sync_directory(const std::string& dir);

// Writes `bytes` to `path` in place, in one go: the file is created when
// missing (mode 0666 before the umask) and truncated when present. Not
// atomic: a reader may see a part, and a failure may leave one.
Status write_whole_file(const std::string& path, std::string_view bytes);

}  // namespace quorvane
