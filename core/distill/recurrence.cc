#include "core/distill/recurrence.h"

#include "core/distill/extractor_request.h"
#include "core/distill/store_items.h"
#include "core/store/embeddings.h"

namespace quorvane::distill {

Result<std::vector<RecurrenceCandidate>> load_recurrence_candidates(const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn c, store.conn());
  QV_ASSIGN(store::Statement st,
            c->prepare("SELECT session_id, embedding FROM session_logs\n"
                       "             WHERE embedding IS NOT NULL AND distilled_at IS NOT NULL AND turn_index = 0\n"
                       "             GROUP BY session_id\n"
                       "             LIMIT ?1"));
  st.bind(1, kMaxRecurrenceCandidates);
  std::vector<RecurrenceCandidate> out;
  for (;;) {
    auto row = st.step();
    if (!row.ok()) return store::query_error(row.error());
    if (!*row) return out;
    auto id = st.int64(0);
    if (!id.ok()) return store::query_error(id.error());
    auto blob = st.blob(1);
    if (!blob.ok()) return store::query_error(blob.error());
    auto vector = store::blob_to_embedding(*blob);
    if (!vector.ok()) continue;  // a malformed vector cannot match anything
    out.push_back({*id, std::move(vector).value()});
  }
}

std::optional<RecurrenceMatch> best_recurrence_match(std::span<const float> pending,
                                                     std::span<const RecurrenceCandidate> candidates,
                                                     float threshold) {
  std::optional<RecurrenceMatch> best;
  for (const RecurrenceCandidate& c : candidates) {
    const auto sim = static_cast<float>(store::cosine_similarity(pending, c.vector));
    if (!(sim >= threshold)) continue;
    if (!best || sim >= best->similarity) best = RecurrenceMatch{c.session_id, sim};
  }
  return best;
}

}  // namespace quorvane::distill
