/*
 * Counts edges per node id and in total so one pass can stop at its caps.
 */
#include "core/patterns/write_caps.h"

namespace quorvane::patterns {

bool WriteCaps::node_full(std::string_view node) const {
  const auto it = per_node_.find(std::string(node));
  // A node not yet seen counts as zero.
  const std::uint64_t n = it == per_node_.end() ? 0 : it->second;
  return n >= max_per_node_;
}

void WriteCaps::take(std::string_view from, std::string_view to) {
  // An edge from a node to itself counts twice toward that node.
  ++per_node_[std::string(from)];
  ++per_node_[std::string(to)];
  ++taken_;
}

}  // namespace quorvane::patterns
