#include "core/hippocampus/relation.h"

namespace quorvane::hippocampus {

std::uint8_t Relation::parse_code(std::string_view text) {
  if (text == "caused") return kCaused;
  if (text == "enabled") return kEnabled;
  if (text == "prevented") return kPrevented;
  if (text == "fact") return kFact;
  if (text == "meta") return kMeta;
  if (text == "co_occurrence" || text == "co-occurrence") return kCooccurrence;
  return kNoEffect;
}

std::string_view Relation::name(std::uint8_t kind) {
  static constexpr std::array<std::string_view, 7> kNames = {"caused", "enabled", "prevented",    "no_effect",
                                                             "fact",   "meta",    "co_occurrence"};
  return kind < kNames.size() ? kNames[kind] : std::string_view{};
}

}  // namespace quorvane::hippocampus
