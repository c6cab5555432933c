#include "cli/commands/refute.h"

#include <gtest/gtest.h>

#include <map>

#include "core/hippocampus/load.h"
#include "core/hippocampus/relation.h"
#include "tests/support/fixture_db.h"
#include "tests/support/mem_stream.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli {
namespace {

using test::MemStream;
using test::TempDir;

struct RefuteOutcome {
  std::string error;
  std::string out;
  std::string err;
};

RefuteOutcome refute(const std::string& db, const CommandArgs& args) {
  MemStream out, err;
  Status st = run_refute(db, args, out, err);
  return {st.ok() ? "" : st.error().chain(), out.text(), err.text()};
}

TEST(RefuteCommandTest, AnEmptyMemoryGradesNothing) {
  TempDir dir;
  const std::string db = dir.file("empty.db");
  const RefuteOutcome r = refute(db, {});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.err, "Loading graph from " + db + " (0 edges)...\nGraph: 0 nodes, 0 edges (0 valid)\n");
  EXPECT_EQ(r.out,
            "\n=== Refutation Report ===\n"
            "  Total edges graded: 0\n"
            "\n  Grade distribution:\n"
            "    A:    0 (  0.0%) \n"
            "    B:    0 (  0.0%) \n"
            "    C:    0 (  0.0%) \n"
            "    D:    0 (  0.0%) \n"
            "    F:    0 (  0.0%) \n"
            "\n  Sample edges by grade:\n");
}

TEST(RefuteCommandTest, OneGradeForEverythingFillsTheBarAndIsNotSampledWhenC) {
  TempDir dir;
  const std::string db = dir.file("one.db");
  {
    auto store = store::CausalStore::open(db);
    ASSERT_TRUE(store.ok());
    test::insert_edge(*store, {.from_id = "d1", .from_text = "decide", .to_id = "o1", .to_text = "outcome"});
    // A closed edge is in the graph but never graded.
    test::insert_edge(*store, {.from_id = "d2", .from_text = "other", .to_id = "o2", .to_text = "gone",
                                  .valid_to = 5});
  }
  const RefuteOutcome r = refute(db, {"--Store", "extra"});  // neither stores
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.err, "Loading graph from " + db + " (2 edges)...\nGraph: 4 nodes, 2 edges (1 valid)\n");
  std::string bar;
  for (int i = 0; i < 40; ++i) bar += "█";
  EXPECT_NE(r.out.find("    C:    1 (100.0%) " + bar + "\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n  Sample edges by grade:\n")) << r.out;
  EXPECT_EQ(test::query_text(db, "SELECT COUNT(*) FROM pragma_table_info('causal_edges') "
                                    "WHERE name LIKE 'refutation%'"),
            "0");
}

