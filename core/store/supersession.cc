// Helpers of distilled-item writes: kind and relation names, change phrases, the
// dates a memory text mentions and list overlap.
#include <algorithm>
#include <unordered_set>

#include "core/store/distilled.h"
#include "core/store/relations.h"
#include "core/util/date.h"
#include "core/util/text.h"

namespace quorvane::store {

// The switch returns for each listed enumerator. A value outside them, such as a cast integer,
// falls through to the trailing "fact".
std::string_view memory_kind_name(MemoryKind kind) {
  switch (kind) {
    case MemoryKind::kFact: return "fact";
    case MemoryKind::kPreference: return "preference";
    case MemoryKind::kLesson: return "lesson";
    case MemoryKind::kEvent: return "event";
    case MemoryKind::kCausal: return "causal";
  }
  return "fact";
}

std::string_view relation_code_name(RelationCode code) {
  switch (code) {
    case RelationCode::kEnabled: return kRelationEnabled;
    case RelationCode::kPrevented: return kRelationPrevented;
    case RelationCode::kCoOccurrence: return kRelationCoOccurrence;
    // kNone shares the caused name, so an item without a relation code is written as caused.
    case RelationCode::kCaused:
    case RelationCode::kNone: return kRelationCaused;
  }
  return kRelationCaused;
}

bool is_supersession_phrase(std::string_view text) {
  // Matching is a substring search on lowercased text, so "completed" also hits inside
  // "uncompleted". The spaces around " over " keep "overflow" and "moreover" out, but they also
  // miss "over" at the very start or end of the text.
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

}  // namespace

std::vector<std::string> extract_memory_dates(std::string_view text) {
  std::string_view t = trim(text);
  // A leading "[...] " prefix is dropped before scanning, so a date written inside it is not
  // reported. Without a "] " the text is scanned whole.
  if (!t.empty() && t.front() == '[') {
    if (auto close = t.find("] "); close != std::string_view::npos) t = trim(t.substr(close + 2));
  }
  std::vector<std::string> out;
  if (t.size() < 10) return out;
  // Each 10-character window of the shape dddd-dd-dd is a candidate. A window with a digit right
  // before or after it is skipped, so a run of digits longer than the shape yields nothing.
  for (std::size_t i = 0; i + 10 <= t.size(); ++i) {
    const std::string_view w = t.substr(i, 10);
    bool shape = w[4] == '-' && w[7] == '-';
    for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9}) shape = shape && is_digit(w[k]);
    if (!shape) continue;
    if (i > 0 && is_digit(t[i - 1])) continue;
    if (i + 10 < t.size() && is_digit(t[i + 10])) continue;
    // Only windows that parse_ymd_days accepts are kept. A repeat of a date already found is kept
    // once, in first-seen order.
    if (!parse_ymd_days(w)) continue;
    if (std::find(out.begin(), out.end(), w) == out.end()) out.emplace_back(w);
  }
  return out;
}

// The views point into the strings of list, so they stay valid only while list lives unchanged.
// First occurrences keep their order.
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
  // The shared count is divided by the smaller set's size. {x,y} against {x,y,z} gives 2/2 = 1.0,
  // and {x} against {y} gives 0. A repeat within one list does not count twice.
  return static_cast<double>(shared) / static_cast<double>(std::min(sa.size(), sb.size()));
}

}  // namespace quorvane::store
