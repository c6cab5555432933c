/*
 * Tests extract_reasoning_decisions and its helpers against a fake chat server, which routes
 * scripted replies by text found in each request. That lets the extraction requests and the lesson
 * judge's requests share one endpoint and still be answered and told apart. Each test builds a
 * ParsedSession of assistant texts and runs the extractor against an in-memory store. It then
 * compares the returned stats, the recorded requests, the captured warnings and the stored edges.
 * Faults and replies are queued before the run and used up in request order, so the order in which
 * texts are sent and decisions judged is part of what is checked.
 */
#include "core/extraction/reasoning_extractor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/util/text.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fixed_now.h"
#include "tests/support/log_capture.h"
#include "tests/support/store_fixture.h"

namespace quorvane::extraction {
namespace {

using test::all_edges;
using test::Endpoint;
using test::FakeModelServer;
using test::Fault;
using test::FixedNow;
using test::in_memory_store;
using test::LogCapture;
using test::RecordedRequest;

// The clock is pinned to this value in the scripted run, so every stored edge's event_time can be
// compared exactly.
constexpr std::int64_t kReasoningNow = 1'700'000'000;
// Every extraction system prompt starts with this text, so it both routes the extraction replies
// and picks the extraction requests out of all recorded chat requests.
constexpr std::string_view kExtractNeedle = "You are extracting decisions from an AI agent's reasoning text.";
// Text found in the judge's requests; replies queued under it answer the judge, one per decision,
// in the order the decisions are judged.
constexpr std::string_view kJudgeNeedle = "worth remembering as a LESSON";

// An assistant text of at least 100 bytes that starts with `tag`.
std::string message(std::string_view tag) {
  // The tag and ": " come first, then the sentence repeats until the text reaches 120 bytes. For
  // "m1" that is 4 + 59 + 59 = 122 bytes, above the 100-byte minimum, so the text is always sent.
  std::string m(tag);
  m += ": ";
  while (m.size() < 120) m += "I chose the slower path because the fast one kept failing. ";
  return m;
}

// A judge reply: only the confidence varies, and it becomes the edge's confidence or drops the
// decision.
std::string judged(double confidence) {
  return nlohmann::json{{"confidence", confidence}, {"reasoning", "because"}}.dump();
}

// Judge requests go to the same chat endpoint, so extraction requests are told apart by the start
// of their system message.
std::vector<RecordedRequest> extraction_requests(const FakeModelServer& server) {
  std::vector<RecordedRequest> out;
  for (auto& r : server.requests(Endpoint::kChat)) {
    if (r.message("system").starts_with(kExtractNeedle)) out.push_back(std::move(r));
  }
  return out;
}

// The base URL gets "//" appended so that the path check in the scripted run proves trailing
// slashes are dropped before "/chat/completions".
LlmConfig config_for(const FakeModelServer& server) { return {server.base_url() + "//", "sk-reason", "m1"}; }

// Pins the prompt's shape without spelling it out: its size, first and last sentence, 18 lines,
// where the blank lines fall, and the exact example line.
TEST(ReasoningExtractor, SystemPromptIsFixed) {
  const std::string_view p = reasoning_system_prompt();
  EXPECT_EQ(p.size(), 821u);
  EXPECT_TRUE(p.starts_with(kExtractNeedle));
  EXPECT_TRUE(p.ends_with("Maximum 3 decisions per message. Be selective."));
  std::vector<std::string_view> lines;
  // Splits on '\n'. The last piece runs to the end because substr with npos takes the rest, so a
  // prompt with k newlines gives k + 1 lines.
  for (std::size_t start = 0;;) {
    const std::size_t nl = p.find('\n', start);
    lines.push_back(p.substr(start, nl - start));
    if (nl == p.npos) break;
    start = nl + 1;
  }
  ASSERT_EQ(lines.size(), 18u);
  // Indices are zero-based; the failure message prints the one-based line number.
  for (std::size_t i : {1u, 8u, 13u, 16u}) EXPECT_TRUE(lines[i].empty()) << i + 1;
  EXPECT_EQ(lines[15], R"([{"decision": "<what was decided>", "reasoning": "<why it matters>"}])");
}

// One run through the main paths: a status 429, a fenced reply whose items
// straddle the judge threshold, and a reply of four items with a judge that
// fails, one that drops and one that rates above 1.
TEST(ReasoningExtractor, ScriptedRunCountsAndStores) {
  // With the "/v1" prefix the base URL itself ends in "/v1", and the expected request path is
  // "/v1/chat/completions".
  FakeModelServer server(FakeModelServer::Options{.path_prefix = "/v1"});
  auto env = server.use_for_models();
  FixedNow now(kReasoningNow);
  session::ParsedSession s;
  // Five texts with max_messages 3: m4 and m5 must never be read.
  for (const char* tag : {"m1", "m2", "m3", "m4", "m5"}) s.assistant_messages.push_back(message(tag));

  // The first chat request is m1's extraction. A 429 there gives the only warning and llm_errors
  // 1, and m1 yields no decisions.
  server.fail_next(Endpoint::kChat, Fault::status_code(429));  // m1
  // m2's reply is fenced; it must still be read once cleaned, giving two decisions.
  server.reply_when(std::string(kExtractNeedle),
                    "```json\n"
                    R"([{"decision":"Keep A","reasoning":"A is simpler"},{"decision":"Drop B","reasoning":"B is slow"}])"
                    "\n```");  // m2
  // m3's reply gives four decisions, so the run names 2 + 4 = 6 decisions in all.
  server.reply_when(std::string(kExtractNeedle), R"([
      {"decision":"C1","reasoning":"r1"}, {"decision":"C2","reasoning":"r2"},
      {"decision":"C3","reasoning":"r3"}, {"decision":"C4","reasoning":"r4"}])");  // m3
  // Verdicts are used in judging order. Keep A 0.3 is kept, since the threshold is inclusive, and
  // Drop B 0.29 is dropped. C1 is kept at 0.9. C2 gets a reply that is not JSON and falls back to
  // 0.5. C3 is dropped at 0.1, and C4 is stored with 1.7 capped to 1. That leaves four edges.
  for (const std::string& verdict :
       {judged(0.3), judged(0.29), judged(0.9), std::string("not a verdict"), judged(0.1), judged(1.7)}) {
    server.reply_when(std::string(kJudgeNeedle), verdict);
  }

