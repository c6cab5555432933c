/*
 * Tests graph loading against a real database file. Each test opens a fresh CausalStore in its own
 * temporary directory. It fills the tables through the store helpers (insert_edge, upsert_fact) or
 * through raw SQL, then loads through load_activation_graph or load_graph. It checks the loaded
 * ActivationGraph: node order, tags, q values, the out-edges of each node read straight from the
 * CSR arrays, retirement, term postings, seeding and spreading. Raw SQL is used where the helpers
 * cannot make a row, such as causal edges whose ends name no chunk.
 */
#include "core/hippocampus/load.h"

#include <gtest/gtest.h>

#include <tuple>

#include "core/hippocampus/fact_links.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::hippocampus {
namespace {

using test::EdgeSpec;
using test::exec_sql;
using test::insert_edge;

// (target key, kind, base weight, enabled) of every CSR edge out of `key`, in slot order.
using OutEdge = std::tuple<std::string, std::uint8_t, float, bool>;
// Reads the CSR directly: the slots of node v run from row_ptr[v] up to row_ptr[v+1], and targets,
// kinds, base_weights and enabled are parallel arrays over those slots. An unknown key returns an
// empty list, the same as a node with no out-edges.
std::vector<OutEdge> out_edges(const ActivationGraph& g, std::string_view key) {
  std::vector<OutEdge> out;
  const auto v = g.find(key);
  if (!v) return out;
  for (auto s = g.row_ptr()[*v]; s < g.row_ptr()[*v + 1]; ++s) {
    // The enabled array holds bytes, so a slot counts as live only when its byte equals 1.
    out.emplace_back(g.key(g.targets()[s]), g.kinds()[s], g.base_weights()[s], g.enabled()[s] == 1);
  }
  return out;
}

class LoadTest : public ::testing::Test {
 protected:
  // Every test gets a new graph.db in a fresh temp dir; a failed open ends the test here through
  // the ASSERT.
  void SetUp() override {
    auto s = store::CausalStore::open(dir_.file("graph.db"));
    ASSERT_TRUE(s.ok()) << s.error().what();
    store_.emplace(std::move(*s));
  }

  LoadedGraph load() {
    auto loaded = load_activation_graph(*store_);
    EXPECT_TRUE(loaded.ok()) << loaded.error().what();
    // On failure the error is already recorded, and an empty LoadedGraph is returned so later
    // expectations fail instead of dereferencing a missing value.
    return loaded.ok() ? std::move(*loaded) : LoadedGraph{};
  }

  // Inserts one causal edge and returns its row id. A set valid_to makes the edge invalidated,
  // which loads as a disabled edge.
  std::int64_t edge(std::string from, std::string from_text, std::string to, std::string to_text, std::string relation,
                    double confidence, std::int64_t time, std::optional<std::string> tag = std::nullopt,
                    std::optional<std::int64_t> valid_to = std::nullopt) {
    EdgeSpec spec{.from_id = std::move(from),
                  .from_text = std::move(from_text),
                  .to_id = std::move(to),
                  .to_text = std::move(to_text),
                  .relation = std::move(relation),
                  .confidence = confidence,
                  .event_time = time,
                  .task_tag = std::move(tag),
                  .valid_to = valid_to};
    return insert_edge(*store_, spec);
  }

  std::int64_t fact(std::string_view key, std::string_view value, std::string_view scope, double confidence) {
    // Facts are written with source "agent"; -1 stands in for the id when the upsert fails.
    auto id = store_->upsert_fact(key, value, scope, "agent", confidence);
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : -1;
  }

