/*
 * Exercises the chat client end to end against a FakeModelServer, setting a fault for the next
 * chat request with fail_next and inspecting the requests the server received. The tests cover the
 * exact wire body and headers, temperature text, each error message, tolerance of extra JSON
 * members, transport failures and timeouts, the timeout setting, fence stripping, id-list
 * formatting and status text.
 */
#include "core/llm/chat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/llm/http_client.h"
#include "tests/support/fake_model_server.h"

namespace quorvane::llm {
namespace {

using test::Endpoint;
using test::FakeModelServer;
using test::Fault;

// The suffix lets a test append slashes to the base URL to check that they are stripped before the
// path is joined.
LlmConfig config_for(const FakeModelServer& server, std::string suffix = "") {
  return LlmConfig{server.base_url() + suffix, "sk-test", "chat-model"};
}

TEST(ChatRequest, SendsTheExactBodyAndHeaders) {
  FakeModelServer server(FakeModelServer::Options{.path_prefix = "/v1"});
  server.reply("  the answer \n");
  // The "//" suffix must collapse so that the path is exactly /v1/chat/completions, and the padded
  // reply checks that the content is trimmed.
  auto reply = chat_request(8, config_for(server, "//"), "sys \"prompt\"", "user\ntext é", 123, 0.0f);
  ASSERT_TRUE(reply.ok()) << reply.error().chain();
  EXPECT_EQ(*reply, "the answer");

  auto reqs = server.requests(Endpoint::kChat);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  // The body is compared byte for byte: member order, the escaped quote and newline, the raw é,
  // and temperature 0.0f written as "0.0".
  EXPECT_EQ(reqs[0].body,
            R"({"model":"chat-model","messages":[{"role":"system","content":"sys \"prompt\""},)"
            R"({"role":"user","content":"user\ntext é"}],"max_tokens":123,"temperature":0.0})");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // The client sends an empty "Expect:" so that no Expect header reaches the server.
  EXPECT_EQ(reqs[0].header("Expect"), std::nullopt);

  ASSERT_TRUE(chat_request(8, config_for(server), "s", "u", 5, 0.7f).ok());
  EXPECT_TRUE(server.requests().back().body.ends_with(R"("max_tokens":5,"temperature":0.7})"));
}

TEST(ChatRequest, TemperatureIsTheShortestFloatText) {
  // Each pair hits one branch of format_temperature: whole numbers with ".0", a point inside the
  // digits, leading zeros, exponent form at both ends, and "null" for non-finite values.
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0.0"},      {0.7f, "0.7"},         {1.0f, "1.0"},
      {-0.25f, "-0.25"},  {0.1f, "0.1"},         {1.2345678f, "1.2345678"},
      {0.0001f, "0.0001"}, {1.5e-7f, "1.5e-7"},  {100000000.0f, "100000000.0"},
      {1e20f, "1e20"},    {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_temperature(value), text) << value;
}

TEST(ChatRequest, ErrorsForEachFault) {
  FakeModelServer server;
  struct Case {
    Fault fault;
    std::string expected;
  };
  // Null content, trailing text and a duplicate choices key must all be decoding errors, and 599
  // has no reason phrase, so it falls back to "<unknown status code>".
  const Case cases[] = {
      {Fault::status_code(401), "LLM API returned status 401 Unauthorized"},
      {Fault::status_code(429), "LLM API returned status 429 Too Many Requests"},
      {Fault::status_code(500), "LLM API returned status 500 Internal Server Error"},
      {Fault::raw(599, "{}"), "LLM API returned status 599 <unknown status code>"},
      {Fault::empty(), "No choices in LLM response"},
      {Fault::not_json(), "error decoding response body"},
      {Fault::raw(200, R"({"choices":[{"message":{"role":"assistant","content":null}}]})"),
       "error decoding response body"},
      {Fault::raw(200, R"({"choices":[]} x)"), "error decoding response body"},
      {Fault::raw(200, R"({"choices":[], "choices":[]})"), "error decoding response body"},
      {Fault::close(), "error sending request for url (" + server.base_url() + "/chat/completions)"},
  };
  for (const auto& c : cases) {
    server.fail_next(Endpoint::kChat, c.fault);
    auto reply = chat_request(8, config_for(server), "s", "u", 10, 0.0f);
    ASSERT_FALSE(reply.ok()) << c.expected;
    EXPECT_EQ(reply.error().what(), c.expected);
    if (c.expected == "error decoding response body") {
      // decoding_error wraps exactly one cause, the specific reason, which must not be empty.
      ASSERT_EQ(reply.error().causes().size(), 1u);  // the JSON parser's message
      EXPECT_FALSE(reply.error().causes()[0].empty());
    }
  }
  // Nothing is retried: one request per call.
  EXPECT_EQ(server.request_count(Endpoint::kChat), std::size(cases));
}