  auto store = in_memory_store();
  LogCapture warnings;
  const ReasoningExtractStats stats = extract_reasoning_decisions(store, s, config_for(server), 3);
  // Trace: three texts scanned and all three sent, including the one that failed. Only m2 and m3
  // named decisions (2 + 4 = 6), and four survive the judge.
  EXPECT_EQ(stats, (ReasoningExtractStats{.messages_scanned = 3,
                                          .messages_with_decisions = 2,
                                          .decisions_extracted = 6,
                                          .edges_inserted = 4,
                                          .llm_calls = 3,
                                          .llm_errors = 1}));

  ASSERT_EQ(warnings.warnings().size(), 1u);
  EXPECT_EQ(warnings.warnings()[0].target, "quorvane::reasoning_extractor");
  EXPECT_EQ(warnings.warnings()[0].message, "LLM extraction failed: LLM API status 429");

  const auto requests = extraction_requests(server);
  ASSERT_EQ(requests.size(), 3u);  // m4 and m5 are never sent
  // Three extraction requests plus one judge request per decision named.
  EXPECT_EQ(server.request_count(Endpoint::kChat), 3u + 6u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const RecordedRequest& r = requests[i];
    EXPECT_EQ(r.path, "/v1/chat/completions");  // trailing slashes of the base URL dropped
    EXPECT_EQ(r.header("Authorization"), "Bearer sk-reason");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // Parsed as ordered_json, so the comparison also checks the member order model, messages,
    // max_tokens, temperature.
    const auto body = nlohmann::ordered_json::parse(r.body);
    EXPECT_EQ(body, (nlohmann::ordered_json{
                        {"model", "m1"},
                        {"messages",
                         {{{"role", "system"}, {"content", reasoning_system_prompt()}},
                          {{"role", "user"}, {"content", s.assistant_messages[i]}}}},
                        {"max_tokens", 500},
                        {"temperature", 0.0}}));
    // Parsed comparison treats 0 and 0.0 as equal; the raw body check pins temperature as a float
    // and as the last member.
    EXPECT_NE(r.body.find(R"("temperature":0.0})"), std::string::npos);
  }

