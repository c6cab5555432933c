// Rows of the recall audit as read back (one row per unified recall).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::store {

struct RecallAuditRow {
  std::int64_t id = 0;
  std::int64_t created_at = 0;  // Unix seconds
  std::string query;
  std::optional<std::string> task_tag;
  std::string server;  // engine label: "core", "mcp-stdio", "mcp-http"
  std::string mode;
  nlohmann::json seeds;  // seeds_json parsed; null when it is not valid JSON
  std::int64_t activated_nodes = 0;
  std::int64_t max_hop = 0;
  nlohmann::json results;  // results_json parsed; null when it is not valid JSON
  double latency_ms = 0.0;
  std::int64_t result_count = 0;
};

}  // namespace quorvane::store
