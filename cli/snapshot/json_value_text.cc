/*
 * Replays a parsed nlohmann::json value into a JsonWriter over a local string, so quoted outside
 * values get the same escaping and number layout as snapshot output. write recurses once per array
 * element and object member. Each scalar type maps to one writer call, and binary or discarded
 * values are written as null.
 */
#include "cli/snapshot/json_value_text.h"

#include <nlohmann/json.hpp>

#include "cli/snapshot/json_writer.h"

namespace quorvane::snapshot {
namespace {

void write(JsonWriter& w, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: w.null(); break;
    case nlohmann::json::value_t::boolean: w.boolean(v.get<bool>()); break;
    // Signed and unsigned integers go to separate writer calls, so a value above INT64_MAX, such
    // as 2^64-1, is written in full rather than wrapped.
    case nlohmann::json::value_t::number_integer: w.integer(v.get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: w.unsigned_integer(v.get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: w.number(v.get<double>()); break;
    case nlohmann::json::value_t::string: w.string(v.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array:
      w.begin_array();
      for (const auto& item : v) write(w, item);
      w.end_array();
      break;
    case nlohmann::json::value_t::object:
      // The members of nlohmann::json are kept sorted by key bytes.
      w.begin_object();
      for (const auto& [key, item] : v.items()) {
        // The writer escapes the key, and its after-key flag keeps a comma from landing between
        // the colon and this member's value.
        w.key(key);
        write(w, item);
      }
      w.end_object();
      break;
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: w.null(); break;
  }
}

}  // namespace

std::string json_value_text(const nlohmann::json& value) {
  std::string out;
  JsonWriter w(out);
  write(w, value);
  return out;
}

}  // namespace quorvane::snapshot