  const auto edges = all_edges(store);
  // Listed in judging order: 0.3 kept at the threshold, 0.5 from the failed judge, 1.0 from the
  // capped 1.7.
  const std::vector<std::tuple<std::string, std::string, double>> expected = {
      {"Keep A", "A is simpler", 0.3}, {"C1", "r1", 0.9}, {"C2", "r2", 0.5}, {"C4", "r4", 1.0}};
  ASSERT_EQ(edges.size(), expected.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto& [decision, outcome, confidence] = expected[i];
    EXPECT_EQ(edges[i].from_text, decision);
    EXPECT_EQ(edges[i].to_text, outcome);
    EXPECT_DOUBLE_EQ(edges[i].confidence, confidence);
    EXPECT_EQ(edges[i].relation, "caused");
    EXPECT_EQ(edges[i].task_tag, "reasoning");
    EXPECT_EQ(edges[i].discovered_by, "llm_inferred");
    // The pinned clock supplies event_time; nothing in the text or reply does.
    EXPECT_EQ(edges[i].event_time, kReasoningNow);
    EXPECT_EQ(edges[i].outcome_polarity, std::nullopt);
  }
}

// Checks which texts are sent and how long texts are cut: by characters, not bytes.
TEST(ReasoningExtractor, MessageSelectionAndUserText) {
  FakeModelServer server;
  auto env = server.use_for_models();
  // "[]" names no decisions, so no judge requests are made and only extraction requests are
  // recorded.
  server.set_default_reply("[]");
  auto store = in_memory_store();

  session::ParsedSession s;
  // Texts of 99 bytes (too short), exactly 2000 characters, 2001 characters, and 2001 characters
  // whose last one is a multi-byte character.
  s.assistant_messages = {std::string(99, 's'), std::string(2000, 'a'), std::string(2001, 'b'),
                          std::string(1000, 'x') + std::string(1000, 'y') + "語"};
  // max_messages 0 reads nothing: all-zero stats and no requests at all.
  EXPECT_EQ(extract_reasoning_decisions(store, s, config_for(server), 0), ReasoningExtractStats{});
  EXPECT_EQ(server.request_count(Endpoint::kChat), 0u);

  const auto stats = extract_reasoning_decisions(store, s, config_for(server), 100);
  // The short text is taken but not sent; replies of "[]" yield nothing.
  EXPECT_EQ(stats, (ReasoningExtractStats{.messages_scanned = 4, .llm_calls = 3}));
  const auto requests = extraction_requests(server);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].message("user"), std::string(2000, 'a'));
  EXPECT_EQ(requests[1].message("user"), std::string(2000, 'b') + "...");
  // 2001 characters but 2003 bytes: the cut keeps 2000 characters, dropping the multi-byte one,
  // then appends "...".
  EXPECT_EQ(requests[2].message("user"), std::string(1000, 'x') + std::string(1000, 'y') + "...");

  // 2000 characters (2002 bytes) are not cut, so the limit counts characters.
  EXPECT_EQ(reasoning_user_text(std::string(1999, 'z') + "語"), std::string(1999, 'z') + "語");
  // 3000 characters become 2000 plus "...", 2003 characters.
  EXPECT_EQ(char_count(reasoning_user_text(std::string(3000, 'z'))), 2003u);
}

