// The knowledge-update pass: repeated-decision pairs judged by the language
// model, the older lesson retired when the newer evidence supersedes it.
// resolve_updates (MemoryEngine) runs it on demand; consolidation runs it as
// its supersession stage.
#pragma once

#include <cstdint>
#include <optional>

#include "core/settings/endpoints.h"
#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::memory {

// The defaults of the pass, for resolve_updates and consolidation alike: the
// most candidate pairs judged, and whether a superseded edge is only flagged.
inline constexpr std::uint64_t kSupersessionLimit = 20;
inline constexpr bool kMarkSuperseded = false;

// Without `llm`, returns at once and changes nothing. Otherwise asks the
// supersession judge about up to `limit` candidate pairs (live edges of one
// decision with different outcomes, newest first), one model call per old
// edge at most; a failed judgement skips its pair. Each old edge judged
// superseded is counted once and, unless `dry_run`, retired: closed
// (valid_to = now), or with `mark_only` flagged as superseded by the newer
// edge and left live. Returns the count (0 without `llm`).
// Errors: the store's, for the candidate read or a write (writes made
// before stay). Blocks the calling thread for each model call.
Result<std::uint64_t> run_update_resolver(const store::CausalStore& store, std::uint64_t limit, bool dry_run,
                                          const std::optional<LlmConfig>& llm, bool mark_only);

}  // namespace quorvane::memory
