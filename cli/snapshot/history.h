// Walks down a chain of commits, newest first, from a start commit through
// each commit's parent to the first commit.
//
// An object's name covers only its payload, so a store that returns to an
// earlier state and is committed again rewrites the older object with a new
// parent, and the chain can lead back to a commit already seen. Every walk
// (log, checkout, push, pull, clone) therefore keeps the set of names it
// has visited and stops with "history cycle at {:.8}" on a repeated name,
// instead of going round forever.
//
// Objects of one walk; not thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cli/snapshot/commit_object.h"
#include "core/util/error.h"

namespace quorvane::snapshot {

// The names a walk has passed.
class VisitedCommits {
 public:
  // Records `name`. Error "history cycle at {}" with the name's first 8
  // characters when it was recorded before.
  Status visit(std::string_view name);
  bool contains(std::string_view name) const { return seen_.contains(std::string(name)); }
  std::size_t size() const { return seen_.size(); }

 private:
  std::unordered_set<std::string> seen_;
};

// Reads and verifies the commit of a name, returning its meta line: from the
// local snapshot directory, or from a remote.
using CommitReader = std::function<Result<CommitMeta>(const std::string& name)>;

// The reader of a local snapshot directory: load_local_commit (commit_object.h).
CommitReader local_commit_reader(std::string dir);

struct HistoryEntry {
  std::string name;
  CommitMeta meta;
};

class HistoryWalk {
 public:
  HistoryWalk(std::string start, CommitReader read);

  // The name the next call to next() reads; none once the first commit has
  // been read. Callers that stop at a known commit (a remote's head) look
  // here before reading.
  const std::optional<std::string>& upcoming() const { return upcoming_; }

  // Reads the upcoming commit and moves on to its parent. Returns none when
  // the walk has ended. Errors: "history cycle at {:.8}" when the upcoming
  // name was read before in this walk; the reader's errors. After an error
  // the walk stays where it was.
  Result<std::optional<HistoryEntry>> next();

  // Number of commits read so far.
  std::size_t read_count() const { return visited_.size(); }

 private:
  CommitReader read_;
  std::optional<std::string> upcoming_;
  VisitedCommits visited_;
};

}  // namespace quorvane::snapshot
