// Memory items distilled by a language model from conversations and agent
// work logs, and what writing one into the store did. Plain records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::store {

// The kind of a distilled item. The codes are part of the item's contract.
enum class MemoryKind : std::uint8_t { kFact = 0, kPreference = 1, kLesson = 2, kEvent = 3, kCausal = 4 };

// The kind's name as reports print it ("fact", "preference", "lesson",
// "event", "causal").
std::string_view memory_kind_name(MemoryKind kind);

// The causal relation a distilled item names; kNone when it names none.
enum class RelationCode : std::uint8_t { kCaused = 0, kEnabled = 1, kPrevented = 2, kCoOccurrence = 3, kNone = 255 };

// The relation text stored for a code ("caused" for kNone).
std::string_view relation_code_name(RelationCode code);

// One normalised memory item.
struct DistilledItem {
  std::string text;                       // the memory; for a causal item, the outcome
  std::optional<std::string> date;        // "%Y-%m-%d" as written
  std::optional<std::string> supersedes;  // keywords of an older memory this one replaces
  std::optional<std::string> decision;    // for a causal item, the decision
  MemoryKind kind = MemoryKind::kFact;
  RelationCode relation = RelationCode::kNone;

  bool operator==(const DistilledItem&) const = default;
};

// What CausalStore::apply_distilled wrote.
struct DistilledWrite {
  std::optional<std::int64_t> edge_id;   // absent when the item was already stored
  std::string chunk_id;                  // lesson chunk, outcome chunk, or the stored one
  std::vector<std::int64_t> superseded;  // edges closed, in the order found
  bool reused = false;                   // already stored: nothing written
};

// ---- supersession helpers ----

// Whether the (Unicode lower-cased) text announces a change: "no longer",
// "not anymore", "removed", "deleted", "cancelled", "canceled", "completed",
// "moved on", " over ", "instead of" anywhere in it.
bool is_supersession_phrase(std::string_view text);

// The distinct calendar-valid dates written as "YYYY-MM-DD" (not touching
// other digits) in the text, ignoring a leading "[...] " prefix.
std::vector<std::string> extract_memory_dates(std::string_view text);

// The distinct strings of a list, first occurrence order kept.
std::vector<std::string_view> string_slice_to_set(const std::vector<std::string>& list);

// |A ∩ B| / min(|A|, |B|) over the distinct strings of a and b; 0 when
// either is empty.
double string_list_overlap(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace quorvane::store
