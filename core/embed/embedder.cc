/*
 * Sends one text to an OpenAI-style embeddings endpoint and decodes the reply. The body is built
 * by hand, posted through the Embedder's reused HTTP client, and any status outside 2xx becomes an
 * error. read_embed_response then checks every element of "data" and returns the first vector.
 * Shape and parse errors are wrapped under one outer message, with the specific cause kept inside.
 */
#include "core/embed/embedder.h"

#include <fmt/format.h>

#include "core/llm/http_client.h"
#include "core/util/json_parse.h"

namespace quorvane::embed {
namespace {

using nlohmann::json;

Error decoding_error(std::string cause) {
  return Error::wrap("error decoding response body", Error(std::move(cause)));
}

std::string type_message(std::string_view where, const json& v, std::string_view expected) {
  return fmt::format("{}: invalid type: {}, expected {}", where, json_kind_name(v), expected);
}

// Reads data[0].embedding, checking the shape of every element of "data".
Result<std::vector<float>> read_embed_response(const std::string& body) {
  auto parsed = parse_json_exact(body);
  if (!parsed.ok()) return decoding_error(parsed.error().what());
  const json& doc = *parsed;
  if (!doc.is_object()) return decoding_error(type_message("response", doc, "an object"));
  auto data = doc.find("data");
  if (data == doc.end()) return decoding_error("missing field `data`");
  if (!data->is_array()) return decoding_error(type_message("data", *data, "an array"));
  std::vector<float> first;
  // Every element is validated even though only the first is kept, so a malformed second element
  // fails the whole response.
  for (std::size_t i = 0; i < data->size(); ++i) {
    const json& item = (*data)[i];
    std::string where = fmt::format("data[{}]", i);
    if (!item.is_object()) return decoding_error(type_message(where, item, "an object"));
    auto emb = item.find("embedding");
    if (emb == item.end()) return decoding_error(where + ": missing field `embedding`");
    where += ".embedding";
    if (!emb->is_array()) return decoding_error(type_message(where, *emb, "an array"));
    std::vector<float> vec;
    vec.reserve(emb->size());
    for (std::size_t j = 0; j < emb->size(); ++j) {
      const json& x = (*emb)[j];
      if (!x.is_number()) return decoding_error(type_message(fmt::format("{}[{}]", where, j), x, "a number"));
      // Each number is read as a double and rounded to the nearest float.
      vec.push_back(static_cast<float>(x.get<double>()));
    }
    if (i == 0) first = std::move(vec);
  }
  // An empty array skips the loop and gets its own unwrapped message, not the decoding error.
  if (data->empty()) return Error("No embedding in API response");
  return first;
}

}  // namespace

Embedder::Embedder(EmbedConfig config, std::chrono::milliseconds timeout)
    : config_(std::move(config)), client_(std::make_unique<llm::HttpClient>(timeout)) {}
Embedder::~Embedder() = default;
Embedder::Embedder(Embedder&&) noexcept = default;
Embedder& Embedder::operator=(Embedder&&) noexcept = default;

std::string embed_request_body(std::string_view model, std::string_view text) {
  // Written by hand: the members' order is fixed, and invalid UTF-8 becomes
  // U+FFFD instead of failing the request.
  std::string out = R"({"model":)";
  // Compact output with non-ASCII left unescaped; invalid UTF-8 bytes are replaced rather than
  // throwing.
  out += json(std::string(model)).dump(-1, ' ', false, json::error_handler_t::replace);
  out += R"(,"input":)";
  out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
  out += '}';
  return out;
}

Result<std::vector<float>> Embedder::embed(std::string_view text) const {
  std::string body = embed_request_body(config_.model, text);
  QV_ASSIGN(llm::HttpReply reply,
            client_->post_json(llm::endpoint_url(config_.base_url, "/embeddings"), config_.api_key, body));
  // Any status outside 200–299 that reaches here becomes an error before the body is read.
  if (reply.status < 200 || reply.status > 299) {
    return Error(fmt::format("Embedding API returned status {}", llm::status_text(reply.status)));
  }
  return read_embed_response(reply.body);
}

Result<std::vector<float>> embed_request(const Embedder& embedder, std::string_view text) {
  return embedder.embed(text);
}

}  // namespace quorvane::embed
