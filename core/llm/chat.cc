/*
 * Builds an OpenAI-style chat-completions request, sends it through HttpClient and pulls the first
 * choice's text out of the reply. chat_completion reads the timeout setting and calls
 * chat_request. chat_request turns seconds into an HttpClient timeout, serialises the body with
 * chat_request_body (whose temperature text comes from format_temperature), checks the HTTP
 * status, validates the JSON with read_chat_response and strips code fences from the content. No
 * state is kept between calls, and each call makes exactly one POST.
 */
#include "core/llm/chat.h"

#include <fmt/format.h>

#include <algorithm>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/llm/http_client.h"
#include "core/util/json_parse.h"
#include "core/util/quote.h"
#include "core/settings/settings.h"
#include "core/util/text.h"

namespace quorvane::llm {
namespace {

using nlohmann::json;

// Every body-shape failure gets this one outer message, with the specific reason as its single
// cause, so callers can match on the outer text alone.
Error decoding_error(std::string cause) {
  return Error::wrap("error decoding response body", Error(std::move(cause)));
}

// Builds the reason text, e.g. "choices[0].message.content: invalid type: ..., expected a string",
// with the value's kind as named by json_kind_name.
std::string type_message(std::string_view where, const json& v, std::string_view expected) {
  return fmt::format("{}: invalid type: {}, expected {}", where, json_kind_name(v), expected);
}

// Reads choices[0].message.content, checking the shape of every choice.
Result<std::string> read_chat_response(const std::string& body) {
  auto parsed = parse_json_exact(body);
  if (!parsed.ok()) return decoding_error(parsed.error().what());
  const json& doc = *parsed;
  if (!doc.is_object()) return decoding_error(type_message("response", doc, "an object"));
  auto choices = doc.find("choices");
  if (choices == doc.end()) return decoding_error("missing field `choices`");
  if (!choices->is_array()) return decoding_error(type_message("choices", *choices, "an array"));
  std::string first;
  // Every choice, not just the first, must have an object message with string role and content, so
  // a bad later choice fails the whole reply; the emptiness check comes after the loop, so a shape
  // error is reported before emptiness.
  for (std::size_t i = 0; i < choices->size(); ++i) {
    const json& choice = (*choices)[i];
    std::string where = fmt::format("choices[{}]", i);
    if (!choice.is_object()) return decoding_error(type_message(where, choice, "an object"));
    auto message = choice.find("message");
    if (message == choice.end()) return decoding_error(where + ": missing field `message`");
    where += ".message";
    if (!message->is_object()) return decoding_error(type_message(where, *message, "an object"));
    for (const char* field : {"role", "content"}) {
      auto f = message->find(field);
      if (f == message->end()) return decoding_error(fmt::format("{}: missing field `{}`", where, field));
      if (!f->is_string()) {
        return decoding_error(type_message(fmt::format("{}.{}", where, field), *f, "a string"));
      }
    }
    if (i == 0) first = (*message)["content"].get<std::string>();
  }
  // An empty choices array is the one failure returned without the decoding prefix.
  if (choices->empty()) return Error("No choices in LLM response");
  return first;
}

}  // namespace

std::string_view strip_code_fences(std::string_view text) {
  constexpr std::string_view kFence = "```";
  constexpr std::string_view kJsonFence = "```json";
  text = trim(text);
  // Text that does not start with a fence is returned only trimmed, so prose before a fence keeps
  // its fences.
  if (!text.starts_with(kFence)) return text;
  while (text.starts_with(kJsonFence)) text.remove_prefix(kJsonFence.size());
  while (text.starts_with(kFence)) text.remove_prefix(kFence.size());
  while (text.ends_with(kFence)) text.remove_suffix(kFence.size());
  // Example: "```yaml\nk: v\n```" loses both fences but keeps the language tag, giving "yaml\nk:
  // v".
  return trim(text);
}

std::string format_id_list(std::span<const std::int64_t> ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("#{}", ids[i]);
  }
  return out;
}

