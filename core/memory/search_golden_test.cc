// The exact texts of the search operations (search_memory, search_causal,
// search_facts, search_patterns, causal_directory) on one fixture memory of
// 30 facts and 30 causal edges. The faces pass these texts through byte for
// byte, so every case compares the whole answer.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/memory/search_test_util.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

using ::quorvane::test::exec_sql;
using ::quorvane::test::FakeModelServer;
using ::quorvane::test::ModelEnv;
using ::quorvane::test::query_one;
using test::SearchMemory;

// How a case's memory is prepared.
enum Setup : unsigned {
  // With no bit set, a case runs on a memory with no model server, a model config path that does
  // not exist, edge and fact vectors left out, working graph builds and no mined patterns.
  kPlain = 0,
  // Without this bit no embedding can be made, so search_causal and search_facts fall through to
  // BM25, as the CausalBm25 and FactsBm25 cases expect.
  kModels = 1u << 0,       // the fake model server answers embeddings
  // Needed together with kModels for the semantic branch of search_causal; kModels alone yields an
  // empty semantic result and the BM25 answer of CausalSemanticEmptyFallsToBm25.
  kEdgeVectors = 1u << 1,  // every edge has a stored vector
  // Needed together with kModels for the semantic answer of search_facts; without it
  // FactsSemanticWithoutVectorsFallsToBm25 gets the BM25 text.
  kFactVectors = 1u << 2,  // every fact has a stored vector
  // With graph builds failing, search_causal cannot answer from the activation graph and
  // search_memory reports "[unified/bm25]" instead of "[unified/spread]".
  kNoGraph = 1u << 3,      // every graph build fails
  // Only the Patterns and PatternsByQueryAndTag cases set this bit; without it search_patterns
  // finds nothing, as PatternsNone expects.
  kPatterns = 1u << 4,     // four mined meta edges
};

// Handed to each case's run function. It holds references to the memory and engine that TEST_P
// builds, so it must not outlive that test body.
struct Ctx {
  // Owned by TEST_P; reached through store() by cases that rewrite tables before they search.
  SearchMemory& memory;
  // Made by TEST_P only after every setup step has run.
  MemoryEngine& engine;
  // Only FactsSemanticHalfToEven dereferences it, and that case sets kModels, so it never reads a
  // null server.
  FakeModelServer* server;  // null without kModels
  // Gives the store to exec_sql, query_one and the static search_patterns and causal_directory
  // calls in the cases.
  const store::CausalStore& store() const { return memory.store(); }
};

// One golden case. setup is an OR of Setup bits, run produces the text, and want is compared with
// that whole text.
struct Case {
  // Used as the gtest parameter name and by PrintTo, so it must be unique and made only of
  // letters, digits and underscores, which gtest requires of parameter names.
  const char* name;
  // Tested bit by bit in TEST_P; kModels | kEdgeVectors, for example, turns on both the fake
  // server and the edge vectors.
  unsigned setup;
  // Either a helper built by memory(), causal() or facts(), or a lambda that first alters the
  // store, for example by dropping a table, and then searches.
  std::function<std::string(Ctx&)> run;
  // The exact expected answer, emoji, non-ASCII text and trailing newlines included.
  std::string want;
};

// The chunk id of edge `edge_id`'s decision.
std::string decision_chunk(const store::CausalStore& s, int edge_id) {
  // The id is appended as a decimal integer, and the chunk id comes back as text, the form
  // upsert_meta_edge takes for its two ends.
  return query_one(s, "SELECT from_id FROM causal_edges WHERE id = " + std::to_string(edge_id));
}

// Builds four meta edges, each between the decisions of two numbered causal edges. They receive
// ids 1 to 4 in call order, and the pattern texts show those ids as (#1) to (#4).
void add_patterns(const store::CausalStore& s) {
  // The from and to arguments are causal edge ids, not chunk ids. strata is optional so one case
  // can store no strata, and the last two flags drive the confounded and Simpson warnings.
  auto put = [&](int from, int to, const char* relation, const char* pattern, double confidence,
                 std::optional<std::vector<std::string>> strata, bool confounded, bool simpson) {
    // Both ends are resolved through decision_chunk, so each pattern links the decision texts of
    // two fixture edges; pattern #1 links "add a smoke test stage to the deploy" with "deploy
    // canary releases first".
    auto id = s.upsert_meta_edge(decision_chunk(s, from), decision_chunk(s, to), relation, pattern, confidence, strata,
                                 confounded, simpson);
    // The ASSERT sits inside the void lambda, so a failure returns from that one call only, and
    // add_patterns still goes on to the later puts.
    ASSERT_TRUE(id.ok()) << id.error().what();
  };
  // Has no strata and neither flag, so its rendering ends with the confidence line and carries no
  // warning.
  put(2, 28, "similar_to", "guard the deploy before traffic reaches it", 0.8, std::nullopt, false, false);
  // The empty pattern text still renders, as a line of three spaces, in the Patterns case.
  put(4, 3, "refines", "", 0.7, std::vector<std::string>{"perf"}, false, false);
  // Sets both flags, so it gets the confounded line, with its strata joined as "backend, infra",
  // and the Simpson line. PatternsByQueryAndTag finds it under the tag "billing", although billing
  // is not among its strata.
  put(15, 16, "contradicts", "retries versus queues for payments", 0.65, std::vector<std::string>{"backend", "infra"},
      true, true);
  // A confidence of 0.605 is shown as 60%. This must be the fourth put, because the UPDATE that
  // follows targets id 4 and replaces its strata with a JSON object, which renders as
  // "task_tag=?".
  put(24, 17, "repeated", "flaky builds", 0.605, std::vector<std::string>{"ci"}, true, false);
  // Strata that are no JSON array of texts show as "?".
  exec_sql(s, "UPDATE meta_causal_edges SET strata = '{\"ci\": 1}' WHERE id = 4");
}

// gtest finds this by argument-dependent lookup and prints a failing parameter as its name;
// without it, the std::function member could only be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Declared ahead of the suite because INSTANTIATE_TEST_SUITE_P calls it before its definition
// further down.
const std::vector<Case>& cases();

// Each parameter is one Case, copied out of the static table.
class SearchGolden : public ::testing::TestWithParam<Case> {};

