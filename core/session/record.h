// Typed access to the members of session-log records, shared by the readers.
// Internal to core/session (pulls in nlohmann/json). Pure functions.
//
// A record is a JSON object read from one line. A member of the wrong JSON
// type makes the whole line unreadable; members a record does not name are
// ignored. Content blocks inside a record are read loosely instead: a member
// of the wrong type there only counts as absent.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::session::record {

using Json = nlohmann::json;

// Member `key` of the object `object`, or nullptr when absent.
inline Json* find(Json& object, std::string_view key) {
  auto& members = object.get_ref<Json::object_t&>();
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}
inline const Json* find(const Json& object, std::string_view key) {
  const auto& members = object.get_ref<const Json::object_t&>();
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

// A member that must be present and a string. False when it is not.
inline bool required_string(Json& object, std::string_view key, std::string*& out) {
  Json* v = find(object, key);
  out = v != nullptr ? v->get_ptr<std::string*>() : nullptr;
  return out != nullptr;
}

// A member that may be absent or null, else must be a string; `out` is
// nullptr for absent or null. False for any other type.
inline bool nullable_string(Json& object, std::string_view key, std::string*& out) {
  out = nullptr;
  Json* v = find(object, key);
  if (v == nullptr || v->is_null()) return true;
  out = v->get_ptr<std::string*>();
  return out != nullptr;
}

// Like nullable_string, for a member that must be an object.
inline bool nullable_object(Json& object, std::string_view key, Json*& out) {
  out = nullptr;
  Json* v = find(object, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_object()) return false;
  out = v;
  return true;
}

// The string member `key` of a loosely read object (a content block), or
// nullptr when the value is not an object, or the member is absent or not a string.
inline const std::string* loose_string(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* v = find(object, key);
  return v != nullptr ? v->get_ptr<const std::string*>() : nullptr;
}

// The text of a loose string member, or "" when there is none.
inline std::string loose_text(const Json& object, std::string_view key) {
  const std::string* s = loose_string(object, key);
  return s != nullptr ? *s : std::string();
}

// Compact JSON text (members ordered by key); "" when serialisation fails.
inline std::string compact(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception&) {
    return {};
  }
}

// The compact text of member `key`, or "" when it is absent.
inline std::string compact_member(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  return v != nullptr ? compact(*v) : std::string();
}

}  // namespace quorvane::session::record