std::string format_temperature(float t) {
  if (!std::isfinite(t)) return "null";
  // Shortest round-trip digits, then laid out the way JSON writers of 32-bit
  // floats commonly do: plain decimals for moderate magnitudes, an exponent
  // without "+" or leading zeros otherwise, ".0" on whole numbers.
  char buf[64];
  // Scientific form without a precision makes std::to_chars give the shortest digits that
  // round-trip, e.g. 0.7f becomes "7e-01" and 1e20f becomes "1e+20".
  auto res = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  // std::from_chars takes no leading '+', hence the strip above; a '-' is read as the sign.
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  int n = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // position of the decimal point after the first digit run
  // Whole number that fits: 1e8f has digits "1" and kk 9, so eight zeros and ".0" give
  // "100000000.0"; 0.0f gives "0.0" the same way.
  if (kk >= n && kk <= 13) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 13) {
    // Point inside the digits: 1.2345678f has digits "12345678" and kk 1, giving "1.2345678".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -6 && kk <= 0) {
    // Small magnitude: 0.7f has kk 0, giving "0.7"; 0.0001f has kk -3, giving "0.0001".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Exponent form: 1.5e-7f has kk -6, below the plain range, giving "1.5e-7"; 1e20f has kk 21,
    // giving "1e20".
    out += digits.substr(0, 1);
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::uint64_t http_timeout_secs() {
  auto v = settings::config_get("QUORVANE_HTTP_TIMEOUT_SECS");
  if (!v) return kDefaultHttpTimeoutSecs;
  std::string_view s = *v;
  // from_chars takes no '+', so one is removed by hand; a lone "+" becomes empty and falls back to
  // the default.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return kDefaultHttpTimeoutSecs;
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Out-of-range values ("18446744073709551616"), trailing text ("30s"), a leading space or '-',
  // and zero all fall back to the default, so the result is never 0.
  if (ec != std::errc() || ptr != s.data() + s.size() || n == 0) return kDefaultHttpTimeoutSecs;
  return n;
}

std::uint64_t long_request_timeout_secs() {
  return std::max(kLongRequestMinTimeoutSecs, http_timeout_secs());
}

std::string chat_request_body(std::string_view model, std::string_view system, std::string_view user,
                              std::uint32_t max_tokens, float temperature) {
  std::string body;
  // Reserves room for the three strings plus the fixed JSON text; quoting may still grow the
  // string past this.
  body.reserve(system.size() + user.size() + model.size() + 128);
  body += R"({"model":)";
  body += json_quoted_lossy(model);
  body += R"(,"messages":[{"role":"system","content":)";
  body += json_quoted_lossy(system);
  body += R"(},{"role":"user","content":)";
  body += json_quoted_lossy(user);
  body += R"(}],"max_tokens":)";
  body += std::to_string(max_tokens);
  body += R"(,"temperature":)";
  body += format_temperature(temperature);
  body += '}';
  return body;
}

Result<std::string> chat_request(std::uint64_t timeout_secs, const LlmConfig& config,
                                 std::string_view system, std::string_view user,
                                 std::uint32_t max_tokens, float temperature) {
  // Seconds beyond what milliseconds can count are capped, never dropped.
  constexpr std::uint64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1000;
  // Example: UINT64_MAX seconds become kMaxSecs, which still fits std::int64_t when multiplied by
  // 1000, so the conversion cannot overflow; post_json then clamps it again to libcurl's range.
  HttpClient client(std::chrono::milliseconds(static_cast<std::int64_t>(std::min(timeout_secs, kMaxSecs)) * 1000));
  std::string body = chat_request_body(config.model, system, user, max_tokens, temperature);
  QV_ASSIGN(HttpReply reply,
            client.post_json(endpoint_url(config.base_url, "/chat/completions"), config.api_key, body));
  // A non-2xx reply is reported by its status alone, because HttpClient returns no body for it.
  if (reply.status < 200 || reply.status > 299) {
    return Error(fmt::format("LLM API returned status {}", status_text(reply.status)));
  }
  QV_ASSIGN(std::string content, read_chat_response(reply.body));
  // strip_code_fences returns a view into content, so the result is copied before content goes out
  // of scope.
  return std::string(strip_code_fences(content));
}

Result<std::string> chat_completion(const LlmConfig& config, std::string_view system,
                                    std::string_view user, std::uint32_t max_tokens, float temperature) {
  return chat_request(http_timeout_secs(), config, system, user, max_tokens, temperature);
}

}  // namespace quorvane::llm
