// Compact JSON text of a parsed value, in the snapshot writer's format
// (json_writer.h): how messages quote a value read from outside.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace quorvane::snapshot {

// The value written compactly: object members in ascending byte order of
// their keys, numbers as parsed (a float keeps its decimal point, 1.0).
// The nesting depth is the parser's bound. Pure; thread-safe.
std::string json_value_text(const nlohmann::json& value);

}  // namespace quorvane::snapshot
