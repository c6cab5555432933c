/*
 * Pins the extractor's prompt bytes, the layout of its user text, its timeout floor and the shape
 * of its request. It also drives extract_memories and extract_memories_cli against a fake model
 * server. Each extraction gets its own VirtualClock, so the back-off schedule is checked through
 * the waits and attempt starts that clock records. Each test builds its own server and environment
 * with use_for_models, so environment changes and queued replies or faults do not leak between
 * tests.
 */
#include "core/distill/memory_extractor_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/fake_model_server.h"
#include "tests/support/virtual_clock.h"

namespace quorvane::distill {
namespace {

using namespace std::chrono_literals;
using store::DistilledItem;
using store::MemoryKind;
using test::Endpoint;
using test::FakeModelServer;
using test::Fault;
using test::VirtualClock;
using Waits = std::vector<std::chrono::nanoseconds>;

// Each byte is xored in and then multiplied by a fixed 64-bit constant. Reading bytes as unsigned
// char keeps bytes above 0x7F, such as those of the UTF-8 arrows and dashes, from sign-extending.
std::uint64_t fnv1a64(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

TEST(MemoryExtractorPrompt, IsKeptByteForByte) {
  const std::string_view p = MEMORY_EXTRACTOR_PROMPT;
  // Byte size, line-feed count and hash together catch any edit. Swapping one "→" for "->"
  // shortens the prompt by one byte and changes the hash.
  EXPECT_EQ(p.size(), 11022u);
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 156);  // 157 lines, no final line feed
  EXPECT_EQ(fnv1a64(p), 0xf34bb5f0b38945d9ull);
  EXPECT_TRUE(p.starts_with("You are a Memory Extractor for a personal AI assistant. Your job is to extract"));
  EXPECT_TRUE(p.ends_with("\n\nReturn [] if nothing is worth remembering."));
}

TEST(MemoryExtractorUserText, ListsTheTurnsWithTrimmedMessages) {
  EXPECT_EQ(build_extractor_user_text("2025-03-01", {}), "Session date: 2025-03-01\n\nConversation:\n");

  // Only the message text is trimmed. The speaker " user " and the session date keep their spaces,
  // a line feed inside the text survives, and an empty text still gives "assistant: " followed by
  // a line feed.
  const std::vector<ConversationTurn> turns = {
      {" user ", "  I switched to oat milk.\nIt's better. \n"},
      {"assistant", ""},
      {"user", "\u3000全角\u3000"},  // ideographic spaces are white space too
  };
  EXPECT_EQ(build_extractor_user_text(" not a date ", turns),
            "Session date:  not a date \n\nConversation:\n"
            " user : I switched to oat milk.\nIt's better.\n"
            "assistant: \n"
            "user: 全角\n");
}

TEST(MemoryExtractorTimeout, IsAtLeastTwoMinutes) {
  FakeModelServer server;
  auto env = server.use_for_models();
  // With no override the floor of 120 applies. 300 is above it and is used as is, while 119 is
  // raised to 120.
  EXPECT_EQ(extractor_timeout_secs(), 120u);
  env.set("QUORVANE_HTTP_TIMEOUT_SECS", "300");
  EXPECT_EQ(extractor_timeout_secs(), 300u);
  env.set("QUORVANE_HTTP_TIMEOUT_SECS", "119");
  EXPECT_EQ(extractor_timeout_secs(), 120u);
}

TEST(ExtractMemories, SendsThePromptTheConversationAndTheLimits) {
  FakeModelServer server;
  auto env = server.use_for_models();
  // The reply is wrapped in a json code fence. The first item has no date, so it takes the session
  // date 2025-03-01, while the second keeps its own 2025-02-28.
  server.reply(
      "```json\n[{\"kind\": \"preference\", \"text\": \"User switched from almond milk to oat milk\", "
      "\"supersedes\": \"almond milk\"},\n {\"kind\": \"causal\", \"causal_relation\": \"prevented\", "
      "\"decision\": \"added retries\", \"text\": \"Timeouts stopped\", \"date\": \"2025-02-28\"}]\n```");
  const LlmConfig config{server.base_url(), "sk-test", "extract-model"};
  const std::vector<ConversationTurn> turns = {{"user", " I switched to oat milk. "}, {"assistant", "Noted."}};

  VirtualClock clock;
  auto items = extract_memories(config, "2025-03-01", turns, clock.retry_clock());
  ASSERT_TRUE(items.ok()) << items.error().chain();
  const std::vector<DistilledItem> want = {
      {.text = "User switched from almond milk to oat milk",
       .date = "2025-03-01",
       .supersedes = "almond milk",
       .kind = MemoryKind::kPreference},
      {.text = "Timeouts stopped",
       .date = "2025-02-28",
       .decision = "added retries",
       .kind = MemoryKind::kCausal,
       .relation = store::RelationCode::kPrevented},
  };
  EXPECT_EQ(*items, want);
  // A first-attempt success records no back-off waits.
  EXPECT_TRUE(clock.waits().empty());

  const auto requests = server.requests(Endpoint::kChat);
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.message("system"), MEMORY_EXTRACTOR_PROMPT);
  EXPECT_EQ(req.message("user"),
            "Session date: 2025-03-01\n\nConversation:\nuser: I switched to oat milk.\nassistant: Noted.\n");
  const auto body = nlohmann::json::parse(req.body);
  EXPECT_EQ(body["model"], "extract-model");
  EXPECT_EQ(body["max_tokens"], 8000);
  EXPECT_EQ(body["temperature"], 0.0);
  // Checks the serialized order and the literal "0.0" spelling of the JSON body, which the parsed
  // comparison above cannot see.
  EXPECT_NE(req.body.find("\"max_tokens\":8000,\"temperature\":0.0"), std::string::npos) << req.body;
  EXPECT_EQ(req.header("authorization"), "Bearer sk-test");
}

TEST(ExtractMemories, RefusedConnectionsAreTriedThreeTimesOnTheBackoffSchedule) {
  FakeModelServer server;
  auto env = server.use_for_models();
  const LlmConfig config{FakeModelServer::unreachable_base_url(), "sk-test", "m"};
  // Both front ends must follow the same retry schedule.
  for (auto extract : {&extract_memories, &extract_memories_cli}) {
    VirtualClock clock;
    auto items = extract(config, "2025-03-01", {}, clock.retry_clock());
    ASSERT_FALSE(items.ok());
    EXPECT_TRUE(items.error().what().starts_with("error sending request")) << items.error().chain();
    // Attempts start at 0 s, then after a 2 s wait, then after a 4 s wait at 6 s. A fourth attempt
    // would need an 8 s wait ending at 14 s, past the 10 s budget, so three attempts are made.
    EXPECT_EQ(clock.attempt_starts(), (Waits{0s, 2s, 6s}));
    EXPECT_EQ(clock.elapsed(), 6s);
  }
}

TEST(ExtractMemories, RetriesServerErrorsAndReturnsTheLastOne) {
  FakeModelServer server;
  auto env = server.use_for_models();
  const LlmConfig config{server.base_url(), "sk-test", "m"};

  // Two failures, then an answer.
  server.fail_next(Endpoint::kChat, Fault::status_code(500));
  // Both 500 and 429 are retried, giving waits of 2 s and then the doubled 4 s before the third
  // request succeeds.
  server.fail_next(Endpoint::kChat, Fault::status_code(429));
  server.reply(R"([{"kind": "event", "text": "Adopted a cat"}])");
  VirtualClock clock;
  auto items = extract_memories_cli(config, "2025-03-01", {}, clock.retry_clock());
  ASSERT_TRUE(items.ok()) << items.error().chain();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].kind, MemoryKind::kEvent);
  EXPECT_EQ(clock.waits(), (Waits{2s, 4s}));
  EXPECT_EQ(server.request_count(Endpoint::kChat), 3u);
  // Every retried request repeats the first body byte for byte.
  for (const auto& r : server.requests(Endpoint::kChat)) EXPECT_EQ(r.body, server.requests()[0].body);

  // Failing every time: three requests, the third error comes back.
  server.clear_requests();
  server.fail_next(Endpoint::kChat, Fault::status_code(500));
  server.fail_next(Endpoint::kChat, Fault::status_code(502));
  server.fail_next(Endpoint::kChat, Fault::status_code(503));
  VirtualClock failing;
  items = extract_memories(config, "2025-03-01", {}, failing.retry_clock());
  ASSERT_FALSE(items.ok());
  // The error returned is the third one (503), not the first.
  EXPECT_EQ(items.error().what(), "LLM API returned status 503 Service Unavailable");
  EXPECT_EQ(server.request_count(Endpoint::kChat), 3u);
}

TEST(ExtractMemories, EmptyOrUnreadableRepliesGiveNoItems) {
  FakeModelServer server;
  auto env = server.use_for_models();
  const LlmConfig config{server.base_url(), "sk-test", "m"};
  // An empty array, prose and a truncated array all come back as success with no items. Because
  // parsing sits outside the retry, none of them causes a wait.
  for (const char* reply : {"[]", "I could not find anything.", "```json\n[{\"kind\": \"fact\", \"text\": "}) {
    server.reply(reply);
    VirtualClock clock;
    auto items = extract_memories(config, "2025-03-01", {}, clock.retry_clock());
    ASSERT_TRUE(items.ok()) << reply;
    EXPECT_TRUE(items->empty()) << reply;
    EXPECT_TRUE(clock.waits().empty());
  }
}

}  // namespace
}  // namespace quorvane::distill
