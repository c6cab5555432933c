/*
 * Turns one line of text into either an McpMessage or a ready error answer, checking the JSON-RPC
 * 2.0 shape in a fixed order. It writes answer lines by plain concatenation, inserting the id text
 * and the result text verbatim. The parsed document is held through a shared pointer, so copies of
 * a message share it.
 */
#include "cli/mcp/jsonrpc.h"

#include <nlohmann/json.hpp>

#include "core/util/json_parse.h"
#include "core/util/quote.h"

namespace quorvane::mcp {
namespace {

using Json = nlohmann::json;

const Json& null_json() {
  // Allocated once and never destroyed, so the returned reference stays valid even while other
  // statics are destroyed at exit.
  static const Json* null = new Json(nullptr);
  return *null;
}

// Signed and unsigned integers both count; 1.5, null, booleans, arrays and objects do not.
bool usable_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

// Output is compact, and invalid UTF-8 in a string id is replaced instead of making the dump
// throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

const nlohmann::json& McpMessage::params() const {
  if (!doc_) return null_json();
  auto it = doc_->find("params");
  return it == doc_->end() ? null_json() : *it;
}

std::variant<McpMessage, std::string> McpMessage::parse(std::string_view text) {
  auto parsed = parse_json_exact(text, kLenientJson);
  if (!parsed.ok()) return error_line("null", kParseError, "Parse error");
  auto doc = std::make_shared<Json>(std::move(parsed).value());
  if (!doc->is_object()) return error_line("null", kInvalidRequest, "Invalid Request");

  const auto id_it = doc->find("id");
  const bool has_id = id_it != doc->end();
  // Worked out before the other checks so that later -32600 answers can echo the id; an id of 1.5
  // or null becomes "null".
  const std::string id_json = has_id && usable_id(*id_it) ? dump(*id_it) : "null";
  const auto invalid = [&] { return error_line(id_json, kInvalidRequest, "Invalid Request"); };

  const auto version = doc->find("jsonrpc");
  if (version == doc->end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
    return invalid();
  }
  McpMessage m;
  const auto method = doc->find("method");
  if (method != doc->end()) {
    if (!method->is_string()) return invalid();
    const auto params = doc->find("params");
    if (params != doc->end() && !params->is_object() && !params->is_null()) return invalid();
    // A request with an unusable id is refused even though its method and params are fine.
    if (has_id && !usable_id(*id_it)) return invalid();
    m.kind_ = has_id ? Kind::kRequest : Kind::kNotification;
    m.method_ = method->get<std::string>();
  } else if (has_id && (doc->contains("result") || doc->contains("error"))) {
    m.kind_ = Kind::kResponse;
  } else {
    return invalid();
  }
  m.id_json_ = id_json;
  m.doc_ = std::move(doc);
  return m;
}

std::string response_line(std::string_view id_json, const RpcOutcome& outcome) {
  if (const auto* error = std::get_if<RpcError>(&outcome)) return error_line(id_json, error->code, error->message);
  const std::string& result = std::get<std::string>(outcome);
  std::string line;
  line.reserve(32 + id_json.size() + result.size());
  line += R"({"jsonrpc":"2.0","id":)";
  line += id_json;
  line += R"(,"result":)";
  line += result;
  line += '}';
  return line;
}

std::string error_line(std::string_view id_json, int code, std::string_view message) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += id_json;
  line += R"(,"error":{"code":)";
  line += std::to_string(code);
  line += R"(,"message":)";
  line += json_quoted_lossy(message);
  line += "}}";
  return line;
}

}  // namespace quorvane::mcp
