// The statements of snapshot export and import keep their plans: the
// export walks each table once in order, and every import lookup and write
// finds its rows through a key.
#include <gtest/gtest.h>

#include <functional>

#include "core/store/snapshot_export_rows.h"
#include "core/store/snapshot_import_rows.h"
#include "tests/support/consolidation_fixture.h"
#include "tests/support/statement_plans.h"
#include "tests/support/store_fixture.h"

namespace quorvane::store {
namespace {

// Steps every row of a cursor; false on an error.
template <class Rows>
bool snapshot_rows_drain(Result<Rows> rows) {
  // A cursor that failed to open counts as a failed drain; next() yielding false means the rows
  // are exhausted, which is the one way to return true.
  if (!rows.ok()) return false;
  for (;;) {
    auto more = rows->next();
    if (!more.ok()) return false;
    if (!*more) return true;
    // Each row's two ends are read as well as stepped, so an error in reading either end fails the
    // drain just as a step error would; this fits only the edge cursors, which is why the facts
    // case below walks its rows by hand.
    if (!rows->from_end().ok() || !rows->to_end().ok()) return false;
  }
}

TEST(SnapshotRowPlans, EachStatementKeepsItsPlan) {
  test::StatementLog log;  // before the store opens its connections
  CausalStore s = test::in_memory_store();
  // The calls below name chunk ids such as d1, d2 and o1 and expect their statements to succeed on
  // this seeded data.
  ASSERT_TRUE(test::seed_consolidation_fixture(s).ok());
  auto pooled = s.conn();
  ASSERT_TRUE(pooled.ok());
  Connection& conn = pooled->get();
  const auto ignore = [](const StoredEdgeKey&) {};

  // Each case pairs a name, a lambda that runs statements and reports whether they all succeeded,
  // and the plans expected for the statements it runs, in the order it runs them: the facts case
  // makes five calls and lists five plans.
  const test::PlanCase cases[] = {
      {"export: live edges",
       [&] { return snapshot_rows_drain(EdgeExportRows::open(conn, {})); },
       {"SEARCH ce USING INDEX idx_causal_valid (valid_to=?) / SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) "
        "/ SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?)"}},
      {"export: every edge of a tag",
       [&] {
         // Asking for invalidated rows of one tag moves the export from idx_causal_valid to
         // idx_causal_task, as the expected plan shows.
         return snapshot_rows_drain(
             EdgeExportRows::open(conn, {.min_confidence = 0.1, .include_invalidated = true, .task_tag = "auth"}));
       },
       {"SEARCH ce USING INDEX idx_causal_task (task_tag=?) / SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) / "
        "SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?)"}},
      {"export: live meta edges",
       [&] { return snapshot_rows_drain(MetaEdgeExportRows::open(conn, false)); },
       {"SEARCH m USING INDEX idx_meta_valid (valid_to=?) / SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) / "
        "SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?)"}},
      {"export: every meta edge",
       [&] { return snapshot_rows_drain(MetaEdgeExportRows::open(conn, true)); },
       {"SCAN m / SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) / SEARCH ct USING INDEX "
        "sqlite_autoindex_chunks_1 (id=?)"}},
      {"export: facts",
       [&] {
         // Runs the live export and then the full one, which give the two plans below: the live
         // one searches idx_facts_valid and sorts in a temporary B-tree, the full one walks the
         // unique index in order.
         for (bool all : {false, true}) {
           auto rows = FactExportRows::open(conn, all);
           if (!rows.ok()) return false;
           for (auto more = rows->next(); more.ok() && *more; more = rows->next()) {
             // Reading each row's value makes the column read part of the case, beside the
             // stepping.
             if (!rows->value().ok()) return false;
           }
         }
         return true;
       },
       {"SEARCH agent_facts USING INDEX idx_facts_valid (valid_to=?) / USE TEMP B-TREE FOR ORDER BY",
        "SCAN agent_facts USING INDEX sqlite_autoindex_agent_facts_1"}},
      {"import: chunk rows",
       [&] {
         // The insert's plan lists the searches it causes in the tables that refer to chunks; the
         // second call finds the chunk by its id.
         return insert_chunk_if_absent(conn, "c-new", "a new chunk", 5).ok() &&
                chunk_id_holds_other_text(conn, "d1", "other text").ok();
       },
       {"SCAN cooccurrence_edges USING COVERING INDEX sqlite_autoindex_cooccurrence_edges_1 / SEARCH "
        "cooccurrence_edges USING COVERING INDEX sqlite_autoindex_cooccurrence_edges_1 (from_id=?) / SEARCH "
        "chunk_embeddings USING COVERING INDEX sqlite_autoindex_chunk_embeddings_1 (chunk_id=?) / SEARCH causal_edges "
        "USING COVERING INDEX idx_causal_to (to_id=?) / SEARCH causal_edges USING COVERING INDEX idx_causal_from "
        "(from_id=?)",
        "SEARCH chunks USING INDEX sqlite_autoindex_chunks_1 (id=?)"}},
      {"import: causal edges",
       [&] {
         // Fields left out keep their defaults: no valid_to, task tag or outcome polarity.
         auto id = insert_imported_edge(conn, {.from_id = "d1",
                                               .to_id = "o1",
                                               .relation = "caused",
                                               .confidence = 0.5,
                                               .discovered_by = "import",
                                               .event_time = 7});
         // The && stops before *id is read when the insert failed.
         return id.ok() && align_edge(conn, *id, 0.6, std::nullopt).ok();
       },
       {"SEARCH decision_forks USING COVERING INDEX idx_forks_b (edge_id_b=?) / SEARCH decision_forks USING COVERING "
        "INDEX idx_forks_a (edge_id_a=?) / SEARCH edge_embeddings USING INTEGER PRIMARY KEY (rowid=?)",
        "SEARCH causal_edges USING INTEGER PRIMARY KEY (rowid=?)"}},
      {"import: meta edges",
       [&] {
         auto id = insert_imported_meta_edge(
             conn, {.from_id = "d1", .to_id = "d2", .relation = "similar_to", .confidence = 0.5, .confounded = true});
         // Sets confidence 0.6, valid_from 3 and valid_to 9; the insert before it has an empty
         // expected plan.
         return id.ok() && align_meta_edge(conn, *id, 0.6, 3, 9).ok();
       },
       {"", "SEARCH meta_causal_edges USING INTEGER PRIMARY KEY (rowid=?)"}},
      {"import: stored edge keys",
       [&] { return scan_edge_keys_after(conn, 3, ignore).ok() && scan_meta_edge_keys_after(conn, 1, ignore).ok(); },
       {"SEARCH ce USING INTEGER PRIMARY KEY (rowid>?) / SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) "
        "LEFT-JOIN / SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?) LEFT-JOIN",
        "SEARCH m USING INTEGER PRIMARY KEY (rowid>?) / SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) "
        "LEFT-JOIN / SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?) LEFT-JOIN"}},
      {"import: duplicate checks",
       [&] {
         // Checking with and without a valid_to of 9 gives the same plan, so the validity
         // comparison does not change how the row is found.
         return edge_row_matches(conn, 1, "a", "b", "caused", 7, std::nullopt).ok() &&
                edge_row_matches(conn, 1, "a", "b", "caused", 7, std::optional<std::int64_t>(9)).ok() &&
                meta_edge_row_matches(conn, 1, "a", "b", "similar_to").ok();
       },
       {"SEARCH ce USING INTEGER PRIMARY KEY (rowid=?) / SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) / "
        "SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?)",
        "SEARCH ce USING INTEGER PRIMARY KEY (rowid=?) / SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) / "
        "SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?)",
        "SEARCH m USING INTEGER PRIMARY KEY (rowid=?) / SEARCH cf USING INDEX sqlite_autoindex_chunks_1 (id=?) / "
        "SEARCH ct USING INDEX sqlite_autoindex_chunks_1 (id=?)"}},
      {"import: facts",
       [&] {
         // Only the lookup's success is checked, not whether it found a row, so the case holds
         // whatever the seed holds for this key.
         auto found = find_fact_row(conn, "k", "v", "agent");
         auto id = insert_imported_fact(conn, {.key = "k",
                                               .value = "v",
                                               .scope = "agent",
                                               .source = "agent",
                                               .confidence = 0.8,
                                               .created_at = 1,
                                               .updated_at = 1});
         // Retiring the new fact as superseded by itself only exercises the statement; the sibling
         // lookup with value w finds facts through idx_facts_key.
         return found.ok() && id.ok() && align_fact(conn, *id, 0.7, std::nullopt, 2).ok() &&
                live_sibling_facts(conn, "k", "agent", "w").ok() && retire_fact(conn, *id, 3, *id).ok();
       },
       {"SEARCH agent_facts USING INDEX sqlite_autoindex_agent_facts_1 (key=? AND value=? AND scope=?)",
        "SEARCH agent_facts_embeddings USING INTEGER PRIMARY KEY (rowid=?)",
        "SEARCH agent_facts USING INTEGER PRIMARY KEY (rowid=?)",
        "SEARCH agent_facts USING INDEX idx_facts_key (key=?)",
        "SEARCH agent_facts USING INTEGER PRIMARY KEY (rowid=?)"}},
  };
  test::expect_statement_plans(log, conn, cases);
}

// Text that is not UTF-8 ends the read with an error naming the column.
TEST(SnapshotExportRows, TextThatIsNotUtf8NamesItsColumn) {
  // Two chunks with valid text, used by the cases whose bad text sits in an edge or fact column
  // rather than in a chunk.
  const std::string chunks = "INSERT INTO chunks VALUES ('a', 'A', 1, 0.5, NULL), ('b', 'B', 1, 0.5, NULL);";
  // A seed to execute, a read that stops at its first error, and the error chain that read must
  // end with.
  struct Case {
    std::string seed;
    std::function<Result<bool>(Connection&)> read;
    std::string error;
  } cases[] = {
      {"INSERT INTO chunks VALUES ('a', CAST(x'41ff' AS TEXT), 1, 0.5, NULL), ('b', 'B', 1, 0.5, NULL);"
       "INSERT INTO causal_edges (from_id, to_id, relation, confidence, event_time, discovered_at)"
       " VALUES ('a', 'b', 'caused', 0.5, 1, 1);",
       [](Connection& c) -> Result<bool> {
         // QV_ASSIGN and QV_TRY return the first error they meet, so the error compared is the
         // first failing read: here the from end, whose chunk text is not valid UTF-8.
         QV_ASSIGN(EdgeExportRows rows, EdgeExportRows::open(c, {}));
         QV_TRY(rows.next());
         QV_TRY(rows.from_end());
         return true;
       },
       "Invalid UTF-8 in column at index: 1, name: text"},
      {chunks +
           "INSERT INTO causal_edges (from_id, to_id, relation, confidence, event_time, discovered_at, discovered_by)"
           " VALUES ('a', 'b', 'caused', 0.5, 1, 1, CAST(x'ff' AS TEXT));",
       [](Connection& c) -> Result<bool> {
         QV_ASSIGN(EdgeExportRows rows, EdgeExportRows::open(c, {}));
         QV_TRY(rows.next());
         // The bad bytes are in discovered_by alone, so opening and stepping succeed and only this
         // read fails, at column index 12.
         QV_TRY(rows.discovered_by());
         return true;
       },
       "Invalid UTF-8 in column at index: 12, name: discovered_by"},
      {chunks +
           "INSERT INTO meta_causal_edges (from_id, to_id, relation, confidence, discovered_at, pattern)"
           " VALUES ('a', 'b', 'refines', 0.5, 1, CAST(x'c3' AS TEXT));",
       [](Connection& c) -> Result<bool> {
         QV_ASSIGN(MetaEdgeExportRows rows, MetaEdgeExportRows::open(c, true));
         QV_TRY(rows.next());
         QV_TRY(rows.pattern());
         return true;
       },
       "Invalid UTF-8 in column at index: 7, name: pattern"},
      {"INSERT INTO agent_facts (key, value, scope, created_at, updated_at)"
       " VALUES ('k', CAST(x'80' AS TEXT), 'user', 1, 1)",
       [](Connection& c) -> Result<bool> {
         QV_ASSIGN(FactExportRows rows, FactExportRows::open(c, false));
         QV_TRY(rows.next());
         QV_TRY(rows.value());
         return true;
       },
       "Invalid UTF-8 in column at index: 1, name: value"},
  };
  // Every case opens its own in-memory store, since each seed inserts chunks a and b again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    CausalStore s = test::in_memory_store();
    test::exec_sql(s, c.seed);
    auto pooled = s.conn();
    ASSERT_TRUE(pooled.ok());
    auto read = c.read(pooled->get());
    // Stops the case before error() is read on a result that succeeded.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().chain(), c.error);
  }
}

}  // namespace
}  // namespace quorvane::store
