/*
 * Turns an agent's assistant messages into recorded decisions through a chat model. The first
 * max_messages messages are taken; each one of at least 100 bytes is cut to 2000 characters and
 * sent with a fixed extraction prompt. The first choice's content is read as the list of
 * decisions. Each decision is then scored by judge_lesson and stored as a "caused" edge from
 * decision to reasoning. Every failure is logged as a warning and counted or skipped; none ends
 * the run or is returned.
 */
#include "core/extraction/reasoning_extractor.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/extraction/reasoning_reply.h"
#include "core/llm/chat.h"
#include "core/llm/http_client.h"
#include "core/llm/judges.h"
#include "core/store/store.h"
#include "core/util/clock.h"
#include "core/util/json_parse.h"
#include "core/util/log.h"
#include "core/util/text.h"

namespace quorvane::extraction {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kLogTarget = "quorvane::reasoning_extractor";

constexpr std::string_view kSystemPrompt =
    "You are extracting decisions from an AI agent's reasoning text.\n"
    "\n"
    "Read the following assistant message and extract any DECISIONS or LESSONS that would be valuable to "
    "remember for future similar tasks. Focus on:\n"
    "- Architecture/design choices (\"I chose X over Y because...\")\n"
    "- Strategy decisions (\"Let's do X first, then Y\")\n"
    "- Debugging insights (\"The root cause was X, which means Y\")\n"
    "- Rejections of alternatives (\"X won't work because...\")\n"
    "- Surprising findings (\"Contrary to expectation, X caused Y\")\n"
    "\n"
    "DO NOT extract:\n"
    "- Routine descriptions of what was done\n"
    "- Factual observations without decision value\n"
    "- Questions to the user\n"
    "\n"
    "Respond with ONLY a JSON array (empty if no decisions worth remembering):\n"
    "[{\"decision\": \"<what was decided>\", \"reasoning\": \"<why it matters>\"}]\n"
    "\n"
    "Maximum 3 decisions per message. Be selective.";

constexpr std::size_t kMinMessageBytes = 100;
constexpr std::size_t kMaxUserChars = 2000;
constexpr std::uint32_t kMaxTokens = 500;
constexpr float kTemperature = 0.0f;
constexpr std::string_view kTaskTag = "reasoning";
constexpr std::string_view kDiscoveredBy = "llm_inferred";
constexpr double kJudgeFailedConfidence = 0.5;
// A reply of 500 tokens is a few kilobytes; a body far beyond that is not a
// chat reply and is not read into memory.
constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;

// The content of the first choice, or "[]" when the reply has none that is a string.
std::string reply_content(const Json& doc) {
  // Any missing or mistyped step yields "[]", the same empty array the prompt asks for when
  // nothing is worth remembering.
  if (!doc.is_object()) return "[]";
  auto choices = doc.find("choices");
  if (choices == doc.end() || !choices->is_array() || choices->empty()) return "[]";
  const Json& first = choices->front();
  if (!first.is_object()) return "[]";
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return "[]";
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return "[]";
  return content->get<std::string>();
}

// One extraction request: the reply text, or why there is none.
Result<std::string> request_decisions(const llm::HttpClient& client, const std::string& url,
                                      const LlmConfig& config, std::string_view user) {
  const std::string body = llm::chat_request_body(config.model, kSystemPrompt, user, kMaxTokens, kTemperature);
  QV_ASSIGN(llm::HttpReply reply, client.post_json(url, config.api_key, body));
  // Only 2xx replies are read; any other status fails this message with the status in the error
  // text.
  if (reply.status < 200 || reply.status > 299) return Error(fmt::format("LLM API status {}", reply.status));
  // kLenientJson sets the parse limits; the error text reports its depth bound.
  auto doc = parse_json_value(reply.body, kLenientJson);
  if (!doc) {
    return Error::wrap("error decoding response body",
                       Error(fmt::format("not one JSON value nested at most {} levels deep", kLenientJson.max_depth)));
  }
  return reply_content(*doc);
}

std::chrono::milliseconds secs_to_ms(std::uint64_t secs) {
  // Seconds beyond what milliseconds can count are capped, never dropped.
  constexpr std::uint64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1000;
  // kMaxSecs is the largest count whose product with 1000 still fits in int64_t, so even the
  // largest uint64_t input gives a finite, very long timeout.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(secs, kMaxSecs)) * 1000);
}

}  // namespace

