#include "core/extraction/bounded_json.h"

#include <string>
#include <utility>
#include <vector>

namespace quorvane::extraction {
namespace {

using Json = nlohmann::json;

// Builds the tree from parser events, stopping the parse as soon as the
// nesting goes deeper than allowed.
class BoundedDomBuilder {
 public:
  BoundedDomBuilder(Json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool v) { return put(Json(v)) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)) != nullptr; }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)) != nullptr; }
  bool string(Json::string_t& v) { return put(Json(std::move(v))) != nullptr; }
  bool binary(Json::binary_t&) { return false; }  // never produced by JSON text

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    auto& members = stack_.back()->get_ref<Json::object_t&>();
    member_ = &members[k];  // a repeated name overwrites the earlier value
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  bool open(Json::value_t type) {
    if (stack_.size() >= max_depth_) return false;
    stack_.push_back(put(Json(type)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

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
  std::size_t max_depth_;
  std::vector<Json*> stack_;  // open containers; a parent never grows while a child is open
  Json* member_ = nullptr;    // slot of the member whose value comes next
};

}  // namespace

std::optional<Json> parse_json_bounded(std::string_view text, std::size_t max_depth) {
  // The JSON grammar has no byte-order mark; the library would skip one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Json root;
  BoundedDomBuilder builder(root, max_depth);
  if (!Json::sax_parse(text.data(), text.data() + text.size(), &builder, Json::input_format_t::json,
                       /*strict=*/true)) {
    return std::nullopt;
  }
  return root;
}

}  // namespace quorvane::extraction