// Every slot of the graph that stands for a causal edge is paired with that
// edge, also when edges repeat between two chunks, when a co-occurrence
// link runs beside a causal edge, and when slot order and event order differ.
TEST(RefuteCommandTest, SlotsMapToTheirOwnEdges) {
  auto opened = store::CausalStore::open_in_memory();
  ASSERT_TRUE(opened.ok());
  const store::CausalStore& store = *opened;
  // Chunks are created in this order, so node order is d2, o2, d1, o1, d3, o3.
  test::exec_sql(store, "INSERT INTO chunks (id, text, created_at) VALUES "
                           "('d2', 'two', 1), ('o2', 'two out', 2), ('d1', 'one', 3), ('o1', 'one out', 4), "
                           "('d3', 'three', 5), ('o3', 'three out', 6)");
  auto edge = [&](const char* from, const char* to, const char* relation, std::int64_t at,
                  std::optional<std::int64_t> closed = {}) {
    return test::insert_edge(store, {.from_id = from, .to_id = to, .relation = relation, .event_time = at,
                                        .valid_to = closed});
  };
  const std::int64_t late_caused = edge("d1", "o1", "caused", 50);
  const std::int64_t early_caused = edge("d1", "o1", "caused", 10);
  const std::int64_t enabled = edge("d1", "o1", "enabled", 20);
  const std::int64_t cooc = edge("d2", "o2", "co_occurrence", 30);
  edge("d3", "o3", "caused", 5, 99);  // closed
  const std::int64_t live_after_closed = edge("d3", "o3", "caused", 6);
  const std::int64_t live_tied = edge("d2", "o1", "caused", 8);  // a live and a closed edge at one time
  edge("d2", "o1", "caused", 8, 99);
  test::exec_sql(store, "INSERT INTO cooccurrence_edges (from_id, to_id, weight, updated_at) "
                           "VALUES ('d2', 'o2', 0.4, 1), ('o1', 'd1', 0.3, 1)");
  test::exec_sql(store, "INSERT INTO agent_facts (key, value, scope, created_at, updated_at) "
                           "VALUES ('k', 'one two three', 'user', 1, 1)");

  auto loaded = hippocampus::load_activation_graph(store);
  ASSERT_TRUE(loaded.ok());
  const auto& g = loaded->graph;
  auto conn = store.conn();
  ASSERT_TRUE(conn.ok());
  auto mapped = causal_edge_of_slots(conn->get(), g, loaded->max_edge_id);
  ASSERT_TRUE(mapped.ok()) << mapped.error().chain();

  // What each slot is, read from the graph: (from key, to key, kind) -> ids in slot order.
  std::map<std::tuple<std::string, std::string, std::uint8_t>, std::vector<std::int64_t>> got;
  for (std::uint32_t s = 0; s < g.edge_count(); ++s) {
    got[{std::string(g.key(g.slot_owner(s))), std::string(g.key(g.targets()[s])), g.kinds()[s]}].push_back(
        (*mapped)[s]);
  }
  using hippocampus::kCaused;
  using hippocampus::kCooccurrence;
  using hippocampus::kEnabled;
  const std::map<std::tuple<std::string, std::string, std::uint8_t>, std::vector<std::int64_t>> want = {
      // The earlier event comes first in the graph.
      {{"d1", "o1", kCaused}, {early_caused, late_caused}},
      {{"d1", "o1", kEnabled}, {enabled}},
      // The causal co-occurrence edge comes before the co-occurrence link.
      {{"d2", "o2", kCooccurrence}, {cooc, 0}},
      {{"o1", "d1", kCooccurrence}, {0}},
      // The closed edge keeps its disabled slot; the live one is mapped.
      {{"d3", "o3", kCaused}, {0, live_after_closed}},
      {{"d2", "o1", kCaused}, {live_tied, 0}},
  };
  for (const auto& [key, ids] : want) EXPECT_EQ(got[key], ids) << std::get<0>(key) << "->" << std::get<1>(key);
  // Fact and scope links have no edge.
  for (const auto& [key, ids] : got) {
    if (std::get<0>(key).starts_with("fact:") || std::get<1>(key).starts_with("fact:")) {
      for (std::int64_t id : ids) EXPECT_EQ(id, 0);
    }
  }
}

TEST(RefuteCommandTest, StoringTwiceRewritesTheSameRowsAndCountsThem) {
  TempDir dir;
  const std::string db = dir.file("fx.db");
  ASSERT_TRUE(test::write_fixture_db(db).ok());
  const std::string live = test::query_text(db, "SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NULL");
  for (int run = 0; run < 2; ++run) {
    const RefuteOutcome r = refute(db, {"anything", "--store"});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.err.ends_with("\n  Storing grades in DB...\n  Stored grades for " + live + " edges\n")) << r.err;
  }
  EXPECT_EQ(test::query_text(db, "SELECT COUNT(*) FROM causal_edges WHERE refutation_grade IS NOT NULL"), live);
  EXPECT_EQ(test::query_text(db, "SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NOT NULL "
                                    "AND refutation_grade IS NOT NULL"),
            "0");
}

}  // namespace
}  // namespace quorvane::cli
