/*
 * Renders lists of ids or of texts as compact JSON array strings.
 */
#include "core/memory/ops/json_lists.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace quorvane::memory::ops {

// Joins with bare commas, so {1,2,3} gives "[1,2,3]" and an empty span gives "[]".
std::string json_int_array(std::span<const std::int64_t> ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

std::string json_text_array(std::span<const std::string> texts) {
  nlohmann::json array = nlohmann::json::array();
  for (const std::string& t : texts) array.push_back(t);
  // Compact output; invalid UTF-8 is replaced rather than thrown.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvane::memory::ops