// Every way the extraction request can go wrong; each run has one text.
TEST(ReasoningExtractor, RequestFaults) {
  FakeModelServer server;
  auto env = server.use_for_models();
  session::ParsedSession s;
  s.assistant_messages = {message("only")};
  struct Case {
    std::string name;
    Fault fault;
    std::string warning;  // expected start of the warning; empty: no error, no items
  };
  // A body nested 100000 levels deep must fail decoding instead of exhausting the stack.
  const std::string deep_body = R"({"choices":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  // 5 << 20 = 5242880 bytes of content, more than the 4194304-byte body limit in the expected
  // warning.
  const std::string huge_content = std::string(R"({"choices":[{"message":{"content":")") +
                                   std::string(5 << 20, 'x') + R"("}}]})";
  const Case cases[] = {
      {"500", Fault::status_code(500), "LLM extraction failed: LLM API status 500"},
      {"not JSON", Fault::not_json(), "LLM extraction failed: error decoding response body: "},
      {"nested too deep", Fault::raw(200, deep_body), "LLM extraction failed: error decoding response body: "},
      {"enormous", Fault::raw(200, huge_content),
       "LLM extraction failed: error reading response body: body exceeds 4194304 bytes"},
      {"dropped connection", Fault::close(), "LLM extraction failed: error sending request for url ("},
      {"no choices", Fault::empty(), ""},
      {"content not a string", Fault::raw(200, R"({"choices":[{"message":{"content":null}}]})"), ""},
      {"choices not an array", Fault::raw(200, R"({"choices":{"0":{"message":{"content":"[]"}}}})"), ""},
      {"body is an array", Fault::raw(200, "[1]"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.fail_next(Endpoint::kChat, c.fault);
    auto store = in_memory_store();
    LogCapture warnings;
    const auto stats = extract_reasoning_decisions(store, s, config_for(server), 1);
    const bool error = !c.warning.empty();
    // llm_calls counts every request sent; only transport, status and decoding failures count as
    // llm_errors.
    EXPECT_EQ(stats, (ReasoningExtractStats{.messages_scanned = 1, .llm_calls = 1, .llm_errors = error ? 1u : 0u}));
    ASSERT_EQ(warnings.warnings().size(), error ? 1u : 0u);
    if (error) {
      EXPECT_TRUE(warnings.warnings()[0].message.starts_with(c.warning)) << warnings.warnings()[0].message;
    }
  }
  // One request per case: failures are not retried, and no case reaches the judge.
  EXPECT_EQ(server.request_count(Endpoint::kChat), std::size(cases));  // no retries
}

// A stalled endpoint must not hang the run: the request gives up after its
// timeout, counts as an error, and the next text is sent.
TEST(ReasoningExtractor, StalledRequestTimesOut) {
  FakeModelServer server;
  auto env = server.use_for_models();
  session::ParsedSession s;
  s.assistant_messages = {message("first"), message("second")};
  // The first request stalls for 30 s against a 300 ms timeout. The queued reply then answers the
  // second text.
  server.fail_next(Endpoint::kChat, Fault::delay(std::chrono::seconds(30)));
  server.reply_when(std::string(kExtractNeedle), R"([{"decision":"d","reasoning":"r"}])");
  server.reply_when(std::string(kJudgeNeedle), judged(0.8));
  auto store = in_memory_store();
  LogCapture warnings;
  const auto stats =
      extract_reasoning_decisions(store, s, config_for(server), 2, std::chrono::milliseconds(300));
  EXPECT_EQ(stats, (ReasoningExtractStats{.messages_scanned = 2,
                                          .messages_with_decisions = 1,
                                          .decisions_extracted = 1,
                                          .edges_inserted = 1,
                                          .llm_calls = 2,
                                          .llm_errors = 1}));
  ASSERT_EQ(warnings.warnings().size(), 1u);
  // A timed-out request is reported like a dropped connection, as a send error.
  EXPECT_TRUE(warnings.warnings()[0].message.starts_with("LLM extraction failed: error sending request for url ("));
}

// The default and the environment value are compared and the larger is used. A value that does not
// parse counts as unset, and a leading '+' is accepted.
TEST(ReasoningExtractor, RequestTimeoutIsAtLeast120Seconds) {
  FakeModelServer server;
  auto env = server.use_for_models();
  EXPECT_EQ(reasoning_request_timeout_secs(), 120u);
  env.set("QUORVANE_HTTP_TIMEOUT_SECS", "5");
  EXPECT_EQ(reasoning_request_timeout_secs(), 120u);
  env.set("QUORVANE_HTTP_TIMEOUT_SECS", "+300");
  EXPECT_EQ(reasoning_request_timeout_secs(), 300u);
  env.set("QUORVANE_HTTP_TIMEOUT_SECS", "nonsense");
  EXPECT_EQ(reasoning_request_timeout_secs(), 120u);
}

// Judge ratings of 0.7 pass, so both decisions reach the store. The store refuses both writes, so
// there are two warnings and edges_inserted stays 0.
TEST(ReasoningExtractor, FailedWritesAreLogged) {
  FakeModelServer server;
  auto env = server.use_for_models();
  server.reply_when(std::string(kExtractNeedle), R"([{"decision":"d1","reasoning":"r1"},{"decision":"d2","reasoning":"r2"}])");
  server.always_reply_when(std::string(kJudgeNeedle), judged(0.7));
  session::ParsedSession s;
  s.assistant_messages = {message("one")};
  auto store = in_memory_store();
  // Makes every edge write fail with an error whose text holds "edges refused", which the warnings
  // must carry through.
  test::refuse_edge_writes(store);
  LogCapture warnings;
  EXPECT_EQ(extract_reasoning_decisions(store, s, config_for(server), 5),
            (ReasoningExtractStats{.messages_scanned = 1,
                                   .messages_with_decisions = 1,
                                   .decisions_extracted = 2,
                                   .llm_calls = 1}));
  ASSERT_EQ(warnings.warnings().size(), 2u);
  for (const auto& e : warnings.warnings()) {
    EXPECT_TRUE(e.message.starts_with("Insert failed: ")) << e.message;
    EXPECT_NE(e.message.find("edges refused"), std::string::npos) << e.message;
  }
}

}  // namespace
}  // namespace quorvane::extraction
