// Chat-completions client: one system and one user message to an
// OpenAI-style endpoint, one text back. One HTTP request per call, never
// retried, no state between calls; all functions are thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/settings/endpoints.h"
#include "core/util/error.h"

namespace quorvane::llm {

// Chat timeout when QUORVANE_HTTP_TIMEOUT_SECS gives none.
inline constexpr std::uint64_t kDefaultHttpTimeoutSecs = 8;
// Lowest timeout of the extraction and distillation requests, which are long.
inline constexpr std::uint64_t kLongRequestMinTimeoutSecs = 120;

// QUORVANE_HTTP_TIMEOUT_SECS as whole seconds: an optional "+" then decimal
// digits only, fitting 64 bits and above 0; anything else gives 8. Never 0.
std::uint64_t http_timeout_secs();

// Timeout of the long extraction and distillation requests: the larger of
// 120 seconds and http_timeout_secs().
std::uint64_t long_request_timeout_secs();

// POSTs {base_url without trailing "/"}/chat/completions with the body
// {"model","messages":[system,user],"max_tokens","temperature"} and a total
// timeout of `timeout_secs`. Returns the first choice's content passed
// through strip_code_fences.
//
// Errors, in the order they can occur: the transport's error ("error sending
// request for url (...)", the timeout included); "LLM API returned status {}"
// ("401 Unauthorized") for a status outside 200..299; "error decoding response
// body" (cause: the JSON parser's message) for a body of the wrong shape;
// "No choices in LLM response".
Result<std::string> chat_request(std::uint64_t timeout_secs, const LlmConfig& config,
                                 std::string_view system, std::string_view user,
                                 std::uint32_t max_tokens, float temperature);

// The same request for the command-line front end.
inline Result<std::string> cli_chat_request(std::uint64_t timeout_secs, const LlmConfig& config,
                                            std::string_view system, std::string_view user,
                                            std::uint32_t max_tokens, float temperature) {
  return chat_request(timeout_secs, config, system, user, max_tokens, temperature);
}

// chat_request with the timeout of http_timeout_secs(), read at the call.
Result<std::string> chat_completion(const LlmConfig& config, std::string_view system,
                                    std::string_view user, std::uint32_t max_tokens,
                                    float temperature);

// The exact request body of a chat request (compact JSON, members in order).
std::string chat_request_body(std::string_view model, std::string_view system,
                              std::string_view user, std::uint32_t max_tokens, float temperature);

// `temperature` as JSON: the shortest decimal that reads back as the same
// 32-bit float, with ".0" added to whole numbers ("0.0", "0.7"); "null" when
// not finite.
std::string format_temperature(float temperature);

// Trims Unicode white space; when the text then starts with a fence of three
// backticks, removes leading "```json" repeats, leading "```" repeats,
// trailing "```" repeats and trims again. Returns a view into `text`.
std::string_view strip_code_fences(std::string_view text);

// "#3, #12" for {3, 12}; "" for none.
std::string format_id_list(std::span<const std::int64_t> ids);

}  // namespace quorvane::llm