std::string_view reasoning_system_prompt() { return kSystemPrompt; }

std::string reasoning_user_text(std::string_view message) {
  return truncate_chars(message, kMaxUserChars, "...");
}

std::uint64_t reasoning_request_timeout_secs() {
  return llm::long_request_timeout_secs();
}

ReasoningExtractStats extract_reasoning_decisions(const store::CausalStore& store,
                                                  const session::ParsedSession& session,
                                                  const LlmConfig& config, std::uint64_t max_messages) {
  // The default timeout is the shared long-request timeout, converted from seconds through
  // secs_to_ms.
  return extract_reasoning_decisions(store, session, config, max_messages,
                                     secs_to_ms(reasoning_request_timeout_secs()));
}

ReasoningExtractStats extract_reasoning_decisions(const store::CausalStore& store,
                                                  const session::ParsedSession& session,
                                                  const LlmConfig& config, std::uint64_t max_messages,
                                                  std::chrono::milliseconds request_timeout) {
  ReasoningExtractStats stats;
  // The count is at most the number of messages, so the cast cannot narrow. With max_messages 0 or
  // no messages, the run returns all-zero stats before any client is built.
  const std::size_t taken =
      static_cast<std::size_t>(std::min<std::uint64_t>(max_messages, session.assistant_messages.size()));
  stats.messages_scanned = taken;
  if (taken == 0) return stats;

  // One client for the whole run, so its connection is reused between texts.
  const llm::HttpClient client(request_timeout, kMaxReplyBytes);
  const std::string url = llm::endpoint_url(config.base_url, "/chat/completions");

  for (std::size_t i = 0; i < taken; ++i) {
    const std::string& message = session.assistant_messages[i];
    // Short messages count as scanned but not as LLM calls.
    if (message.size() < kMinMessageBytes) continue;
    ++stats.llm_calls;

    // A failed request or an undecodable reply is counted in llm_errors, and the loop moves to the
    // next message.
    auto reply = request_decisions(client, url, config, reasoning_user_text(message));
    if (!reply.ok()) {
      log::warn(kLogTarget, fmt::format("LLM extraction failed: {}", reply.error().chain()));
      ++stats.llm_errors;
      continue;
    }
    // A message counts toward messages_with_decisions only when at least one item came back.
    const std::vector<ExtractedDecision> items = read_extracted_decisions(*reply);
    if (items.empty()) continue;
    ++stats.messages_with_decisions;

    for (const ExtractedDecision& item : items) {
      ++stats.decisions_extracted;
      // When judging fails, the item is still stored at 0.5. Only a successful judgement below
      // kMinLessonConfidence drops it, and a dropped item still counts in decisions_extracted.
      double confidence = kJudgeFailedConfidence;
      if (auto judged = llm::judge_lesson(config, item.decision, item.reasoning); judged.ok()) {
        // NaN cannot come out of JSON; the negation keeps it out regardless.
        if (!(judged->confidence >= kMinLessonConfidence)) continue;
        // Judged confidences above 1 are capped at 1.0.
        confidence = std::min(judged->confidence, 1.0);
      }
      store::DecisionInput input;
      input.decision = item.decision;
      input.outcome = item.reasoning;
      input.relation = "caused";
      input.confidence = confidence;
      input.task_tag = kTaskTag;
      input.discovered_by = kDiscoveredBy;
      // Each item is stamped with the time it is written, not the time of the message.
      input.event_time = unix_now();
      if (auto written = store.record_decision_full(input); written.ok()) {
        ++stats.edges_inserted;
      } else {
        // A failed insert is logged and left out of edges_inserted; the remaining items are still
        // tried.
        log::warn(kLogTarget, fmt::format("Insert failed: {}", written.error().chain()));
      }
    }
  }
  return stats;
}

}  // namespace quorvane::extraction
