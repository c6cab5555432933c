/*
 * Decides whether a new session's topic recurs by comparing its first-turn embedding with
 * first-turn vectors loaded from the store, up to kMaxRecurrenceCandidates of them. When a
 * candidate reaches the threshold, or when no vector is given, the transcripts are sent to the CLI
 * extractor, the items are stored and the sessions are marked distilled. Without a match nothing
 * is written and the outcome reports distilled as false.
 */
#include "core/distill/recurrence.h"

#include "core/distill/memory_extractor_request.h"
#include "core/distill/store_items.h"
#include "core/store/distill_reads.h"
#include "core/store/embeddings.h"

namespace quorvane::distill {

Result<std::vector<RecurrenceCandidate>> load_recurrence_candidates(const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn c, store.conn());
  return store::distilled_first_turn_vectors(c.get(), kMaxRecurrenceCandidates);
}

std::optional<RecurrenceMatch> best_recurrence_match(std::span<const float> pending,
                                                     std::span<const RecurrenceCandidate> candidates,
                                                     float threshold) {
  std::optional<RecurrenceMatch> best;
  for (const RecurrenceCandidate& c : candidates) {
    const auto sim = static_cast<float>(store::cosine_similarity(pending, c.vector));
    // Written as a negated comparison so a NaN similarity is skipped, which `sim < threshold`
    // would let through.
    if (!(sim >= threshold)) continue;
    // Using `>=` means a tie goes to the later candidate. With two candidates at 0.9, the second
    // one wins.
    if (!best || sim >= best->similarity) best = RecurrenceMatch{c.session_id, sim};
  }
  return best;
}

namespace {

// The turns of a logged session, appended to `turns`.
Status append_transcript(const store::CausalStore& store, std::int64_t session_id,
                         std::vector<ConversationTurn>& turns) {
  QV_ASSIGN(auto transcript, store.session_transcript(session_id));
  turns.reserve(turns.size() + transcript.size());
  // The transcript is a local copy, so its strings are moved into the turns rather than copied.
  for (auto& [speaker, text] : transcript) turns.push_back({std::move(speaker), std::move(text)});
  return ok_status();
}

}  // namespace

Result<RecurrenceOutcome> distill_on_recurrence(const store::CausalStore& store, const LlmConfig& config,
                                                std::string_view session_date, std::int64_t session_id,
                                                std::optional<std::span<const float>> first_turn_vector,
                                                float threshold, const RetryClock& clock) {
  RecurrenceOutcome out;
  out.session_id = session_id;
  std::vector<ConversationTurn> turns;
  // Without a first-turn vector the matching step is skipped and the session is distilled on its
  // own.
  if (first_turn_vector) {
    QV_ASSIGN(auto candidates, load_recurrence_candidates(store));
    auto match = best_recurrence_match(*first_turn_vector, candidates, threshold);
    // Returns with no items, no matched session and distilled false, having written nothing.
    if (!match) return out;  // no recurrence yet: the session stays pending
    out.matched_session = match->session_id;
    out.similarity = match->similarity;
    // The earlier conversation first, then the one that brought the topic back.
    QV_TRY(append_transcript(store, match->session_id, turns));
  }
  QV_TRY(append_transcript(store, session_id, turns));
  // An extraction error returns here, before any item is stored or any session is marked.
  QV_ASSIGN(out.items, extract_memories_cli(config, session_date, turns, clock));
  QV_TRY(store_distilled_items(store, out.items));
  // Marking comes after storing, so a failed store leaves both sessions unmarked.
  QV_TRY(store.mark_session_distilled(session_id));
  if (out.matched_session) QV_TRY(store.mark_session_distilled(*out.matched_session));
  // Set only once every write above has succeeded.
  out.distilled = true;
  return out;
}

}  // namespace quorvane::distill
