// Helpers for tests that build small graphs by hand (header-only, test use).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/hippocampus/graph.h"

namespace quorvane::test {

// Builds a node row whose tag and scope start absent and whose q defaults to 0.5; any value given
// by the caller replaces the default.
inline hippocampus::GraphNodeRow node(std::string key, std::string text = "", float q = 0.5f, std::int64_t created_at = 0,
                         std::optional<std::string> tag = std::nullopt,
                         std::optional<std::string> scope = std::nullopt) {
  // An empty text is replaced by the key, so node("a") carries the text "a" rather than nothing.
  if (text.empty()) text = key;
  return hippocampus::GraphNodeRow{.key = std::move(key),
                      .text = std::move(text),
                      .tag = std::move(tag),
                      .scope = std::move(scope),
                      .created_at = created_at,
                      .q = q};
}

// Builds an edge row that defaults to kind kCaused, weight 1.0 and enabled, so edge("a", "b") is a
// live causal link of full weight.
inline hippocampus::GraphEdgeRow edge(std::string from, std::string to, std::uint8_t kind = hippocampus::kCaused, float weight = 1.0f,
                         bool enabled = true) {
  return hippocampus::GraphEdgeRow{.from = std::move(from), .to = std::move(to), .weight = weight, .enabled = enabled, .kind = kind};
}

// Nodes keyed "n0" .. "n{count-1}".
inline std::vector<hippocampus::GraphNodeRow> numbered_nodes(int count) {
  std::vector<hippocampus::GraphNodeRow> out;
  // A count of zero or less leaves the loop unrun and returns an empty vector.
  for (int i = 0; i < count; ++i) out.push_back(node("n" + std::to_string(i)));
  return out;
}

// Gives the key numbered_nodes uses for index i, e.g. n(3) is "n3".
inline std::string n(int i) { return "n" + std::to_string(i); }

}  // namespace quorvane::test
