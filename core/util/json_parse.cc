#include "core/util/json_parse.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

using Json = nlohmann::json;

// Builds the document from parser events like nlohmann's own DOM builder,
// stopping the parse at a refused duplicate member or too deep a nesting.
class BoundedDomBuilder {
 public:
  BoundedDomBuilder(Json& root, JsonLimits limits) : root_(root), limits_(limits) {}

  bool null() { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool v) { return put(Json(v)) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)) != nullptr; }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)) != nullptr; }
  // Copied, not moved: the copy is sized to fit, and the lexer keeps its
  // grown buffer for the next string.
  bool string(Json::string_t& v) { return put(Json(v)) != nullptr; }
  bool binary(Json::binary_t&) { return false; }  // never produced by JSON text

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    auto& members = stack_.back()->get_ref<Json::object_t&>();
    auto [it, inserted] = members.try_emplace(k);
    if (!inserted && (limits_.duplicates == JsonDuplicates::kReject ||
                      (limits_.refuse_repeat != nullptr && limits_.refuse_repeat(stack_.size(), k)))) {
      error_ = fmt::format("duplicate field `{}`", k);
      return false;
    }
    member_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& ex) {
    std::string_view msg = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (msg.starts_with("[json.exception.")) {
      if (auto end = msg.find("] "); end != std::string_view::npos) msg.remove_prefix(end + 2);
    }
    error_ = std::string(msg);
    return false;
  }

  std::string take_error() { return error_.empty() ? std::string("invalid JSON") : std::move(error_); }

 private:
  bool open(Json::value_t type) {
    if (stack_.size() >= limits_.max_depth) {
      error_ = fmt::format("nesting deeper than {} levels", limits_.max_depth);
      return false;
    }
    stack_.push_back(put(Json(type)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  // Places a value at the current position and returns where it now lives.
  Json* put(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* parent = stack_.back();
    if (parent->is_array()) {
      auto& items = parent->get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  Json& root_;
  JsonLimits limits_;
  std::vector<Json*> stack_;  // open containers; a parent never grows while a child is open
  Json* member_ = nullptr;    // slot of the member whose value comes next
  std::string error_;
};

}  // namespace

Result<Json> parse_json_exact(std::string_view text, JsonLimits limits) {
  if (text.starts_with("\xEF\xBB\xBF")) return Error("expected value at line 1, column 1 (byte-order mark)");
  Json root;
  BoundedDomBuilder builder(root, limits);
  if (!Json::sax_parse(text.data(), text.data() + text.size(), &builder, Json::input_format_t::json,
                       /*strict=*/true)) {
    return Error(builder.take_error());
  }
  return root;
}

std::optional<Json> parse_json_value(std::string_view text, JsonLimits limits) {
  auto parsed = parse_json_exact(text, limits);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

std::string_view json_kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

}  // namespace quorvane
