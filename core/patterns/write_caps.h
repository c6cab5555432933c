// The limits on meta edges written in one mining or transfer pass: at most
// `max_per_node` naming any one node id (at either end) and at most
// `max_total` in all. Not thread-safe; one per pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvane::patterns {

class WriteCaps {
 public:
  WriteCaps(std::uint64_t max_per_node, std::uint64_t max_total) : max_per_node_(max_per_node), max_total_(max_total) {}

  // The pass has taken `max_total` edges.
  bool total_reached() const { return taken_ >= max_total_; }
  // `node` already names `max_per_node` taken edges.
  bool node_full(std::string_view node) const;
  // Counts one edge between `from` and `to`.
  void take(std::string_view from, std::string_view to);

  std::uint64_t taken() const { return taken_; }

 private:
  std::uint64_t max_per_node_;
  std::uint64_t max_total_;
  std::uint64_t taken_ = 0;
  std::unordered_map<std::string, std::uint64_t> per_node_;
};

}  // namespace quorvane::patterns