// Builds a fresh memory for every case, so a case that drops or renames a table cannot change the
// results of any other case.
TEST_P(SearchGolden, Text) {
  // Refers to an element of the function-local static vector, which lives for the rest of the
  // program.
  const Case& c = GetParam();
  // Stays empty unless kModels is set; Ctx gets its raw pointer, which is null in that case.
  std::unique_ptr<FakeModelServer> server;
  // Held in an optional so that each branch can construct it differently; it is declared after
  // server and so is destroyed before it.
  std::optional<ModelEnv> env;
  // A set kModels bit routes embedding requests to the fake server; otherwise model calls fail and
  // the searches take their non-semantic paths.
  if (c.setup & kModels) {
    // The embedding dimension is the fixture's own, so query vectors and stored vectors have the
    // same length.
    server = std::make_unique<FakeModelServer>(FakeModelServer::Options{.embedding_dim = SearchMemory::kDim});
    // The environment that use_for_models returns takes the place of the plain one built in the
    // other branch.
    env.emplace(server->use_for_models());
  } else {
    // A default ModelEnv, before the config path is pointed at a file that does not exist.
    env.emplace();
    // The same path the SearchCausalAccess fixture sets, so no real model configuration can be
    // loaded in either test.
    env->set("QUORVANE_CONFIG", "/nonexistent/quorvane-config.json");
  }
  // Loads the shared fixture memory, which holds 30 facts and 30 causal edges.
  SearchMemory memory;
  // Stores a vector for every edge, which the semantic branch of search_causal needs in order to
  // return hits.
  if (c.setup & kEdgeVectors) memory.embed_edges();
  // Stores a vector for every fact, which search_facts needs before it can answer "[semantic]".
  if (c.setup & kFactVectors) memory.embed_facts();
  // Every graph build now fails, so search_causal never answers from the activation graph and
  // CausalSearchFailure reaches the BM25 error.
  if (c.setup & kNoGraph) memory.break_graph_builds();
  // The meta edges are written straight into the store, before the engine exists.
  if (c.setup & kPatterns) add_patterns(memory.store());
  // Created after every setup step above has run.
  auto engine = memory.engine();
  // The server pointer comes from get(), so Ctx never owns it.
  Ctx ctx{memory, *engine, server.get()};
  // Any extra store changes a case makes happen inside run, after the setup steps and before its
  // search.
  const std::string got = c.run(ctx);
  // Compares the whole answer, so any change to spacing, order or rounding makes the case fail.
  EXPECT_EQ(got, c.want);
}