TEST(ChatRequest, AcceptsExtraMembersAndReadsOnlyTheFirstChoice) {
  FakeModelServer server;
  // The first choice's fenced JSON must come back bare; extra members at every level and a second
  // choice are accepted but ignored.
  server.fail_next(Endpoint::kChat,
                   Fault::raw(200, R"({"id":"x","usage":{"total_tokens":3},"choices":[
                     {"index":0,"finish_reason":"stop","message":{"role":"assistant","content":"```json\n{\"a\":1}\n```","x":1}},
                     {"message":{"role":"assistant","content":"second"}}]})"));
  auto reply = chat_request(8, config_for(server), "s", "u", 10, 0.0f);
  ASSERT_TRUE(reply.ok()) << reply.error().chain();
  EXPECT_EQ(*reply, R"({"a":1})");

  // Whitespace-only content trims to an empty string, which still counts as success.
  server.reply(" \t\n ");
  reply = chat_request(8, config_for(server), "s", "u", 10, 0.0f);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, "");
}

TEST(ChatRequest, TransportFailuresAndTheTimeout) {
  LlmConfig refused{FakeModelServer::unreachable_base_url(), "k", "m"};
  auto reply = chat_request(8, refused, "s", "u", 10, 0.0f);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().what(), "error sending request for url (" + refused.base_url + "/chat/completions)");

  FakeModelServer server;
  server.fail_next(Endpoint::kChat, Fault::delay(std::chrono::milliseconds(1600)));
  // A 1 s timeout against a 1.6 s delay must fail with a transport error whose cause chain
  // mentions the timeout.
  reply = chat_request(1, config_for(server), "s", "u", 10, 0.0f);
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().what().starts_with("error sending request for url"));
  EXPECT_NE(reply.error().chain().find("timed out"), std::string::npos) << reply.error().chain();

  // The largest timeout is capped, not dropped: the request still goes out.
  server.reply("ok");
  // UINT64_MAX seconds must be capped on the way to milliseconds, so the request still succeeds.
  reply = chat_request(std::numeric_limits<std::uint64_t>::max(), config_for(server), "s", "u", 10, 0.0f);
  ASSERT_TRUE(reply.ok()) << reply.error().chain();

  LlmConfig bad_key{server.base_url(), "k\r\nX-Injected: 1", "m"};
  // CR and LF in the key are refused before a handle is taken, so no extra header line is sent.
  reply = chat_request(8, bad_key, "s", "u", 10, 0.0f);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().chain(),
            "error sending request for url (" + server.base_url() + "/chat/completions): invalid HTTP header value");

  LlmConfig file_url{"file:///etc", "k", "m"};
  // Only http and https are allowed, so a file URL fails.
  EXPECT_FALSE(chat_request(8, file_url, "s", "u", 10, 0.0f).ok());
}

TEST(ChatRequest, CompletionUsesTheTimeoutSetting) {
  FakeModelServer server;
  auto env = server.use_for_models();
  // "+30" is accepted, while zero, negatives, a leading space, trailing text, empty, a lone '+'
  // and one past the 64-bit maximum all fall back to 8.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"+30", 30}, {"30", 30}, {"0", 8}, {"-5", 8}, {" 30", 8}, {"30s", 8}, {"", 8}, {"+", 8},
      {"18446744073709551615", 18446744073709551615ULL}, {"18446744073709551616", 8},
  };
  for (const auto& [value, secs] : cases) {
    env.env().set("QUORVANE_HTTP_TIMEOUT_SECS", value);
    EXPECT_EQ(http_timeout_secs(), secs) << value;
  }
  env.set("QUORVANE_HTTP_TIMEOUT_SECS", "1");
  // chat_completion reads the setting at each call, so the 1 s value set here makes the 1.6 s
  // delay time out.
  server.fail_next(Endpoint::kChat, Fault::delay(std::chrono::milliseconds(1600)));
  auto reply = chat_completion(*LlmConfig::from_env(), "s", "u", 10, 0.0f);
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().chain().find("timed out"), std::string::npos);
}

TEST(StripCodeFences, Cases) {
  // Fences are stripped only when the text starts with one, so the "Here it is:" case comes back
  // unchanged; trimming also removes multi-byte Unicode spaces.
  const std::pair<const char*, const char*> cases[] = {
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"  ```\n{\"a\":1}\n```  ", "{\"a\":1}"},
      {"```yaml\nk: v\n```", "yaml\nk: v"},
      {"``````", ""},
      {"```json```json\nx\n``````", "x"},
      {"Here it is:\n```json\n{}\n```", "Here it is:\n```json\n{}\n```"},
      {"\xE3\x80\x80 plain \xC2\xA0", "plain"},  // ideographic space and no-break space
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_code_fences(in), out) << in;
}

TEST(FormatIdList, JoinsWithHashes) {
  const std::int64_t ids[] = {3, 12, -1};
  // Negative ids are written as they are, with the hash before the sign.
  EXPECT_EQ(format_id_list(ids), "#3, #12, #-1");
  EXPECT_EQ(format_id_list({}), "");
}

TEST(HttpClient, StatusTextAndUrls) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  // 299 lies in the success range but has no reason phrase, so it gets the unknown-status text.
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  // Any number of trailing slashes on the base is removed before the path is appended.
  EXPECT_EQ(endpoint_url("http://h/v1///", "/embeddings"), "http://h/v1/embeddings");
  EXPECT_EQ(endpoint_url("http://h", "/embeddings"), "http://h/embeddings");
}

}  // namespace
}  // namespace quorvane::llm
