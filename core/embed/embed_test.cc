/*
 * Exercises the embeddings path against a local fake model server: the exact request an Embedder
 * sends and how it reads or rejects replies, the LRU order of EmbeddingCache, and the process-wide
 * cached path, covering hits, uncached errors, eviction at 256 entries, one request at a time, and
 * a process without embedding settings. It also covers the query-prefix setting and the fake
 * server's hashed embeddings. CachedEmbedTest points the model settings at its own server for each
 * test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/embed/cached.h"
#include "core/embed/embedder.h"
#include "core/embed/embedding_cache.h"
#include "tests/support/fake_model_server.h"

namespace quorvane::embed {
namespace {

using test::Endpoint;
using test::FakeModelServer;
using test::Fault;

EmbedConfig config_for(const FakeModelServer& server, std::string suffix = "") {
  return EmbedConfig{server.base_url() + suffix, "ek", "emb-model"};
}

TEST(Embedder, SendsTheExactRequestAndReadsTheFirstVector) {
  FakeModelServer server(FakeModelServer::Options{.path_prefix = "/v1"});
  server.set_embedding("hello \"world\"", {1.0f, 0.0f, -2.0f});
  // The base URL ends in "/v1//", yet the request path below is "/v1/embeddings", so trailing
  // slashes are dropped before "/embeddings" is appended.
  Embedder embedder(config_for(server, "//"));
  auto vec = embedder.embed("hello \"world\"");
  ASSERT_TRUE(vec.ok()) << vec.error().chain();
  EXPECT_EQ(*vec, (std::vector<float>{1.0f, 0.0f, -2.0f}));

  auto req = server.requests(Endpoint::kEmbeddings).at(0);
  EXPECT_EQ(req.path, "/v1/embeddings");
  // Compact, with model before input and the embedded quotes escaped.
  EXPECT_EQ(req.body, R"({"model":"emb-model","input":"hello \"world\""})");
  EXPECT_EQ(req.header("authorization"), "Bearer ek");
  EXPECT_EQ(req.header("content-type"), "application/json");

  // The client is reused: its connection stays open between requests.
  ASSERT_TRUE(embed_request(embedder, "again").ok());
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST(Embedder, ResponseShapesAndErrors) {
  FakeModelServer server;
  // 300 ms is far below the 1000 ms delay case, which must therefore fail as a transport error,
  // not succeed late.
  Embedder embedder(config_for(server), std::chrono::milliseconds(300));
  struct Case {
    Fault fault;
    std::optional<std::vector<float>> vec;  // nullopt: an error is expected
    std::string error;
  };
  // Only the outer message is compared. Extra fields and an empty embedding are accepted, and only
  // the first of two vectors is returned. A timeout reads the same as a closed connection.
  const Case cases[] = {
      {Fault::raw(200, R"({"data":[{"embedding":[0.5,1]},{"embedding":[9]}]})"), std::vector<float>{0.5f, 1.0f}, ""},
      {Fault::raw(200, R"({"data":[{"index":3,"embedding":[]}],"model":"m"})"), std::vector<float>{}, ""},
      {Fault::raw(200, R"({"data":[{"embedding":[0.1]}]})"), std::vector<float>{0.1f}, ""},
      {Fault::empty(), std::nullopt, "No embedding in API response"},
      {Fault::raw(200, R"({"data":[{"index":0}]})"), std::nullopt, "error decoding response body"},
      {Fault::raw(200, R"({"data":[{"embedding":[1,"2"]}]})"), std::nullopt, "error decoding response body"},
      {Fault::not_json(), std::nullopt, "error decoding response body"},
      {Fault::status_code(401), std::nullopt, "Embedding API returned status 401 Unauthorized"},
      {Fault::status_code(429), std::nullopt, "Embedding API returned status 429 Too Many Requests"},
      {Fault::status_code(500), std::nullopt, "Embedding API returned status 500 Internal Server Error"},
      {Fault::close(), std::nullopt, "error sending request for url (" + server.base_url() + "/embeddings)"},
      {Fault::delay(std::chrono::milliseconds(1000)), std::nullopt,
       "error sending request for url (" + server.base_url() + "/embeddings)"},
  };
  for (const auto& c : cases) {
    server.fail_next(Endpoint::kEmbeddings, c.fault);
    auto vec = embedder.embed("text");
    if (c.vec) {
      ASSERT_TRUE(vec.ok()) << vec.error().chain();
      EXPECT_EQ(*vec, *c.vec);
    } else {
      ASSERT_FALSE(vec.ok()) << c.error;
      EXPECT_EQ(vec.error().what(), c.error);
    }
  }
}

TEST(EmbeddingCache, EvictsTheLeastRecentlyUsed) {
  EmbeddingCache cache(3);
  cache.put("a", {1});
  cache.put("b", {2});
  cache.put("c", {3});
  // The hit moves a to the front, leaving b the least recent, so putting d evicts b, not a.
  EXPECT_EQ(cache.get("a"), std::vector<float>{1});  // a becomes the most recent
  cache.put("d", {4});                               // evicts b
  EXPECT_FALSE(cache.contains("b"));
  EXPECT_TRUE(cache.contains("a"));
  // Replacing an existing key updates it in place and evicts nothing.
  cache.put("a", {5});  // replacing keeps the size
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.get("a"), std::vector<float>{5});
  // Lookups compare exact bytes, so "A" misses.
  EXPECT_EQ(cache.get("A"), std::nullopt);
}

class CachedEmbedTest : public ::testing::Test {
 protected:
  FakeModelServer server_;
  test::ModelEnv env_ = server_.use_for_models();
};

TEST_F(CachedEmbedTest, HitsSendNothingAndErrorsAreNotCached) {
  auto first = embed_text_cached("the fact");
  ASSERT_TRUE(first.ok()) << first.error().chain();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(**first, server_.embedding_for("the fact"));
  EXPECT_EQ(server_.requests(Endpoint::kEmbeddings).at(0).body, R"({"model":"fake-embed","input":"the fact"})");

  // No prefix is added, so the query hits the entry stored for the same text and no second request
  // is sent.
  auto again = embed_query("the fact");  // queries share the document's entry
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(**again, **first);
  EXPECT_EQ(server_.request_count(Endpoint::kEmbeddings), 1u);

  server_.fail_next(Endpoint::kEmbeddings, Fault::status_code(500));
  auto failed = embed_text_cached("other");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().what(), "Embedding API returned status 500 Internal Server Error");
  ASSERT_TRUE(embed_text_cached("other").ok());
  // The failed request is not cached, so retrying "other" sends a third request.
  EXPECT_EQ(server_.request_count(Endpoint::kEmbeddings), 3u);

  // Exact bytes: case and a trailing blank make distinct entries.
  for (const char* t : {"Other", "other "}) ASSERT_TRUE(embed_text_cached(t).ok());
  EXPECT_EQ(server_.request_count(Endpoint::kEmbeddings), 5u);
  // The four entries are "the fact", "other", "Other" and "other "; the 500 error added nothing.
  EXPECT_EQ(cache_size_for_testing(), 4u);
}

TEST_F(CachedEmbedTest, EvictsAfter256TextsKeepingTheRecentlyUsed) {
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(embed_text_cached("text " + std::to_string(i)).ok());
  EXPECT_EQ(cache_size_for_testing(), 256u);
  // A cache hit sends no request, so the count stays at 256.
  ASSERT_TRUE(embed_text_cached("text 0").ok());  // a hit: text 0 becomes the most recent
  EXPECT_EQ(server_.request_count(Endpoint::kEmbeddings), 256u);

  // After text 0's hit, text 1 is the least recent entry and is the one evicted.
  ASSERT_TRUE(embed_text_cached("text 256").ok());  // evicts text 1, the least recent
  EXPECT_EQ(cache_size_for_testing(), 256u);
  server_.clear_requests();
  ASSERT_TRUE(embed_text_cached("text 0").ok());
  EXPECT_EQ(server_.request_count(Endpoint::kEmbeddings), 0u);
  ASSERT_TRUE(embed_text_cached("text 1").ok());
  EXPECT_EQ(server_.request_count(Endpoint::kEmbeddings), 1u);
}

TEST_F(CachedEmbedTest, RequestsRunOneAtATime) {
  server_.set_latency(std::chrono::milliseconds(150));
  EmbedOutcome a = std::nullopt, b = std::nullopt;
  std::thread t1([&] { a = embed_text_cached("first text"); });
  std::thread t2([&] { b = embed_text_cached("second text"); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(server_.request_count(Endpoint::kEmbeddings), 2u);
  // Each call holds the slot mutex across its 150 ms request, so even two distinct texts on two
  // threads never overlap at the server.
  EXPECT_EQ(server_.max_in_flight(), 1);  // the second request waited for the first call to end
}

TEST(CachedEmbedNoConfig, NoVectorAndNoRequestForTheWholeProcess) {
  FakeModelServer server;
  auto env = server.use_for_models();
  // With both variables unset, the slot is built without an embedder.
  for (const char* k : {"QUORVANE_EMBED_API", "QUORVANE_LLM_API"}) env.unset(k);
  auto out = embed_text_cached("x");
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->has_value());
  EXPECT_EQ(global_embedder(), nullptr);

  // The slot was already built on the first call; settings are not read again until a reset.
  env.env().set("QUORVANE_EMBED_API", server.base_url());  // without a reset: not seen
  out = embed_query("x");
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->has_value());
  EXPECT_EQ(server.requests().size(), 0u);
  // embed_text_cached returns before reaching the cache when there is no embedder, so the cache is
  // never created.
  EXPECT_EQ(cache_size_for_testing(), 0u);  // the cache is not even created
}

TEST(QueryPrefix, Setting) {
  // Values are trimmed and lower-cased before an exact match, so " OFF " disables while "offline"
  // and "" leave it enabled.
  const std::pair<std::optional<const char*>, bool> cases[] = {
      {std::nullopt, true}, {" OFF ", false}, {"false", false}, {"No", false}, {"0", false},
      {"1", true},          {"", true},       {"offline", true},
  };
  for (const auto& [value, enabled] : cases) {
    test::ScopedEnv env;
    if (value) env.set("QUORVANE_QUERY_PREFIX", *value);
    else env.unset("QUORVANE_QUERY_PREFIX");
    EXPECT_EQ(query_prefix_enabled(), enabled) << value.value_or("(unset)");
  }
}

TEST(FakeEmbeddings, HashedBagOfWords) {
  auto a = FakeModelServer::hashed_embedding("Redis cache stampede", 32);
  auto b = FakeModelServer::hashed_embedding("redis CACHE stampede!", 32);
  // The test shows case and trailing punctuation do not change the vector; empty text gives all
  // zeros.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(FakeModelServer::hashed_embedding("", 8), std::vector<float>(8, 0.0f));
}

}  // namespace
}  // namespace quorvane::embed
