/*
 * Maps relation texts to kind codes and back. parse_code compares the text against the store's
 * relation names and two local names for links only the graph creates. name indexes a table laid
 * out by kind code. An unknown text parses to kNoEffect, and an unknown code names to an empty
 * view.
 */
#include "core/hippocampus/relation.h"

#include "core/store/relations.h"

namespace quorvane::hippocampus {
namespace {
// Names of the graph's own links, which no causal edge stores.
constexpr std::string_view kFactLinkName = "fact";
constexpr std::string_view kMetaLinkName = "meta";
}  // namespace

std::uint8_t Relation::parse_code(std::string_view text) {
  if (text == store::kRelationCaused) return kCaused;
  if (text == store::kRelationEnabled) return kEnabled;
  if (text == store::kRelationPrevented) return kPrevented;
  if (text == kFactLinkName) return kFact;
  if (text == kMetaLinkName) return kMeta;
  // Both spellings map to one code, but name gives back only the store's spelling.
  if (text == store::kRelationCoOccurrence || text == "co-occurrence") return kCooccurrence;
  return kNoEffect;
}

std::string_view Relation::name(std::uint8_t kind) {
  // By kind code.
  static constexpr std::array<std::string_view, 7> kNames = {
      store::kRelationCaused, store::kRelationEnabled, store::kRelationPrevented, store::kRelationNoEffect,
      kFactLinkName,          kMetaLinkName,           store::kRelationCoOccurrence};
  // Codes 7 and up, kNoKind among them, fall outside the table.
  return kind < kNames.size() ? kNames[kind] : std::string_view{};
}

}  // namespace quorvane::hippocampus
