#include "core/llm/strict_json.h"

#include <fmt/format.h>

#include <vector>

namespace quorvane::llm {
namespace {

using nlohmann::json;

// Builds the document like nlohmann's own DOM parser, but fails on a member
// name that occurs twice in one object instead of keeping the last one.
class StrictDomBuilder : public nlohmann::json_sax<json> {
 public:
  explicit StrictDomBuilder(json& root) : root_(root) {}

  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool string(string_t& v) override { return value(std::move(v)); }
  bool binary(binary_t& v) override { return value(std::move(v)); }

  bool start_object(std::size_t) override {
    json* slot = place(json::object());
    stack_.push_back(slot);
    return true;
  }
  bool key(string_t& name) override {
    json* obj = stack_.back();
    if (obj->contains(name)) {
      error_ = fmt::format("duplicate field `{}`", name);
      return false;
    }
    pending_ = &(*obj)[name];
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    json* slot = place(json::array());
    stack_.push_back(slot);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string_view msg = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (msg.starts_with("[json.exception.")) {
      if (auto end = msg.find("] "); end != std::string_view::npos) msg.remove_prefix(end + 2);
    }
    error_ = std::string(msg);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  template <class V>
  bool value(V&& v) {
    place(json(std::forward<V>(v)));
    return true;
  }

  // Puts `v` where the next value goes and returns where it now lives.
  json* place(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    *pending_ = std::move(v);
    return pending_;
  }

  json& root_;
  std::vector<json*> stack_;  // open containers; a parent never grows while a child is open
  json* pending_ = nullptr;   // member slot created by the last key()
  std::string error_;
};

}  // namespace

Result<json> parse_strict_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return Error("expected value at line 1, column 1 (byte-order mark)");
  json root;
  StrictDomBuilder builder(root);
  bool ok = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                            /*strict=*/true);
  if (!ok) return Error(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return root;
}

std::string_view json_kind(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a floating-point number";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

}  // namespace quorvane::llm
