/*
 * Formats the provenance tag of a recall hit: seeds get a fixed tag, and spread hits get their
 * hop, plus the relation and a shortened predecessor when both are known.
 */
#include "core/retrieval/provenance.h"

#include <fmt/format.h>

#include "core/util/text.h"

namespace quorvane::retrieval {

std::string spread_provenance_tag(std::uint8_t hop, std::optional<std::string_view> relation,
                                  std::optional<std::string_view> predecessor) {
  if (hop == 0) return "[seed]";
  if (relation && predecessor) {
    return fmt::format("[spread hop={} via {}←\"{}\"]", hop, *relation, truncate_chars(*predecessor, 40));
  }
  return fmt::format("[spread hop={}]", hop);
}

}  // namespace quorvane::retrieval
