// Provenance tags of recall hits: how a node reached by spreading
// activation was found. Shown under hippocampus recall's lines and stored in
// unified recall's explain map. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::retrieval {

// "[seed]" at hop 0; "[spread hop={} via {}←\"{}\"]" with the relation name
// and the predecessor text cut to 40 characters when both are given; else
// "[spread hop={}]".
std::string spread_provenance_tag(std::uint8_t hop, std::optional<std::string_view> relation,
                                  std::optional<std::string_view> predecessor);

}  // namespace quorvane::retrieval