// The generator names each instance after Case::name, so a failure reads as
// Texts/SearchGolden.Text/CausalBm25 and not as a numeric index.
INSTANTIATE_TEST_SUITE_P(Texts, SearchGolden, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

using O = std::optional<std::string_view>;
using N = std::optional<std::uint64_t>;

// A request member set from a value that may be absent (the default stays).
template <class T, class U>
void given(T& member, const std::optional<U>& value) {
  // Only a present value is assigned, so the request keeps its own default. Leaving limit absent
  // in causal() lists five episodes in CausalKeywordListing, and leaving detail absent renders at
  // l2.
  if (value) member = *value;
}

// search_memory(query, task_tag, scope, limit, detail, max_tokens, explain)
std::function<std::string(Ctx&)> memory(std::string q, O tag = {}, O scope = {}, N limit = {}, O detail = {},
                                        N budget = {}, std::optional<bool> explain = {}) {
  // Captures by copy, so the query string lives inside the std::function stored in the static
  // table, and everything the request refers to stays alive for each call.
  return [=](Ctx& c) {
    // C++20 requires designated initializers to follow the declaration order of the request's
    // members; the three that are always set are written here, and the optional ones follow.
    SearchMemoryRequest r{.query = q, .task_tag = tag, .scope = scope};
    // When limit is absent the default stays; MemoryScopeAndTag passes 3.
    given(r.limit, limit);
    // The detail text is passed through as given; "l3" makes search_memory reply with its invalid
    // detail_level message.
    given(r.detail_level, detail);
    // A budget such as 10 cuts search_memory down to headers and a truncation line in
    // MemoryBudgetBelowOneHit.
    given(r.max_tokens, budget);
    // true adds the seed and spread provenance lines under every hit.
    given(r.explain, explain);
    // The answer text is returned unchanged, and TEST_P compares it as it stands.
    return c.engine.search_memory(r);
  };
}

// search_causal(task_tag, query, limit, detail, max_tokens, explain)
std::function<std::string(Ctx&)> causal(O tag, std::optional<std::string> q, N limit = {}, O detail = {},
                                        N budget = {}, std::optional<bool> explain = {}) {
  // q is a copy inside the closure, so the string_view built from it below points into memory that
  // lives as long as the stored std::function.
  return [=](Ctx& c) {
    // An absent q becomes an absent query, which selects the keyword listing; a q of spaces is
    // kept as it is and filters that listing, as CausalBlankQueryFilters shows.
    SearchCausalRequest r{.task_tag = tag, .query = q ? O(*q) : O()};
    // Passing 0 here gives ContradictionLimitZero: BM25 returns nothing, yet explain still appends
    // the none-found contradiction line.
    given(r.limit, limit);
    // An unknown level such as "l3" still renders at full detail and is shown in the header, as in
    // "[bm25/l3]".
    given(r.detail_level, detail);
    // With a budget of 130 and l1 detail, two hits fit and the third becomes the line "… 1 more
    // result(s) truncated".
    given(r.max_tokens, budget);
    // explain adds seed tags and runs the contradiction pass over a BM25 pool of max(4 × limit,
    // 20) candidates.
    given(r.explain, explain);
    // Goes through the engine, so the graph, embedding and BM25 paths are all tried in turn.
    return c.engine.search_causal(r);
  };
}

// Takes no detail or budget arguments, because search_facts reads only query, scope and limit.
std::function<std::string(Ctx&)> facts(std::optional<std::string> q, O scope = {}, N limit = {}) {
  // Captures by copy, like causal(), so the query view stays valid for every call.
  return [=](Ctx& c) {
    // An absent or blank query lists the latest facts; FactsListScoped passes "  " and gets the
    // "[list]" text.
    SearchFactsRequest r{.query = q ? O(*q) : O(), .scope = scope};
    // FactsListScoped passes 3, and FactsList leaves it absent and gets five facts.
    given(r.limit, limit);
    // An invalid scope is rejected before any search or listing takes place.
    return c.engine.search_facts(r);
  };
}

// The table is built on its first call, which INSTANTIATE_TEST_SUITE_P makes when it registers the
// suite.
const std::vector<Case>& cases() {
  // A function-local static is built at that first call, so the vector exists by the time gtest
  // reads it, whatever order static objects are initialized in.
  static const std::vector<Case> all = {
      // ---- search_memory: the intent table's examples ----
      {"MemoryWhyDidTheDeployFail", kPlain, memory("why did the deploy fail"),
       "[unified/spread] Found 3 memories across 1 layer(s):\n"
       "\n"
       "🔗 Causal lessons (3):\n"
       "  #3 (#2) [deploy] \"add a smoke test stage to the deploy\" →(prevented)→ \"broken deploys were caught before "
       "users saw them\" (confidence: 90%)\n"
       "  #4 (#28) [untagged] \"deploy canary releases first\" →(prevented)→ \"a bad build was stopped at five percent "
       "of traffic\" (confidence: 85%)\n"
       "  #5 (#1) [deploy] \"deploy on friday evening\" →(caused)→ \"the deploy failed and the rollback took an hour\" "
       "(confidence: 80%)\n"},
      {"MemoryCausalIntentWithoutCausalHits", kPlain, memory("why neovim"),
       "[unified/spread] Found 1 memories across 1 layer(s):\n"
       "\n"
       "📊 Facts (1):\n"
       "  #1 [user] editor = \"neovim\" (confidence: 50%)\n"
       "\n"},
      {"MemoryWhatIsTheCacheSize", kPlain, memory("what is the cache size"),
       "[unified/spread] Found 3 memories across 1 layer(s):\n"
       "\n"
       "📊 Facts (3):\n"
       "  #1 [user] cache_size = \"512 MB per node\" (confidence: 90%)\n"
       "  #2 [user] cache_backend = \"redis 7 cluster\" (confidence: 80%)\n"
       "  #3 [agent] search_page_size = \"top 5 results per page\" (confidence: 60%)\n"
       "\n"},
      // The same recall without "what is": both layers.
      {"MemoryTheCacheSize", kPlain, memory("the cache size"),
       "[unified/spread] Found 7 memories across 2 layer(s):\n"
       "\n"
       "📊 Facts (3):\n"
       "  #1 [user] cache_size = \"512 MB per node\" (confidence: 90%)\n"
       "  #2 [user] cache_backend = \"redis 7 cluster\" (confidence: 80%)\n"
       "  #3 [agent] search_page_size = \"top 5 results per page\" (confidence: 60%)\n"
       "\n"
       "🔗 Causal lessons (4):\n"
       "  #4 (#3) [perf] \"raise the cache size to 512 MB\" →(caused)→ \"cache hit rate rose to 97%\" (confidence: "
       "85%)\n"
       "  #5 (#4) [perf] \"shrink the cache size to 64 MB\" →(caused)→ \"evictions spiked and latency doubled\" "
       "(confidence: 70%)\n"
       "  #6 (#19) [perf] \"cache api responses at the edge\" →(caused)→ \"stale prices were shown for an hour\" "
       "(confidence: 55%)\n"
       "  #7 (#12) [search] \"show only the top 5 results\" →(caused)→ \"click-through on search improved\" "
       "(confidence: 60%)\n"},
      {"MemoryWhatIsTheRootCause", kPlain, memory("what is the root cause"),
       "[unified/spread] Found 2 memories across 1 layer(s):\n"
       "\n"
       "🔗 Causal lessons (2):\n"
       "  #2 (#6) [ops] \"write a root cause report for every outage\" →(caused)→ \"repeat incidents fell by half\" "
       "(confidence: 80%)\n"
       "  #3 (#5) [ops] \"skip the root cause analysis\" →(caused)→ \"the same outage came back a week later\" "
       "(confidence: 75%)\n"},
      {"MemoryShowRecentDecisions", kPlain, memory("show recent decisions"),
       "[unified/spread] Found 4 memories across 2 layer(s):\n"
       "\n"
       "📊 Facts (2):\n"
       "  #1 [agent] decisions_log = \"adr folder in the docs repo\" (confidence: 70%)\n"
       "  #2 [agent] search_page_size = \"top 5 results per page\" (confidence: 60%)\n"
       "\n"
       "🔗 Causal lessons (2):\n"
       "  #3 (#7) [process] \"record decisions in the adr folder\" →(enabled)→ \"new engineers understood recent "
       "decisions faster\" (confidence: 65%)\n"
       "  #4 (#12) [search] \"show only the top 5 results\" →(caused)→ \"click-through on search improved\" "
       "(confidence: 60%)\n"},
      {"MemoryListOfRecentLessons", kPlain, memory("list of recent lessons"),
       "[unified/spread] Found 2 memories across 1 layer(s):\n"
       "\n"
       "🔗 Causal lessons (2):\n"
       "  #1 (#8) [process] \"hold a lessons review after each sprint\" →(caused)→ \"the same mistakes stopped "
       "recurring\" (confidence: 60%)\n"
       "  #2 (#7) [process] \"record decisions in the adr folder\" →(enabled)→ \"new engineers understood recent "
       "decisions faster\" (confidence: 65%)\n"},
      {"MemoryTraceTheOutage", kPlain, memory("trace the outage"),
       "[unified/spread] Found 4 memories across 1 layer(s):\n"
       "\n"
       "🔗 Causal lessons (4):\n"
       "  #2 (#6) [ops] \"write a root cause report for every outage\" →(caused)→ \"repeat incidents fell by half\" "
       "(confidence: 80%)\n"
       "  #3 (#9) [ops] \"let the tls certificate expire\" →(caused)→ \"the outage lasted two hours\" (confidence: "
       "95%)\n"
       "  #4 (#10) [ops] \"the outage lasted two hours\" →(caused)→ \"three customers asked for refunds\" (confidence: "
       "70%)\n"
       "  #5 (#5) [ops] \"skip the root cause analysis\" →(caused)→ \"the same outage came back a week later\" "
       "(confidence: 75%)\n"},
      {"MemoryRelease202405", kPlain, memory("release 2024-05"),
       "[unified/spread] Found 2 memories across 1 layer(s):\n"
       "\n"
       "📊 Facts (2):\n"
       "  #1 [session] release_cadence = \"weekly on tuesday\" (confidence: 75%)\n"
       "  #2 [session] release = \"2024-05 ships search v2\" (confidence: 70%)\n"
       "\n"},
      {"MemoryTop5Results", kPlain, memory("top 5 results"),
       "[unified/spread] Found 3 memories across 2 layer(s):\n"
       "\n"
       "📊 Facts (2):\n"
       "  #1 [agent] search_page_size = \"top 5 results per page\" (confidence: 60%)\n"
       "  #2 [agent] flaky_threshold = \"12.5 percent of runs\" (confidence: 13%)\n"
       "\n"
       "🔗 Causal lessons (1):\n"
       "  #3 (#12) [search] \"show only the top 5 results\" →(caused)→ \"click-through on search improved\" "
       "(confidence: 60%)\n"},
      // ---- search_memory: detail levels, budget, explain ----
      {"MemoryL0", kPlain, memory("top 5 results", {}, {}, {}, "l0"),
       "[unified/spread] Found 3 memories across 2 layer(s):\n"
       "\n"
       "📊 Facts (2):\n"
       "  #1 [agent] search_page_size = \"top 5 results per page\"\n"
       "  #2 [agent] flaky_threshold = \"12.5 percent of runs\"\n"
       "\n"
       "🔗 Causal lessons (1):\n"
       "  #3 (#12) [search] show only the top 5 results →(caused)→ click-through on search improved\n"},
      {"MemoryL1", kPlain, memory("top 5 results", {}, {}, {}, "l1"),
       "[unified/spread] Found 3 memories across 2 layer(s):\n"
       "\n"
       "📊 Facts (2):\n"
       "  #1 [agent] search_page_size = \"top 5 results per page\" (confidence: 60%)\n"
       "  #2 [agent] flaky_threshold = \"12.5 percent of runs\" (confidence: 13%)\n"
       "\n"
       "🔗 Causal lessons (1):\n"
       "  #3 (#12) [search] \"show only the top 5 results\" →(caused)→ \"click-through on search improved\"\n"},
      {"MemoryL1Budget100", kPlain, memory("top 5 results", {}, {}, {}, "l1", 100),
       "[unified/spread] Found 3 memories across 2 layer(s):\n"
       "\n"
       "📊 Facts (2):\n"
       "  #1 [agent] search_page_size = \"top 5 results per page\" (confidence: 60%)\n"
       "\n"
       "🔗 Causal lessons (1):\n"
       "… 2 more result(s) truncated (token budget)\n"},
      {"MemoryBudgetBelowOneHit", kPlain, memory("top 5 results", {}, {}, {}, "l0", 10),
       "[unified/spread] Found 3 memories across 2 layer(s):\n"
       "\n"
       "📊 Facts (2):\n"
       "\n"
       "🔗 Causal lessons (1):\n"
       "… 3 more result(s) truncated (token budget)\n"},
      {"MemoryExplain", kPlain, memory("show recent decisions", {}, {}, {}, {}, {}, true),
       "[unified/spread] Found 4 memories across 2 layer(s):\n"
       "\n"
       "📊 Facts (2):\n"
       "  #1 [agent] decisions_log = \"adr folder in the docs repo\" (confidence: 70%)\n"
       "    ↳ [seed]\n"
       "  #2 [agent] search_page_size = \"top 5 results per page\" (confidence: 60%)\n"
       "    ↳ [spread hop=1 via fact←\"show only the top 5 results\"]\n"
       "\n"
       "🔗 Causal lessons (2):\n"
       "  #3 (#7) [process] \"record decisions in the adr folder\" →(enabled)→ \"new engineers understood recent "
       "decisions faster\" (confidence: 65%)\n"
       "    ↳ [seed]\n"
       "  #4 (#12) [search] \"show only the top 5 results\" →(caused)→ \"click-through on search improved\" "
       "(confidence: 60%)\n"
       "    ↳ [seed]\n"},
      {"MemoryExplainWithinBudget", kPlain, memory("show recent decisions", {}, {}, {}, "l1", 130, true),
       "[unified/spread] Found 4 memories across 2 layer(s):\n"
       "\n"
       "📊 Facts (2):\n"
       "  #1 [agent] decisions_log = \"adr folder in the docs repo\" (confidence: 70%)\n"
       "    ↳ [seed]\n"
       "  #2 [agent] search_page_size = \"top 5 results per page\" (confidence: 60%)\n"
       "    ↳ [spread hop=1 via fact←\"show only the top 5 results\"]\n"
       "\n"
       "🔗 Causal lessons (2):\n"
       "… 2 more result(s) truncated (token budget)\n"},
      {"MemoryLongTextsShortened", kPlain, memory("gateway", {}, {}, {}, "l2"),
       "[unified/spread] Found 2 memories across 2 layer(s):\n"
       "\n"
       "📊 Facts (1):\n"
       "  #1 [user] gateway_policy = \"keep every service behind the gateway and never expose inte…\" (confidence: "
       "80%)\n"
       "\n"
       "🔗 Causal lessons (1):\n"
       "  #2 (#14) [perf] \"enable http2 on the gateway\" →(no_effect)→ \"no measurable change\" (confidence: 50%)\n"},
      {"MemoryScopeAndTag", kPlain, memory("cache", "perf", "user", 3),
       "[unified/spread] Found 5 memories across 2 layer(s):\n"
       "\n"
       "📊 Facts (2):\n"
       "  #1 [user] cache_size = \"512 MB per node\" (confidence: 90%)\n"
       "  #2 [user] cache_backend = \"redis 7 cluster\" (confidence: 80%)\n"
       "\n"
       "🔗 Causal lessons (3):\n"
       "  #3 (#3) [perf] \"raise the cache size to 512 MB\" →(caused)→ \"cache hit rate rose to 97%\" (confidence: "
       "85%)\n"
       "  #4 (#4) [perf] \"shrink the cache size to 64 MB\" →(caused)→ \"evictions spiked and latency doubled\" "
       "(confidence: 70%)\n"
       "  #5 (#19) [perf] \"cache api responses at the edge\" →(caused)→ \"stale prices were shown for an hour\" "
       "(confidence: 55%)\n"},
      {"MemorySqlFallback", kNoGraph, memory("cache size", {}, {}, 4, {}, {}, true),
       "[unified/bm25] Found 4 memories across 2 layer(s):\n"
       "\n"
       "📊 Facts (2):\n"
       "  #1 [user] cache_size = \"512 MB per node\" (confidence: 90%)\n"
       "    ↳ [seed]\n"
       "  #3 [user] cache_backend = \"redis 7 cluster\" (confidence: 80%)\n"
       "    ↳ [seed]\n"
       "\n"
       "🔗 Causal lessons (2):\n"
       "  #2 (#3) [perf] \"raise the cache size to 512 MB\" →(caused)→ \"cache hit rate rose to 97%\" (confidence: "
       "85%)\n"
       "    ↳ [seed]\n"
       "  #4 (#4) [perf] \"shrink the cache size to 64 MB\" →(caused)→ \"evictions spiked and latency doubled\" "
       "(confidence: 70%)\n"
       "    ↳ [seed]\n"},
      {"MemoryNothingFound", kPlain, memory("zzqx"),
       "[unified/bm25] 📭 No memories found matching your query in any layer."},
      {"MemoryInvalidScopeFirst", kPlain, memory("cache", {}, "User", {}, "L2"),
       "❌ Invalid scope 'User' — use one of: user, session, agent"},
      {"MemoryInvalidDetailLevel", kPlain, memory("cache", {}, {}, {}, "l3"),
       "❌ Invalid detail_level 'l3' — use one of: l0, l1, l2"},
      // ---- search_causal: each branch ----
      {"CausalGraph", kPlain, causal({}, "outage", {}, {}, {}, true),
       "[hippocampus/forward/l2] Activated 5/6 nodes via spreading activation:\n"
       "\n"
       "1. [90%+] \"write a root cause report for every outage\"\n"
       "   ↳ [seed]\n"
       "2. [90%+] \"outage_channel: #incidents on slack\"\n"
       "   ↳ [seed]\n"
       "3. [85%+] \"the outage lasted two hours\"\n"
       "   ↳ [seed]\n"
       "4. [75%+] \"the same outage came back a week later\"\n"
       "   ↳ [seed]\n"
       "5. [50%+] \"repeat incidents fell by half\"\n"
       "   ↳ [spread hop=1 via caused←\"write a root cause report for every out…\"]\n"
       "\n"
       "⚠️ contradicting history (1 episode(s) opposing the top belief):\n"
       "\n"
       "1. (#6) [ops] \"write a root cause report for every outage\"\n"
       "   →(caused)→ \"repeat incidents fell by half\"\n"
       "   confidence: 80%\n"
       "   ↳ [contradiction: opposes the failure-belief of your top hit (no task_tag scope)]\n"
       "\n"},
      {"CausalSemantic", kModels | kEdgeVectors, causal({}, "cache size latency"),
       "[semantic/l2] Found 5 past episode(s):\n"
       "\n"
       "1. (#4) [perf] \"shrink the cache size to 64 MB\"\n"
       "   →(caused)→ \"evictions spiked and latency doubled\"\n"
       "   confidence: 70%\n"
       "\n"
       "2. (#3) [perf] \"raise the cache size to 512 MB\"\n"
       "   →(caused)→ \"cache hit rate rose to 97%\"\n"
       "   confidence: 85%\n"
       "\n"
       "3. (#15) [billing] \"retry failed payments automatically\"\n"
       "   →(caused)→ \"duplicate charges appeared\"\n"
       "   confidence: 70%\n"
       "\n"
       "4. (#20) [email] \"batch email sends\"\n"
       "   →(prevented)→ \"provider rate limits stopped\"\n"
       "   confidence: 70%\n"
       "\n"
       "5. (#25) [ci] \"retry flaky tests automatically\"\n"
       "   →(caused)→ \"real failures were hidden\"\n"
       "   confidence: 50%\n"
       "\n"},
      {"CausalSemanticEmptyFallsToBm25", kModels, causal({}, "cache size latency"),
       "[bm25/l2] Found 4 past episode(s):\n"
       "\n"
       "1. (#4) [perf] \"shrink the cache size to 64 MB\"\n"
       "   →(caused)→ \"evictions spiked and latency doubled\"\n"
       "   confidence: 70%\n"
       "\n"
       "2. (#3) [perf] \"raise the cache size to 512 MB\"\n"
       "   →(caused)→ \"cache hit rate rose to 97%\"\n"
       "   confidence: 85%\n"
       "\n"
       "3. (#13) [perf] \"switch the session store to redis\"\n"
       "   →(caused)→ \"login latency dropped\"\n"
       "   confidence: 85%\n"
       "\n"
       "4. (#19) [perf] \"cache api responses at the edge\"\n"
       "   →(caused)→ \"stale prices were shown for an hour\"\n"
       "   confidence: 55%\n"
       "\n"},
      {"CausalBm25", kPlain, causal({}, "cache size latency"),
       "[bm25/l2] Found 4 past episode(s):\n"
       "\n"
       "1. (#4) [perf] \"shrink the cache size to 64 MB\"\n"
       "   →(caused)→ \"evictions spiked and latency doubled\"\n"
       "   confidence: 70%\n"
       "\n"
       "2. (#3) [perf] \"raise the cache size to 512 MB\"\n"
       "   →(caused)→ \"cache hit rate rose to 97%\"\n"
       "   confidence: 85%\n"
       "\n"
       "3. (#13) [perf] \"switch the session store to redis\"\n"
       "   →(caused)→ \"login latency dropped\"\n"
       "   confidence: 85%\n"
       "\n"
       "4. (#19) [perf] \"cache api responses at the edge\"\n"
       "   →(caused)→ \"stale prices were shown for an hour\"\n"
       "   confidence: 55%\n"
       "\n"},
      {"CausalBm25L0", kPlain, causal({}, "cache size latency", {}, "l0"),
       "[bm25/l0] Found 4 past episode(s):\n"
       "\n"
       "1. (#4) [perf] shrink the cache size to 64 MB →(caused)→ evictions spiked and latency doubled\n"
       "2. (#3) [perf] raise the cache size to 512 MB →(caused)→ cache hit rate rose to 97%\n"
       "3. (#13) [perf] switch the session store to redis →(caused)→ login latency dropped\n"
       "4. (#19) [perf] cache api responses at the edge →(caused)→ stale prices were shown for an hour\n"},
      {"CausalBm25L1Budget130", kPlain, causal({}, "cache size latency", 3, "l1", 130),
       "[bm25/l1] Found 3 past episode(s) (token budget: 130):\n"
       "\n"
       "1. (#4) [perf] \"shrink the cache size to 64 MB\"\n"
       "   →(caused)→ \"evictions spiked and latency doubled\" (confidence: 70%)\n"
       "2. (#3) [perf] \"raise the cache size to 512 MB\"\n"
       "   →(caused)→ \"cache hit rate rose to 97%\" (confidence: 85%)\n"
       "… 1 more result(s) truncated (token budget)\n"},
      {"CausalBm25UnknownDetailIsFull", kPlain, causal({}, "cache size latency", 2, "l3"),
       "[bm25/l3] Found 2 past episode(s):\n"
       "\n"
       "1. (#4) [perf] \"shrink the cache size to 64 MB\"\n"
       "   →(caused)→ \"evictions spiked and latency doubled\"\n"
       "   confidence: 70%\n"
       "\n"
       "2. (#3) [perf] \"raise the cache size to 512 MB\"\n"
       "   →(caused)→ \"cache hit rate rose to 97%\"\n"
       "   confidence: 85%\n"
       "\n"},
      {"CausalBm25Explain", kPlain, causal({}, "cache size latency", {}, {}, {}, true),
       "[bm25/l2] Found 4 past episode(s):\n"
       "\n"
       "1. (#4) [perf] \"shrink the cache size to 64 MB\"\n"
       "   →(caused)→ \"evictions spiked and latency doubled\"\n"
       "   confidence: 70%\n"
       "   ↳ [seed]\n"
       "\n"
       "2. (#3) [perf] \"raise the cache size to 512 MB\"\n"
       "   →(caused)→ \"cache hit rate rose to 97%\"\n"
       "   confidence: 85%\n"
       "   ↳ [seed]\n"
       "\n"
       "3. (#13) [perf] \"switch the session store to redis\"\n"
       "   →(caused)→ \"login latency dropped\"\n"
       "   confidence: 85%\n"
       "   ↳ [seed]\n"
       "\n"
       "4. (#19) [perf] \"cache api responses at the edge\"\n"
       "   →(caused)→ \"stale prices were shown for an hour\"\n"
       "   confidence: 55%\n"
       "   ↳ [seed]\n"
       "\n"
       "\n"
       "⚠️ contradicting history (1 episode(s) opposing the top belief):\n"
       "\n"
       "1. (#3) [perf] \"raise the cache size to 512 MB\"\n"
       "   →(caused)→ \"cache hit rate rose to 97%\"\n"
       "   confidence: 85%\n"
       "   ↳ [contradiction: opposes the failure-belief of your top hit (no task_tag scope)]\n"
       "\n"},
      {"CausalBm25Nothing", kPlain, causal({}, "zzqx"), "[bm25] 📭 No past causal episodes found matching your query."},
      {"CausalKeywordListing", kPlain, causal({}, std::nullopt),
       "[keyword] Found 30 past episode(s) (showing 5):\n"
       "\n"
       "1. (#9) [ops] \"let the tls certificate expire\"\n"
       "   →(caused)→ \"the outage lasted two hours\"\n"
       "   confidence: 95%\n"
       "\n"
       "2. (#2) [deploy] \"add a smoke test stage to the deploy\"\n"
       "   →(prevented)→ \"broken deploys were caught before users saw them\"\n"
       "   confidence: 90%\n"
       "\n"
       "3. (#16) [billing] \"move billing jobs to a queue\"\n"
       "   →(caused)→ \"double charges disappeared\"\n"
       "   confidence: 90%\n"
       "\n"
       "4. (#23) [perf] \"index the orders table by customer\"\n"
       "   →(caused)→ \"order history loads instantly\"\n"
       "   confidence: 90%\n"
       "\n"
       "5. (#3) [perf] \"raise the cache size to 512 MB\"\n"
       "   →(caused)→ \"cache hit rate rose to 97%\"\n"
       "   confidence: 85%\n"
       "\n"},
      {"CausalKeywordListingTagged", kPlain, causal("ci", std::nullopt, 2, "l0", 10, true),
       "[keyword] Found 4 past episode(s) (showing 2):\n"
       "\n"
       "1. (#17) [ci] \"pin the node version in ci\"\n"
       "   →(caused)→ \"the nightly build passed again\"\n"
       "   confidence: 85%\n"
       "   ↳ [seed]\n"
       "\n"
       "2. (#24) [ci] \"split the monolith build\"\n"
       "   →(caused)→ \"ci time halved\"\n"
       "   confidence: 80%\n"
       "   ↳ [seed]\n"
       "\n"},
      {"CausalBlankQueryFilters", kPlain, causal({}, "   ", {}, {}, {}, true),
       "[keyword] 📭 No past causal episodes found matching your query."},
      {"CausalSearchFailure", kNoGraph,
       [](Ctx& c) {
         // kNoGraph is set and no model server runs, so search_causal reaches BM25, which reads
         // this table and fails.
         exec_sql(c.store(), "DROP TABLE bm25_index");
         // Only the query is set; the default limit and detail stay, and explain is not turned on.
         return c.engine.search_causal({.query = "cache size latency"});
       },
       "❌ Search failed: no such table: bm25_index"},
      {"CausalKeywordFailure", kPlain,
       [](Ctx& c) {
         // An empty request takes the keyword listing path, which reads chunks, so the error names
         // that table.
         exec_sql(c.store(), "ALTER TABLE chunks RENAME TO chunks_moved");
         // No query and no tag are given, so the keyword page is the only path search_causal can
         // take.
         return c.engine.search_causal({});
       },
       "❌ Search failed: no such table: chunks"},
      // ---- search_causal: the contradiction section ----
      {"ContradictionTagged", kPlain, causal("perf", "cache latency", 2, "l1", {}, true),
       "[bm25/l1] Found 2 past episode(s):\n"
       "\n"
       "1. (#4) [perf] \"shrink the cache size to 64 MB\"\n"
       "   →(caused)→ \"evictions spiked and latency doubled\" (confidence: 70%)\n"
       "   ↳ [seed]\n"
       "\n"
       "2. (#13) [perf] \"switch the session store to redis\"\n"
       "   →(caused)→ \"login latency dropped\" (confidence: 85%)\n"
       "   ↳ [seed]\n"
       "\n"
       "\n"
       "⚠️ contradicting history (1 episode(s) opposing the top belief):\n"
       "\n"
       "1. (#3) [perf] \"raise the cache size to 512 MB\"\n"
       "   →(caused)→ \"cache hit rate rose to 97%\" (confidence: 85%)\n"
       "   ↳ [contradiction: opposes the failure-belief of your top hit]\n"
       "\n"},
      {"ContradictionBySignalWords", kPlain, causal("ci", "build", {}, "l0", {}, true),
       "[hippocampus/forward/l0] Activated 4/4 nodes via spreading activation:\n"
       "\n"
       "1. [90%+] \"split the monolith build\"\n"
       "   ↳ [seed]\n"
       "2. [75%+] \"the nightly build passed again\"\n"
       "   ↳ [seed]\n"
       "3. [75%+] \"the build failed on windows\"\n"
       "   ↳ [seed]\n"
       "4. [50%+] \"ci time halved\"\n"
       "   ↳ [spread hop=1 via caused←\"split the monolith build\"]\n"
       "\n"
       "⚠️ contradicting history (1 episode(s) opposing the top belief):\n"
       "\n"
       "1. (#17) [ci] pin the node version in ci →(caused)→ the nightly build passed again\n"
       "   ↳ [contradiction: opposes the failure-belief of your top hit]\n"
       "\n"},
      {"ContradictionNoneFound", kPlain, causal({}, "runbook pages", {}, {}, {}, true),
       "[bm25/l2] Found 1 past episode(s):\n"
       "\n"
       "1. (#27) [ops] \"document the on-call runbook\"\n"
       "   →(enabled)→ \"pages resolved faster\"\n"
       "   confidence: 65%\n"
       "   ↳ [seed]\n"
       "\n"
       "\n"
       "⚠️ contradicting history: none found in top evidence pool.\n"},
      {"ContradictionLimitZero", kPlain, causal({}, "billing charges", 0, {}, {}, true),
       "[bm25] 📭 No past causal episodes found matching your query.\n"
       "⚠️ contradicting history: none found in top evidence pool.\n"},
      // ---- search_facts ----
      {"FactsList", kPlain, facts(std::nullopt),
       "[list] 5 most recent fact(s):\n"
       "\n"
       "1. [session] team_motto = "
       "\"先测试再上线，失败要复盘，每次事故都写根因报告并在周会上分享经验教训以免重蹈覆辙的做法\" (confidence: 60%)\n"
       "2. [agent] flaky_threshold = \"12.5 percent of runs\" (confidence: 12%)\n"
       "3. [agent] oncall_tool = \"pagerduty\" (confidence: 70%)\n"
       "4. [user] gateway_policy = \"keep every service behind the gateway and never expose internal ports to the "
       "internet\" (confidence: 80%)\n"
       "5. [agent] secrets = \"vault\" (confidence: 80%)\n"},
      {"FactsListScoped", kPlain, facts("  ", "user", 3),
       "[list] 3 most recent fact(s):\n"
       "\n"
       "1. [user] gateway_policy = \"keep every service behind the gateway and never expose internal ports to the "
       "internet\" (confidence: 80%)\n"
       "2. [user] timezone = \"utc everywhere\" (confidence: 90%)\n"
       "3. [user] editor = \"neovim\" (confidence: 50%)\n"},
      {"FactsBm25", kPlain, facts("cache size"),
       "[bm25] Found 3 fact(s):\n"
       "\n"
       "1. [user] cache_size = \"512 MB per node\" (confidence: 90%)\n"
       "2. [user] cache_backend = \"redis 7 cluster\" (confidence: 80%)\n"
       "3. [agent] search_page_size = \"top 5 results per page\" (confidence: 60%)\n"},
      {"FactsSemantic", kModels | kFactVectors, facts("cache size", {}, 3),
       "[semantic] Found 3 fact(s):\n"
       "\n"
       "1. [user] cache_size = \"512 MB per node\"\n"
       "   similarity: 58%, confidence: 90%\n"
       "\n"
       "2. [user] cache_backend = \"redis 7 cluster\"\n"
       "   similarity: 32%, confidence: 80%\n"
       "\n"
       "3. [user] gateway_policy = \"keep every service behind the gateway and never expose internal ports to the "
       "internet\"\n"
       "   similarity: 17%, confidence: 80%\n"
       "\n"},
      {"FactsSemanticHalfToEven", kModels | kFactVectors,
       [](Ctx& c) {
         // A similarity of exactly 0.125 (the query vector has norm 8).
         exec_sql(c.store(), "DELETE FROM agent_facts_embeddings");
         // The stored vector is a unit vector along the first axis, so its dot product with the
         // query is just the query's first component, 1, and the similarity is 1/8.
         EXPECT_TRUE(c.store().upsert_fact_embedding(29, "shared", std::vector<float>{1, 0, 0, 0, 0}).ok());
         // 1 + 49 + 9 + 4 + 1 = 64, whose square root is 8. The similarity of 0.125 becomes 12.5
         // percent, which {:.0f} prints as 12.
         c.server->set_embedding("flakiness", {1, 7, 3, 2, 1});
         // With a limit of 1 and fact 29 the only fact left with a vector, the result is that
         // single fact.
         return c.engine.search_facts({.query = "flakiness", .limit = 1});
       },

       "[semantic] Found 1 fact(s):\n"
       "\n"
       "1. [agent] flaky_threshold = \"12.5 percent of runs\"\n"
       "   similarity: 12%, confidence: 12%\n"
       "\n"},
      {"FactsSemanticWithoutVectorsFallsToBm25", kModels, facts("cache size"),
       "[bm25] Found 3 fact(s):\n"
       "\n"
       "1. [user] cache_size = \"512 MB per node\" (confidence: 90%)\n"
       "2. [user] cache_backend = \"redis 7 cluster\" (confidence: 80%)\n"
       "3. [agent] search_page_size = \"top 5 results per page\" (confidence: 60%)\n"},
      {"FactsNothingFound", kPlain, facts("zzqx"), "[bm25] 📭 No facts found matching your query."},
      {"FactsInvalidScope", kPlain, facts(std::nullopt, "team"),
       "❌ Invalid scope 'team' — use one of: user, session, agent"},
      {"FactsListEmpty", kPlain,
       [](Ctx& c) {
         // Setting valid_to on every fact leaves no current fact to list, so the empty-listing
         // text is returned.
         exec_sql(c.store(), "UPDATE agent_facts SET valid_to = 1");
         // An empty request carries no query and no scope, which selects the listing path.
         return c.engine.search_facts({});
       },
       "[list] 📭 No facts recorded yet."},
      {"FactsSearchFailure", kPlain,
       [](Ctx& c) {
         // No model server is running, so embedding fails, search_facts goes on to BM25, and the
         // dropped table produces the fact-search error.
         exec_sql(c.store(), "DROP TABLE bm25_index");
         // Embedding fails without a report here, so the only error shown is the BM25 one.
         return c.engine.search_facts({.query = "cache size"});
       },
       "❌ Fact search failed: no such table: bm25_index"},
      {"FactsListFailure", kPlain,
       [](Ctx& c) {
         // Both fact tables are dropped, and the listing's error names agent_facts.
         exec_sql(c.store(), "DROP TABLE agent_facts_embeddings; DROP TABLE agent_facts");
         // With no query, the listing path reads the fact table and fails.
         return c.engine.search_facts({});
       },

       "❌ Fact listing failed: no such table: agent_facts"},
      // ---- search_patterns ----
      {"Patterns", kPatterns, [](Ctx& c) { return MemoryEngine::search_patterns(c.store(), {}); },
       "Found 4 cross-task pattern(s):\n"
       "\n"
       "1. \"add a smoke test stage to the deploy\" --[🔗 similar_to]--> \"deploy canary releases first\" (#1)\n"
       "   guard the deploy before traffic reaches it\n"
       "   confidence: 80%\n"
       "\n"
       "2. \"shrink the cache size to 64 MB\" --[🔧 refines]--> \"raise the cache size to 512 MB\" (#2)\n"
       "   \n"
       "   confidence: 70%\n"
       "\n"
       "3. \"retry failed payments automatically\" --[⚡ contradicts]--> \"move billing jobs to a queue\" (#3)\n"
       "   retries versus queues for payments\n"
       "   confidence: 65%\n"
       "   ⚠️ confounded: 仅见于 task_tag=backend, infra，可能是该领域特有\n"
       "   ⚠️ Simpson warning: 该模式在不同 task_tag 分层中 outcome 方向相反\n"
       "\n"
       "4. \"split the monolith build\" --[🔁 repeated]--> \"pin the node version in ci\" (#4)\n"
       "   flaky builds\n"
       "   confidence: 60%\n"
       "   ⚠️ confounded: 仅见于 task_tag=?，可能是该领域特有\n"
       "\n"},
      {"PatternsByQueryAndTag", kPatterns,
       [](Ctx& c) {
         // The "billing" tag matches pattern #3, whose stored strata are backend and infra, and
         // the query "payments" appears in its pattern text, so one pattern is found.
         return MemoryEngine::search_patterns(c.store(), {.query = "payments", .task_tag = "billing", .limit = 5});
       },
       "Found 1 cross-task pattern(s):\n"
       "\n"
       "1. \"retry failed payments automatically\" --[⚡ contradicts]--> \"move billing jobs to a queue\" (#3)\n"
       "   retries versus queues for payments\n"
       "   confidence: 65%\n"
       "   ⚠️ confounded: 仅见于 task_tag=backend, infra，可能是该领域特有\n"
       "   ⚠️ Simpson warning: 该模式在不同 task_tag 分层中 outcome 方向相反\n"
       "\n"},
      {"PatternsNone", kPlain, [](Ctx& c) { return MemoryEngine::search_patterns(c.store(), {}); },
       "📭 No cross-task patterns found matching your query."},
      {"PatternsFailure", kPlain,
       [](Ctx& c) {
         // kPlain adds no patterns, yet dropping the table turns the none-found text into a
         // failure text.
         exec_sql(c.store(), "DROP TABLE meta_causal_edges");
         // search_patterns is called statically on the store, so no engine state is involved.
         return MemoryEngine::search_patterns(c.store(), {});
       },

       "❌ Pattern search failed: no such table: meta_causal_edges"},
      // ---- causal_directory ----
      {"Directory", kPlain, [](Ctx& c) { return MemoryEngine::causal_directory(c.store(), {.limit = 6}); },
       "# Your recent decisions (quorvane)\n"
       "\n"
       "- [ops] the outage lasted two hours →(caused)→ three customers asked for refunds\n"
       "- [ops] let the tls certificate expire →(caused)→ the outage lasted two hours\n"
       "- [deploy] deploy on friday evening →(caused)→ the deploy failed and the rollback took an hour\n"
       "- [?] deploy canary releases first →(prevented)→ a bad build was stopped at five percent of traffic\n"
       "- [perf] raise the cache size to 512 MB →(caused)→ cache hit rate rose to 97%\n"
       "- [ops] turn off the nightly vacuum →(caused)→ the database grew until the disk filled\n"
       "\n"
       "Use trace_cause/search_causal/intervention_query with these decision texts for details.\n"},
      {"DirectoryLimitZero", kPlain, [](Ctx& c) { return MemoryEngine::causal_directory(c.store(), {.limit = 0}); },
       "📭 No decisions recorded yet — the quorvane directory is empty."},
      {"DirectoryFailure", kPlain,
       [](Ctx& c) {
         // The directory reads chunks, like the keyword listing, so the same rename makes it fail
         // with that table's name.
         exec_sql(c.store(), "ALTER TABLE chunks RENAME TO chunks_moved");
         // Default options are passed; the limit is never reached because the query fails first.
         return MemoryEngine::causal_directory(c.store(), {});
       },

       "❌ Causal directory failed: no such table: chunks"},
  };
  // Returns a reference into the static vector, which stays valid for as long as the tests run.
  return all;
}

}  // namespace
}  // namespace quorvane::memory
