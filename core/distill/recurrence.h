// Recurrence-triggered distillation: a logged agent session waits in
// session_logs until its topic comes back. When the first turn of a pending
// session is close enough to the first turn of an already distilled one, both
// conversations are distilled together and both sessions are marked.
// Synchronous; no locks of its own (store calls meet other writers only in
// SQLite).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/distill/backoff.h"
#include "core/settings/endpoints.h"
#include "core/store/distill_reads.h"
#include "core/store/distilled.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::distill {

// Most distilled sessions compared with a pending one.
inline constexpr std::int64_t kMaxRecurrenceCandidates = 10'000;

// The result of one recurrence check. Three shapes occur:
// - no vector: distilled alone (no match, no similarity, items, distilled);
// - no recurrence: nothing written (no match, no similarity, no items, not distilled);
// - recurrence: match, similarity, items, distilled.
struct RecurrenceOutcome {
  std::int64_t session_id = 0;
  std::optional<std::int64_t> matched_session;
  std::optional<float> similarity;
  std::vector<store::DistilledItem> items;
  bool distilled = false;

  bool operator==(const RecurrenceOutcome&) const = default;
};

// One distilled session's first-turn vector.
using RecurrenceCandidate = store::SessionVector;

// The first-turn vectors of the distilled sessions (one per session, at most
// kMaxRecurrenceCandidates), in query order. Rows whose blob is not a whole
// number of floats are skipped. Errors: the connection's, the statement's, or
// "Query failed: {}" when a row cannot be read.
Result<std::vector<RecurrenceCandidate>> load_recurrence_candidates(const store::CausalStore& store);

struct RecurrenceMatch {
  std::int64_t session_id = 0;
  float similarity = 0.0f;
};

// The candidate most similar to `pending` (cosine, rounded to a 32-bit float)
// among those at or above `threshold`; of equals, the later one. nullopt when
// none reaches the threshold (a NaN similarity or threshold never does).
std::optional<RecurrenceMatch> best_recurrence_match(std::span<const float> pending,
                                                     std::span<const RecurrenceCandidate> candidates,
                                                     float threshold);

// Checks one pending session. Without a first-turn vector the session is
// distilled on its own. With one, the best match among the distilled sessions
// (see best_recurrence_match) is distilled together with it, the matched
// session's turns first; both sessions are then marked distilled (the pending
// one first). The Memory Extractor runs under `clock` (see extract_memories_cli).
//
// Returns the outcome, or the first error of the candidate query, the
// transcripts, the extraction, the storing or the marking. Sessions are
// marked only after their items were stored.
Result<RecurrenceOutcome> distill_on_recurrence(const store::CausalStore& store, const LlmConfig& config,
                                                std::string_view session_date, std::int64_t session_id,
                                                std::optional<std::span<const float>> first_turn_vector,
                                                float threshold, const RetryClock& clock = RetryClock::system());

}  // namespace quorvane::distill
