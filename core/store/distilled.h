// DistilledItem: one memory item that the language model extracted from a
// conversation, cleaned and classified, ready to be stored. Plain values;
// a list of items is owned by whoever holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::store {

// What a distilled item is; the numeric codes are part of the stored format.
enum class MemoryKind : std::uint8_t {
  kFact = 0,
  kPreference = 1,
  kLesson = 2,
  kEvent = 3,
  kCausal = 4,
};

// The relation of a causal item. The names match the edge relations of the
// store; kNone is any item without a recognised relation.
enum class DistilledRelation : std::uint8_t {
  kCaused = 0,
  kEnabled = 1,
  kPrevented = 2,
  kCoOccurrence = 3,
  kNone = 255,
};

struct DistilledItem {
  std::string text;                       // non-empty, trimmed; the outcome of a causal item
  std::optional<std::string> date;        // a valid "YYYY-MM-DD" date, as written (trimmed)
  std::optional<std::string> supersedes;  // keywords of an older memory this one replaces
  std::optional<std::string> decision;    // the cause of a causal item, as written
  MemoryKind kind = MemoryKind::kFact;
  DistilledRelation relation = DistilledRelation::kNone;

  bool operator==(const DistilledItem&) const = default;
};

}  // namespace quorvane::store
