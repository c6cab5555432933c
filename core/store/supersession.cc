// Helpers of distilled-item writes: relation names, change phrases, dates
// and list overlap.
#include <algorithm>
#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include "core/store/distilled.h"
#include "core/store/relations.h"
#include "core/util/text.h"

namespace quorvane::store {

std::string_view relation_code_name(RelationCode code) {
  switch (code) {
    case RelationCode::kEnabled: return kRelationEnabled;
    case RelationCode::kPrevented: return kRelationPrevented;
    case RelationCode::kCoOccurrence: return kRelationCoOccurrence;
    case RelationCode::kCaused:
    case RelationCode::kNone: return kRelationCaused;
  }
  return kRelationCaused;
}

bool is_supersession_phrase(std::string_view text) {
  static constexpr std::string_view kPhrases[] = {"no longer", "not anymore", "removed", "deleted",  "cancelled",
                                                  "canceled",  "completed",   "moved on", " over ", "instead of"};
  const std::string lower = to_lower(text);
  for (std::string_view p : kPhrases) {
    if (lower.find(p) != std::string::npos) return true;
  }
  return false;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Days since the epoch of a valid proleptic Gregorian date.
std::optional<std::int64_t> days_of(int y, unsigned m, unsigned d) {
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd).time_since_epoch().count();
}

// Reads 1 to `max` digits at `pos`; nullopt when there are none or more.
std::optional<int> read_number(std::string_view s, std::size_t& pos, std::size_t max) {
  std::size_t start = pos;
  int value = 0;
  while (pos < s.size() && is_digit(s[pos]) && pos - start < max) value = value * 10 + (s[pos++] - '0');
  if (pos == start || (pos < s.size() && is_digit(s[pos]))) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_ymd_days(std::string_view text) {
  std::size_t pos = 0;
  auto y = read_number(text, pos, 4);
  if (!y || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto m = read_number(text, pos, 2);
  if (!m || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto d = read_number(text, pos, 2);
  if (!d || pos != text.size()) return std::nullopt;
  return days_of(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d));
}

std::string format_utc_date(std::int64_t t) {
  const std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::vector<std::string> extract_memory_dates(std::string_view text) {
  std::string_view t = trim(text);
  if (!t.empty() && t.front() == '[') {
    if (auto close = t.find("] "); close != std::string_view::npos) t = trim(t.substr(close + 2));
  }
  std::vector<std::string> out;
  if (t.size() < 10) return out;
  for (std::size_t i = 0; i + 10 <= t.size(); ++i) {
    const std::string_view w = t.substr(i, 10);
    bool shape = w[4] == '-' && w[7] == '-';
    for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9}) shape = shape && is_digit(w[k]);
    if (!shape) continue;
    if (i > 0 && is_digit(t[i - 1])) continue;
    if (i + 10 < t.size() && is_digit(t[i + 10])) continue;
    if (!parse_ymd_days(w)) continue;
    if (std::find(out.begin(), out.end(), w) == out.end()) out.emplace_back(w);
  }
  return out;
}

std::vector<std::string_view> string_slice_to_set(const std::vector<std::string>& list) {
  std::vector<std::string_view> out;
  std::unordered_set<std::string_view> seen;
  for (const std::string& s : list) {
    if (seen.insert(s).second) out.push_back(s);
  }
  return out;
}

double string_list_overlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::vector<std::string_view> sa = string_slice_to_set(a);
  const std::vector<std::string_view> sb = string_slice_to_set(b);
  if (sa.empty() || sb.empty()) return 0.0;
  const std::unordered_set<std::string_view> set_b(sb.begin(), sb.end());
  std::size_t shared = 0;
  for (std::string_view s : sa) shared += set_b.contains(s) ? 1 : 0;
  return static_cast<double>(shared) / static_cast<double>(std::min(sa.size(), sb.size()));
}

}  // namespace quorvane::store
