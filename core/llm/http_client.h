// A small HTTP client for the model services: JSON POST requests with a
// bearer key and a total timeout, over libcurl (TLS verification on, http and
// https only, no redirects followed).
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::llm {

// "401 Unauthorized", or "599 <unknown status code>" for a code without a
// standard reason phrase.
std::string status_text(long code);

// `base_url` without its trailing slashes, followed by `path` ("/embeddings").
std::string endpoint_url(std::string_view base_url, std::string_view path);

struct HttpReply {
  long status = 0;
  std::string body;  // left empty when the status is outside 200..299
};

// One client with a fixed total timeout (connecting, sending, waiting and
// reading the whole body). Thread-safe: concurrent requests each take their
// own connection handle; idle handles, with their open connections, are kept
// for the next request. Nothing is logged, so the key never reaches a log.
class HttpClient {
 public:
  static constexpr std::size_t kNoBodyLimit = std::numeric_limits<std::size_t>::max();

  // A reply body longer than `max_body_bytes` ends the transfer with an error
  // instead of being read into memory.
  explicit HttpClient(std::chrono::milliseconds timeout, std::size_t max_body_bytes = kNoBodyLimit);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  std::chrono::milliseconds timeout() const;

  // Sends `body` as "Content-Type: application/json" with "Authorization:
  // Bearer {bearer_key}". Returns the status and, for 2xx replies, the whole
  // body. On a transport failure (connection, TLS, the timeout, a bad URL or
  // header value) returns "error sending request for url ({url})" caused by
  // the transport's own message; a 2xx body over the size limit gives "error
  // reading response body" caused by "body exceeds {} bytes". A request is
  // never sent without the timeout.
  Result<HttpReply> post_json(std::string_view url, std::string_view bearer_key,
                              std::string_view body) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::llm
