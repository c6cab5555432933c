#include "core/distill/store_items.h"

#include <fmt/format.h>

#include <chrono>
#include <string_view>

namespace quorvane::distill {

std::optional<std::string> utc_date_of(std::int64_t unix_seconds) {
  using namespace std::chrono;
  constexpr std::int64_t kSecondsPerDay = 86'400;
  std::int64_t day = unix_seconds / kSecondsPerDay;
  if (unix_seconds % kSecondsPerDay < 0) --day;  // floor, not truncation
  static const std::int64_t kFirst = sys_days{year::min() / January / 1}.time_since_epoch().count();
  static const std::int64_t kLast = sys_days{year::max() / December / 31}.time_since_epoch().count();
  if (day < kFirst || day > kLast) return std::nullopt;
  const year_month_day ymd{sys_days{days{day}}};
  const int y = static_cast<int>(ymd.year());
  const unsigned m = static_cast<unsigned>(ymd.month());
  const unsigned d = static_cast<unsigned>(ymd.day());
  // Years outside 0..9999 carry their sign, as "%Y" writes them.
  if (y < 0) return fmt::format("-{:04}-{:02}-{:02}", -y, m, d);
  if (y > 9999) return fmt::format("+{}-{:02}-{:02}", y, m, d);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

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
  auto earliest = [&]() -> Result<std::optional<std::int64_t>> {
    QV_ASSIGN(store::PooledConn c, store.conn());
    QV_ASSIGN(store::Statement st, c->cached("SELECT MIN(event_time) FROM session_logs WHERE session_id = ?1"));
    st.bind(1, session_id);
    QV_ASSIGN(bool row, st.step());
    if (!row) return std::optional<std::int64_t>();
    return st.opt_int64(0);
  }();
  if (!earliest.ok() || !earliest->has_value()) return std::string(fallback);
  return utc_date_of(**earliest).value_or(std::string(fallback));
}

}  // namespace quorvane::distill
