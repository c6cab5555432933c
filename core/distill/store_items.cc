/*
 * Writes distilled items into the store, with facts and preferences as agent facts and other kinds
 * through apply_distilled. It also derives a session's date from its earliest logged turn.
 */
#include "core/distill/store_items.h"

#include <string_view>

#include "core/store/distill_reads.h"
#include "core/util/date.h"

namespace quorvane::distill {

Result<std::size_t> store_distilled_items(const store::CausalStore& store,
                                          std::span<const store::DistilledItem> items) {
  using store::MemoryKind;
  for (const store::DistilledItem& item : items) {
    if (item.kind == MemoryKind::kFact || item.kind == MemoryKind::kPreference) {
      const std::string_view key = item.kind == MemoryKind::kFact ? "fact" : "preference";
      QV_TRY(store.upsert_fact(key, item.text, "user", "distill", 0.8));
    } else {
      QV_TRY(store.apply_distilled(item));
    }
  }
  return items.size();
}

std::string load_session_date(const store::CausalStore& store, std::int64_t session_id, std::string_view fallback) {
  // The lambda confines QV_ASSIGN's early return of a connection error to `earliest`, so this
  // function can fall back instead of failing.
  auto earliest = [&]() -> Result<std::optional<std::int64_t>> {
    QV_ASSIGN(store::PooledConn c, store.conn());
    return store::session_first_event_time(c.get(), session_id);
  }();
  if (!earliest.ok() || !earliest->has_value()) return std::string(fallback);
  // utc_date gives nullopt for a time out of range, which also yields the fallback.
  return utc_date(**earliest).value_or(std::string(fallback));
}

}  // namespace quorvane::distill