  quorvane::test::TempDir dir_;
  std::optional<store::CausalStore> store_;
};

// With no rows both high-water marks stay 0, and load_time is still taken from the clock.
TEST_F(LoadTest, EmptyDatabaseGivesEmptyGraph) {
  const auto loaded = load();
  EXPECT_EQ(loaded.graph.node_count(), 0u);
  EXPECT_EQ(loaded.max_edge_id, 0);
  EXPECT_EQ(loaded.max_fact_id, 0);
  EXPECT_GT(loaded.load_time, 0);
}

TEST_F(LoadTest, ChunksCausalEdgesFactsScopesAndLinks) {
  const auto e1 = edge("d1", "decided to cache redis sessions", "o1", "latency dropped after redis cache", "caused",
                       0.9, 100, "t1");
  // Invalidated, yet it tags its chunks, sets the q of its cause and enters disabled.
  edge("d2", "rolled back schema migration", "o2", "deploy failed schema lock timeout", "prevented", 0.7, 200, "t2",
       250);
  // Later edges of d1 change neither its tag nor its q.
  edge("d1", "decided to cache redis sessions", "o3", "memory grew", "enabled", 0.4, 300, "t9");
  // A first edge at confidence 0.5 leaves q at 0.5 for the next edge to set.
  edge("d4", "pinned the compiler", "o4", "builds reproducible", "caused", 0.5, 400);
  edge("d4", "pinned the compiler", "o5", "ci green", "caused", 0.8, 500);
  edge("d6", "added an index", "o6", "queries faster", "caused", 0.9, 600);
  exec_sql(*store_, "UPDATE chunks SET q_value = 0.6 WHERE id = 'd6'");
  edge("d7", "tuned pool size", "o7", "deploy schema lock timeout again", "no_effect", 0.3, 700, "t1");

  const auto f1 = fact("cache", "redis sessions latency", "user", 0.85);
  const auto f2 = fact("db", "schema lock timeout", "user", 0.6);
  const auto f3 = fact("deploy", "schema lock timeout", "task:t2", 0.7);
  const auto f4 = fact("gone", "schema lock timeout", "session", 0.7);
  ASSERT_TRUE(store_->invalidate_fact(f4).ok());

  const auto loaded = load();
  const auto& g = loaded.graph;
  // The invalidated f4 is not in the graph, yet it is the highest fact id, so the mark follows ids
  // in the snapshot, not valid facts. Seven edges were inserted, giving a max_edge_id of 7.
  EXPECT_EQ(loaded.max_fact_id, f4);
  EXPECT_EQ(loaded.max_edge_id, 7);
  (void)e1;

  // Chunks first, by creation time; then scope and fact nodes interleaved.
  ASSERT_EQ(g.node_count(), 12u + 5u);
  // Twelve chunks (d1, o1, d2, o2, o3, d4, o4, o5, d6, o6, d7, o7) come first, and their
  // created_at never decreases. The five fact-side nodes follow them.
  for (std::uint32_t v = 1; v < 12; ++v) EXPECT_LE(g.created_at(v - 1), g.created_at(v));
  const auto at = [&](std::string_view key) { return *g.find(key); };
  // A scope node is added just before the first fact of its scope. That gives scope:user 12, f1
  // 13, f2 14 (reusing scope:user), scope:task:t2 15 and f3 16.
  EXPECT_EQ(at("scope:user"), 12u);
  EXPECT_EQ(at("fact:" + std::to_string(f1)), 13u);
  EXPECT_EQ(at("fact:" + std::to_string(f2)), 14u);
  EXPECT_EQ(at("scope:task:t2"), 15u);
  EXPECT_EQ(at("fact:" + std::to_string(f3)), 16u);
  // Only valid facts are read, so f4 makes no node, and its scope "session" has no other fact to
  // create a scope node.
  EXPECT_FALSE(g.has_node("fact:" + std::to_string(f4)));
  EXPECT_FALSE(g.has_node("scope:session"));
  EXPECT_EQ(g.built_node_count(), 17u);

  // Tags and Q-values from the edges.
  EXPECT_EQ(g.tag(at("d1")), std::optional<std::string>("t1"));
  // The d1->o3 edge at time 300 is o3's first tagged edge, so o3 takes t9 while d1 keeps the t1 of
  // its earlier edge.
  EXPECT_EQ(g.tag(at("o3")), std::optional<std::string>("t9"));
  EXPECT_EQ(g.tag(at("o2")), std::optional<std::string>("t2"));
  // None of d4's edges carries a tag, so d4 stays untagged.
  EXPECT_FALSE(g.tag(at("d4")).has_value());
  // d1's first edge sets its q to 0.9. The later 0.4 edge no longer finds d1 at 0.5, so it changes
  // nothing.
  EXPECT_EQ(g.q(at("d1")), 0.9f);
  EXPECT_EQ(g.q(at("o1")), 0.5f);  // effects keep their q
  EXPECT_EQ(g.q(at("d2")), 0.7f);
  // The first d4 edge sets q to 0.5, which leaves it unchanged. The second edge still sees 0.5 and
  // sets 0.8.
  EXPECT_EQ(g.q(at("d4")), 0.8f);
  // The SQL update moved d6 off 0.5, so its 0.9 edge does not override the stored 0.6.
  EXPECT_EQ(g.q(at("d6")), 0.6f);

  // Fact and scope nodes.
  const auto fact1 = at("fact:" + std::to_string(f1));
  // A fact node's text is "key: value", its tag is the fact key, and its scope is the fact's
  // scope.
  EXPECT_EQ(g.text(fact1), "cache: redis sessions latency");
  EXPECT_EQ(g.tag(fact1), std::optional<std::string>("cache"));
  EXPECT_EQ(g.scope(fact1), std::optional<std::string>("user"));
  EXPECT_EQ(g.q(fact1), 0.85f);
  EXPECT_EQ(g.text(at("scope:task:t2")), "[task:t2 scope]");
  // Scope nodes are created at the neutral q of 0.5, whatever the confidence of their facts.
  EXPECT_EQ(g.q(at("scope:user")), 0.5f);

  // d1's edges in creation order: causal edges by time, then its fact links.
  const auto w = [](std::uint32_t shared) { return fact_link_weight(shared); };
  // Causal edges come in event-time order (time 100, then 300), and the fact links added at the
  // end of loading follow them.
  EXPECT_EQ(out_edges(g, "d1"), (std::vector<OutEdge>{{"o1", kCaused, 0.9f, true},
                                                      {"o3", kEnabled, 0.4f, true},
                                                      {"fact:" + std::to_string(f1), kFact, w(3), true}}));
  // The invalidated edge keeps its confidence 0.7 as its base weight but loads disabled.
  EXPECT_EQ(out_edges(g, "d2"), (std::vector<OutEdge>{{"o2", kPrevented, 0.7f, false}}));
  // The ends of the invalidated edge alone are retired, fact links or not.
  for (const char* key : {"d1", "o1", "o3", "d4", "o7"}) EXPECT_FALSE(g.is_retired(at(key))) << key;
  // d2 and o2 end only the invalidated edge, so both are retired. o2 is retired even though fact
  // links still reach it (see o2's out-edges below).
  EXPECT_TRUE(g.is_retired(at("d2")));
  EXPECT_TRUE(g.is_retired(at("o2")));
  // The relation "no_effect" parses to kNoEffect, and the weight is the edge confidence 0.3.
  EXPECT_EQ(out_edges(g, "d7"), (std::vector<OutEdge>{{"o7", kNoEffect, 0.3f, true}}));
  // Fact 1 shares three terms with d1 and with o1; fact 2 (scope user) links to
  // o2 and o7; fact 3 (scope task:t2) only to o2, tagged t2, sharing four.
  EXPECT_EQ(out_edges(g, "fact:" + std::to_string(f1)),
            (std::vector<OutEdge>{
                {"scope:user", kNoEffect, 0.85f, true}, {"d1", kFact, w(3), true}, {"o1", kFact, w(3), true}}));
  // Each fact's first out-edge is its scope link, of kind kNoEffect and weighted by the fact's
  // confidence (0.6 here), followed by its chunk links.
  EXPECT_EQ(out_edges(g, "fact:" + std::to_string(f2)),
            (std::vector<OutEdge>{
                {"scope:user", kNoEffect, 0.6f, true}, {"o2", kFact, w(3), true}, {"o7", kFact, w(3), true}}));
  EXPECT_EQ(out_edges(g, "fact:" + std::to_string(f3)),
            (std::vector<OutEdge>{{"scope:task:t2", kNoEffect, 0.7f, true}, {"o2", kFact, w(4), true}}));
  // Fact links are added in both directions, so o2 holds reverse edges to f2 and then f3, in fact
  // order.
  EXPECT_EQ(out_edges(g, "o2"), (std::vector<OutEdge>{{"fact:" + std::to_string(f2), kFact, w(3), true},
                                                      {"fact:" + std::to_string(f3), kFact, w(4), true}}));

  // The term index covers chunks only.
  EXPECT_EQ(g.term_postings("redis").size(), 2u);
  // Among chunks only d1 contains "sessions", so there is one posting even though fact 1's text
  // also holds the word.
  EXPECT_TRUE(g.term_postings("sessions").size() == 1u);
  EXPECT_TRUE(g.term_postings("latency").size() == 1u);  // the fact's text is not indexed

  // Seeding and spreading work on the loaded graph.
  const auto seeds = g.seed_nodes("REDIS", std::nullopt);
  // The uppercase query still seeds the lowercase text.
  EXPECT_EQ(seeds.size(), 3u);  // d1, o1 and the fact
}

// Chunks go in out of creation order, and two of them share time 10. The stable in-memory sort
// must place c10a before c10b, as in the table.
TEST_F(LoadTest, ChunksComeInCreationOrderWhateverTheTableOrder) {
  exec_sql(*store_,
           "INSERT INTO chunks (id, text, created_at) VALUES ('c30', 'thirty', 30), ('c10a', 'ten', 10), "
           "('c20', 'twenty Redis', 20), ('c10b', 'ten again', 10)");
  // The edge tags c30 and c20 with "t" and gives c30 the q 0.9. After the reorder these values
  // must follow the nodes to indices 3 and 2.
  edge("c30", "thirty", "c20", "twenty Redis", "caused", 0.9, 5, "t");
  const auto loaded = load();
  const auto& g = loaded.graph;
  std::vector<std::string> keys;
  for (std::uint32_t v = 0; v < g.node_count(); ++v) keys.emplace_back(g.key(v));
  EXPECT_EQ(keys, (std::vector<std::string>{"c10a", "c10b", "c20", "c30"}));
  // "redis" lives only in c20, which now sits at index 2, so the term index was built after the
  // reorder.
  EXPECT_EQ(g.seed_nodes("redis", std::nullopt), std::vector<std::uint32_t>{2});
  EXPECT_EQ(out_edges(g, "c30"), (std::vector<OutEdge>{{"c20", kCaused, 0.9f, true}}));
  EXPECT_EQ(g.tag(2), std::optional<std::string_view>("t"));
  EXPECT_EQ(g.q(3), 0.9f);
}

TEST_F(LoadTest, CausalEdgeEndsResolveAfterAllNodesExist) {
  // Legacy data may hold edges whose ends name no chunk; such an end can
  // still name a fact or scope node, as the whole node set decides.
  edge("d1", "one", "o1", "two", "caused", 0.9, 100);
  // Fact nodes are keyed "fact:" plus the fact id, which is how the raw edge below names one.
  const auto f = fact("k", "v", "user", 0.5);
  // Foreign keys are turned off so causal edges can name a fact, a scope or nothing at all.
  exec_sql(*store_,
           "PRAGMA foreign_keys = OFF;"
           "INSERT INTO causal_edges (from_id, to_id, relation, confidence, discovered_by, event_time, discovered_at) "
           "VALUES ('d1', 'fact:" +
               std::to_string(f) +
               "', 'enabled', 0.4, 't', 150, 150), "
               "('d1', 'nowhere', 'caused', 0.4, 't', 160, 160), ('scope:user', 'o1', 'caused', 0.3, 't', 170, 170);"
               "PRAGMA foreign_keys = ON;");
  const auto loaded = load();
  // d1's edge to the fact resolves once the fact nodes exist, while the edge to 'nowhere' is
  // dropped.
  EXPECT_EQ(out_edges(loaded.graph, "d1"),
            (std::vector<OutEdge>{{"o1", kCaused, 0.9f, true}, {"fact:" + std::to_string(f), kEnabled, 0.4f, true}}));
  // A scope node can be the source of a causal edge, keeping the edge's 0.3 confidence as its
  // weight.
  EXPECT_EQ(out_edges(loaded.graph, "scope:user"), (std::vector<OutEdge>{{"o1", kCaused, 0.3f, true}}));
  EXPECT_EQ(loaded.graph.q(*loaded.graph.find("scope:user")), 0.5f);  // only chunks take q from edges
}

TEST_F(LoadTest, TermsHeldByMoreThanTwentyChunksDoNotLink) {
  edge("target", "orchid tulip lily", "x0", "unrelated", "caused", 0.5, 10);
  // The loop adds 19 fillers, so with target, 20 chunks hold "orchid".
  for (int i = 1; i < 20; ++i) {
    edge("filler" + std::to_string(i), "orchid filler", "x" + std::to_string(i), "nothing", "caused", 0.5, 10 + i);
  }
  const auto f = fact("note", "orchid tulip lily", "agent", 0.8);
  const std::string fact_key = "fact:" + std::to_string(f);
  {
    const auto loaded = load();
    EXPECT_EQ(loaded.graph.term_postings("orchid").size(), 20u);
    EXPECT_EQ(out_edges(loaded.graph, fact_key).size(), 2u);  // scope + target
  }
  // The 21st holder of "orchid" stops it from linking. Only tulip and lily remain shared, and the
  // fact no longer reaches target.
  edge("filler20", "orchid filler", "x20", "nothing", "caused", 0.5, 40);
  {
    const auto loaded = load();
    EXPECT_EQ(loaded.graph.term_postings("orchid").size(), 21u);
    EXPECT_EQ(out_edges(loaded.graph, fact_key).size(), 1u);  // scope only: tulip and lily are two terms
  }
}

TEST_F(LoadTest, MetaAndCooccurrenceEdges) {
  edge("d1", "one", "o1", "two", "caused", 0.9, 100);
  edge("d2", "three", "o2", "four", "caused", 0.9, 200);
  const auto f = fact("k", "v", "user", 0.5);
  // Among the meta rows, d1->ghost has an unknown end and is skipped, and d2->d1 is closed
  // (valid_to 5) so it is not read as live. Among the co-occurrence rows, o1->ghost is skipped
  // while o1->scope:user resolves to a scope node.
  exec_sql(*store_,
           "INSERT INTO meta_causal_edges (from_id, to_id, relation, confidence, discovered_at, valid_to) VALUES "
           "('d1', 'd2', 'similar_to', 0.7, 1, NULL), ('d1', 'ghost', 'repeated', 0.7, 1, NULL), "
           "('d2', 'd1', 'refines', 0.7, 1, 5), ('d2', 'fact:" +
               std::to_string(f) +
               "', 'refines', 0.4, 1, NULL);"
               "INSERT INTO cooccurrence_edges (from_id, to_id, weight, updated_at) VALUES ('d1', 'o2', 0.45, 1);"
               "PRAGMA foreign_keys = OFF;"
               "INSERT INTO cooccurrence_edges (from_id, to_id, weight, updated_at) VALUES ('o1', 'ghost', 0.3, 1), "
               "('o1', 'scope:user', 0.25, 1);"
               "PRAGMA foreign_keys = ON;");
  const auto loaded = load();
  const auto& g = loaded.graph;
  // d1's slots follow load order: causal, then meta, then co-occurrence.
  EXPECT_EQ(out_edges(g, "d1"),
            (std::vector<OutEdge>{
                {"o1", kCaused, 0.9f, true}, {"d2", kMeta, 0.7f, true}, {"o2", kCooccurrence, 0.45f, true}}));
  EXPECT_EQ(out_edges(g, "d2"),
            (std::vector<OutEdge>{{"o2", kCaused, 0.9f, true}, {"fact:" + std::to_string(f), kMeta, 0.4f, true}}));
  EXPECT_EQ(out_edges(g, "o1"), (std::vector<OutEdge>{{"scope:user", kCooccurrence, 0.25f, true}}));
  // The effective weight of d1's meta slot is its base 0.7 scaled by 0.6 (0.42), while
  // base_weights keeps 0.7.
  EXPECT_EQ(g.weights()[g.row_ptr()[*g.find("d1")] + 1], 0.7f * 0.6f);
}

// A chunk that ends causal edges, none of them live, is retired: neither
// seeded nor returned, even when a co-occurrence link still reaches it. A
// chunk with a live edge among closed ones, or with no edge at all, is not.
TEST_F(LoadTest, ChunksOfClosedEdgesOnlyAreRetired) {
  // d1 ends this closed edge and also the live one to o2 below, so d1 is not retired. o1 ends only
  // closed edges (from d1 and d3), so o1 is retired.
  edge("d1", "switch the cache to redis", "o1", "latency halved", "caused", 0.9, 100, std::nullopt, 150);
  edge("d1", "switch the cache to redis", "o2", "memory grew", "caused", 0.9, 110);
  edge("d3", "switch the queue to kafka", "o1", "latency halved", "enabled", 0.9, 120, std::nullopt, 160);
  // d3's self-loop is closed too, so every edge d3 ends is closed.
  edge("d3", "switch the queue to kafka", "d3", "switch the queue to kafka", "caused", 0.5, 130, std::nullopt, 170);
  exec_sql(*store_,
           "INSERT INTO chunks (id, text, created_at) VALUES ('c9', 'a note that ends no edge about latency', 1);"
           "INSERT INTO cooccurrence_edges (from_id, to_id, weight, updated_at) VALUES ('d1', 'o1', 0.9, 1);");
  auto loaded = load();
  auto& g = loaded.graph;
  const auto at = [&](std::string_view key) { return *g.find(key); };
  EXPECT_FALSE(g.is_retired(at("d1")));
  EXPECT_FALSE(g.is_retired(at("o2")));
  // c9 ends no causal edge at all, so it is not retired.
  EXPECT_FALSE(g.is_retired(at("c9")));
  // The live co-occurrence link from d1 does not save o1, since only causal edges mark a chunk as
  // live.
  EXPECT_TRUE(g.is_retired(at("o1")));
  EXPECT_TRUE(g.is_retired(at("d3")));

  // "kafka" appears only in the retired d3, so nothing is seeded.
  EXPECT_TRUE(g.seed_nodes("kafka", std::nullopt).empty());
  // o1 and c9 both contain "latency", but the retired o1 is not seeded.
  EXPECT_EQ(g.seed_nodes("latency", std::nullopt), (std::vector<std::uint32_t>{at("c9")}));
  const auto seeds = g.seed_nodes("redis", std::nullopt);
  ASSERT_EQ(seeds, (std::vector<std::uint32_t>{at("d1")}));
  std::vector<std::string> texts;
  // Spreading forward from d1 returns d1 and o2 only, because o1 is not returned even though live
  // co-occurrence links reach it.
  for (const auto& node : g.spread_activation(seeds, kForward, /*learn=*/false)) texts.push_back(node.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"switch the cache to redis", "memory grew"}));
}

