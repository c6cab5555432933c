// Embedder: turns one text into one vector through an OpenAI-style
// embeddings endpoint. Thread-safe; its HTTP client (and so its open
// connections) is reused across calls.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "core/settings/endpoints.h"
#include "core/util/error.h"

namespace quorvane::llm {
class HttpClient;
}

namespace quorvane::embed {

// Total timeout of one embeddings request; QUORVANE_HTTP_TIMEOUT_SECS does
// not apply to embeddings.
inline constexpr std::chrono::milliseconds kEmbedTimeout{8000};

class Embedder {
 public:
  // `timeout` is fixed by the system; tests shorten it.
  explicit Embedder(EmbedConfig config, std::chrono::milliseconds timeout = kEmbedTimeout);
  ~Embedder();
  Embedder(Embedder&&) noexcept;
  Embedder& operator=(Embedder&&) noexcept;

  const EmbedConfig& config() const { return config_; }

  // One POST of {"model","input"} to {base_url without trailing "/"}/embeddings.
  // Returns the first "data" element's "embedding" (possibly empty), each
  // number rounded to the nearest 32-bit float.
  //
  // Errors: the transport's error ("error sending request for url (...)",
  // the timeout included); "Embedding API returned status {}"; "error
  // decoding response body" (cause: the JSON parser's message); "No embedding
  // in API response" when "data" is empty.
  Result<std::vector<float>> embed(std::string_view text) const;

 private:
  EmbedConfig config_;
  std::unique_ptr<llm::HttpClient> client_;
};

// embedder.embed(text).
Result<std::vector<float>> embed_request(const Embedder& embedder, std::string_view text);

// The exact request body: {"model":...,"input":...}, compact.
std::string embed_request_body(std::string_view model, std::string_view text);

}  // namespace quorvane::embed
