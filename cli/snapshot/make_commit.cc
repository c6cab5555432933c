/*
 * Builds a commit from the store in a fixed order. The store is exported as payload lines and
 * named by their hash. That name is compared with the branch head; the object is written, then the
 * head is moved. Last, the parent is read back for the count deltas. The head is updated only
 * after write_commit_object succeeds.
 */
#include "cli/snapshot/make_commit.h"

#include <utility>

#include "cli/snapshot/commit_hash.h"
#include "cli/snapshot/refs.h"
#include "cli/snapshot/snapshot_payload.h"
#include "core/settings/env.h"

namespace quorvane::snapshot {

// Falls back to "local" whenever env_var yields no value.
std::string commit_agent_id() { return settings::env_var("QUORVANE_AGENT_ID").value_or("local"); }

Result<CommitOutcome> make_commit(const store::CausalStore& store, const std::string& dir, const std::string& message,
                                  std::uint64_t created_at, const std::string& agent_id) {
  QV_ASSIGN(SnapshotPayload payload, snapshot_payload_lines(store));
  CommitOutcome out;
  out.meta.hash = commit_hash(payload.lines);
  QV_ASSIGN(out.meta.parent, read_head(dir));
  // When the payload name equals the head, nothing is written. The returned meta then carries only
  // the hash and the parent; its other fields keep their defaults.
  if (out.meta.parent == out.meta.hash) {
    out.unchanged = true;
    return out;
  }
  out.meta.format_version = 1;
  out.meta.message = message;
  out.meta.agent_id = agent_id;
  out.meta.created_at = created_at;
  out.meta.counts = payload.counts;
  QV_TRY(write_commit_object(dir, out.meta, payload.lines));
  // Once the object is written the lines are no longer needed, so their memory is released before
  // the parent is loaded.
  payload.lines = {};
  QV_TRY(update_head(dir, out.meta.hash));
  if (out.meta.parent) {
    // A failure here returns an error even though the new object and the moved head are already on
    // disk.
    QV_ASSIGN(VerifiedCommit parent, load_local_commit(dir, *out.meta.parent));
    out.deltas = count_deltas(out.meta.counts, &parent.meta.counts);
  } else {
    out.deltas = count_deltas(out.meta.counts, nullptr);
  }
  return out;
}

}  // namespace quorvane::snapshot
