// Strict JSON reading for model replies and service responses (internal to
// the model clients; includes nlohmann/json, so keep it out of public headers).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::llm {

// Parses `text` as exactly one JSON value with only JSON white space (space,
// tab, line feed, carriage return) around it. Unlike a plain parse, an object
// with a repeated member name and a leading byte-order mark are errors. The
// error is the parser's message.
Result<nlohmann::json> parse_strict_json(std::string_view text);

// "a string", "null", "a boolean", ... for messages about unexpected values.
std::string_view json_kind(const nlohmann::json& v);

}  // namespace quorvane::llm