TEST_F(LoadTest, MissingOptionalTablesAreSkipped) {
  edge("d1", "one", "o1", "two", "caused", 0.9, 100);
  // With both optional tables dropped, the load still succeeds with the single causal edge.
  exec_sql(*store_, "DROP TABLE meta_causal_edges; DROP TABLE cooccurrence_edges;");
  const auto loaded = load();
  EXPECT_EQ(loaded.graph.node_count(), 2u);
  EXPECT_EQ(loaded.graph.edge_count(), 1u);
}

TEST_F(LoadTest, TextQValueFailsTheWholeLoadAndRollsBack) {
  edge("d1", "one", "o1", "two", "caused", 0.9, 100);
  // A text q_value makes the column read fail, and the error names the column.
  exec_sql(*store_, "UPDATE chunks SET q_value = 'high' WHERE id = 'o1'");
  auto conn = store_->conn();
  ASSERT_TRUE(conn.ok());
  auto loaded = load_graph(conn->get());
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().what().find("q_value"), std::string::npos) << loaded.error().what();
  // After the failed load the connection is left outside any transaction, so the read transaction
  // was rolled back.
  EXPECT_FALSE(conn->get().in_transaction());
}

TEST_F(LoadTest, MarksAndDataVersionDescribeTheSnapshot) {
  edge("d1", "one", "o1", "two", "caused", 0.9, 100);
  fact("k", "v", "user", 0.5);
  // A connection of its own, as a change probe would be.
  auto probe = store::Connection::open(dir_.file("graph.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(probe.ok());
  auto loaded = load_graph(*probe);
  ASSERT_TRUE(loaded.ok()) << loaded.error().what();
  EXPECT_EQ(loaded->max_edge_id, 1);
  EXPECT_EQ(loaded->max_fact_id, 1);
  // Right after the load, the probe's data_version equals the value recorded inside the snapshot.
  EXPECT_EQ(probe->query_int64("PRAGMA data_version").value_or(-1), loaded->data_version);
  edge("d2", "three", "o2", "four", "caused", 0.9, 200);
  // The edge insert commits through the store's own connection, which changes what the probe
  // reports.
  EXPECT_NE(probe->query_int64("PRAGMA data_version").value_or(-1), loaded->data_version);
}

}  // namespace
}  // namespace quorvane::hippocampus
