#include "core/session/json_line.h"

#include <string>
#include <utility>
#include <vector>

namespace quorvane::session {
namespace {

using Json = nlohmann::json;

// Builds the document from parser events like nlohmann's own DOM builder,
// but refuses duplicate members and excessive depth by stopping the parse.
// The parser itself is iterative, so deep input never recurses here.
class StrictDomBuilder {
 public:
  explicit StrictDomBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool v) { return put(Json(v)) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)) != nullptr; }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)) != nullptr; }
  // Copied, not moved: the copy is sized to fit, and the lexer keeps its
  // grown buffer for the next string instead of growing a new one.
  bool string(Json::string_t& v) { return put(Json(v)) != nullptr; }
  bool binary(Json::binary_t&) { return false; }  // never produced by JSON text

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    auto& members = stack_.back()->get_ref<Json::object_t&>();
    auto [it, inserted] = members.try_emplace(k);
    if (!inserted) return false;  // a member named twice
    member_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  bool open(Json::value_t type) {
    if (stack_.size() >= kMaxJsonDepth) return false;
    Json* v = put(Json(type));
    stack_.push_back(v);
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
  std::vector<Json*> stack_;
  Json* member_ = nullptr;
};

}  // namespace

std::optional<Json> parse_json_line(std::string_view text) {
  // The JSON grammar has no byte-order mark; the library would skip one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  Json root;
  StrictDomBuilder builder(root);
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (!Json::sax_parse(first, last, &builder, Json::input_format_t::json, /*strict=*/true)) {
    return std::nullopt;
  }
  return root;
}

}  // namespace quorvane::session
