/*
 * Walks a commit chain newest first: next() reads the upcoming name's meta, records the name as
 * visited, then moves on to that commit's parent.
 */
#include "cli/snapshot/history.h"

#include <utility>

#include "cli/snapshot/commit_name.h"

namespace quorvane::snapshot {

Status VisitedCommits::visit(std::string_view name) {
  if (!seen_.emplace(name).second) return Error("history cycle at " + std::string(short_name(name)));
  return {};
}

CommitReader local_commit_reader(std::string dir) {
  return [dir = std::move(dir)](const std::string& name) -> Result<CommitMeta> {
    QV_ASSIGN(VerifiedCommit commit, load_local_commit(dir, name));
    return std::move(commit.meta);
  };
}

HistoryWalk::HistoryWalk(std::string start, CommitReader read) : read_(std::move(read)), upcoming_(std::move(start)) {}

Result<std::optional<HistoryEntry>> HistoryWalk::next() {
  if (!upcoming_) return std::optional<HistoryEntry>();
  // Checked before reading, so a repeated name costs no read; the name is recorded only after a
  // successful read, so a reader error leaves the walk where it was.
  if (visited_.contains(*upcoming_)) return Error("history cycle at " + std::string(short_name(*upcoming_)));
  QV_ASSIGN(CommitMeta meta, read_(*upcoming_));
  QV_TRY(visited_.visit(*upcoming_));
  HistoryEntry entry{std::move(*upcoming_), std::move(meta)};
  // A first commit has no parent, so the next call returns none.
  upcoming_ = entry.meta.parent;
  return std::optional<HistoryEntry>(std::move(entry));
}

}  // namespace quorvane::snapshot
