/*
 * Renders one causal edge as a numbered search hit at one of three detail levels, and gives the
 * token cost that hit charges against a budget. The level string is compared exactly and
 * case-sensitively, so any unknown value gets full detail. Only the two longer layouts show a
 * rounded confidence and the superseded warning. hit_token_cost returns the same cost the renderer
 * attaches, so a caller can budget before rendering.
 */
#include "core/memory/causal_hit.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/util/text.h"

namespace quorvane::memory {
namespace {

// Indented to sit under the hit's continuation lines and ending in its own newline, so an empty
// view adds nothing for a current edge.
constexpr std::string_view kSupersededWarning =
    "   ⚠ superseded later by a newer memory — check it before relying on this\n";

}  // namespace

std::uint64_t hit_token_cost(std::string_view detail_level) {
  if (detail_level == "l0") return 25;
  if (detail_level == "l1") return 60;
  return 100;
}

std::uint64_t rounded_percent(double value) {
  const double p = std::round(value * 100.0);
  // Rounding happens before this test, so 0.004 gives 0; the negated comparison also catches NaN,
  // since every comparison with NaN is false.
  if (!(p > 0.0)) return 0;  // negative, zero or NaN
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  // Infinity and anything past the uint64 range saturate here rather than reaching an overflowing
  // cast.
  if (p >= kMax) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(p);
}

RenderedHit render_causal_hit(const store::CausalEdge& edge, std::uint64_t index, std::string_view detail_level) {
  const std::string_view tag = edge.task_tag ? std::string_view(*edge.task_tag) : "untagged";
  if (detail_level == "l0") {
    return {fmt::format("{}. (#{}) [{}] {} →({})→ {}\n", index, edge.id, tag, truncate_chars(edge.from_text, 40),
                        edge.relation, truncate_chars(edge.to_text, 40)),
            25};
  }
  const std::uint64_t p = rounded_percent(edge.confidence);
  const std::string_view warning = edge.superseded_by ? kSupersededWarning : std::string_view();
  if (detail_level == "l1") {
    return {fmt::format("{}. (#{}) [{}] \"{}\"\n   →({})→ \"{}\" (confidence: {}%)\n{}", index, edge.id, tag,
                        edge.from_text, edge.relation, edge.to_text, p, warning),
            60};
  }
  return {fmt::format("{}. (#{}) [{}] \"{}\"\n   →({})→ \"{}\"\n   confidence: {}%\n{}\n", index, edge.id, tag,
                      edge.from_text, edge.relation, edge.to_text, p, warning),
          100};
}

}  // namespace quorvane::memory
