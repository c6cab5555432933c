// Relation kinds of the activation graph's edges and their weight factors.
// Pure functions and constants; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvane::hippocampus {

// Kind codes carried by every graph edge.
inline constexpr std::uint8_t kCaused = 0;
inline constexpr std::uint8_t kEnabled = 1;
inline constexpr std::uint8_t kPrevented = 2;
inline constexpr std::uint8_t kNoEffect = 3;  // also unknown relation texts and fact-scope links
inline constexpr std::uint8_t kFact = 4;      // fact-chunk links
inline constexpr std::uint8_t kMeta = 5;      // meta edges
inline constexpr std::uint8_t kCooccurrence = 6;
// Origin kind of a seed or of a node no edge reached.
inline constexpr std::uint8_t kNoKind = 255;

// Effective weight = base weight x RELATION_FACTORS[kind], in single precision.
inline constexpr std::array<float, 7> RELATION_FACTORS = {1.0f, 0.5f, -0.3f, 0.0f, 0.8f, 0.6f, 1.0f};

// The factor of a kind code; 0 for codes above 6, which the graph never holds.
constexpr float relation_factor(std::uint8_t kind) {
  return kind < RELATION_FACTORS.size() ? RELATION_FACTORS[kind] : 0.0f;
}

struct Relation {
  // Exact, case-sensitive: "caused" 0, "enabled" 1, "prevented" 2, "fact" 4,
  // "meta" 5, "co_occurrence" or "co-occurrence" 6; anything else 3.
  static std::uint8_t parse_code(std::string_view text);
  // "caused", "enabled", "prevented", "no_effect", "fact", "meta",
  // "co_occurrence"; "" for any other code.
  static std::string_view name(std::uint8_t kind);
};

}  // namespace quorvane::hippocampus
