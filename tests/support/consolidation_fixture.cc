/*
 * Builds a small memory from one SQL script and offers helpers around it: seeding a store, writing
 * a fresh database file, moving every stored time by one offset, and digesting whole tables. The
 * script keeps its "now" in a temporary one-row table and writes each time as that now minus an
 * age. Because of that, shift_fixture_times can later move every time at once without touching the
 * script. table_digests turns each table into a row count plus a hash, so a test can tell whether
 * a command changed any row.
 */
#include "tests/support/consolidation_fixture.h"

#include <fmt/format.h>

#include <vector>

namespace quorvane::test {

// Each INSERT cross-joins the one-row table t, so every stored time is computed as n - ago. For
// example, an edge whose ago is 2 * 3600 gets event_time 1741944600 - 7200 = 1741937400. A NULL
// age makes n - NULL itself NULL, so only edges 2 and 19 get a last_accessed_at and only edge 24 a
// valid_to. All six meta edges share discovered_at n - 3 * 86400 = 1741685400. t is dropped at the
// end, so only the seeded tables keep rows.
std::string_view consolidation_fixture_sql() {
  // N is the fixture's now, D one day, H one hour.
  return R"sql(
CREATE TEMP TABLE t (n INTEGER, d INTEGER, h INTEGER);
INSERT INTO t VALUES (1741944600, 86400, 3600);

INSERT INTO chunks (id, text, created_at) SELECT id, text, n - ago FROM t, (
            SELECT 'd1' AS id, 'wrap login call in exponential backoff retry loop' AS text, 10 * 86400 AS ago
  UNION ALL SELECT 'o1', 'login failed: timeout', 10 * 86400
  UNION ALL SELECT 'd2', 'exponential backoff retry loop with jitter around login call', 9 * 86400
  UNION ALL SELECT 'o2', 'login passed', 9 * 86400
  UNION ALL SELECT 'd3', 'wrap query call in exponential backoff retry loop', 8 * 86400
  UNION ALL SELECT 'o3', 'query failed: deadlock', 8 * 86400
  UNION ALL SELECT 'd4', 'exponential backoff retry loop with jitter around query call', 7 * 86400
  UNION ALL SELECT 'o4', 'query passed', 7 * 86400
  UNION ALL SELECT 'd5', 'deploy api service to staging cluster', 7 * 86400
  UNION ALL SELECT 'o5', 'deploy succeeded', 7 * 86400
  UNION ALL SELECT 'd6', 'roll out canary release for billing', 6 * 86400
  UNION ALL SELECT 'o6', 'canary passed', 6 * 86400
  UNION ALL SELECT 'd7', 'bump helm chart version for gateway', 5 * 86400
  UNION ALL SELECT 'o7', 'rollout ok', 5 * 86400
  UNION ALL SELECT 'd8', 'promote staging build to production', 4 * 86400
  UNION ALL SELECT 'o8', 'promotion succeeded', 4 * 86400
  UNION ALL SELECT 'd9', 'restart worker pods after config change', 3 * 86400
  UNION ALL SELECT 'o9', 'pods healthy, resolved', 3 * 86400
  UNION ALL SELECT 'd10', 'enable blue green switch for web frontend', 2 * 86400
  UNION ALL SELECT 'o10', 'switch passed smoke checks', 2 * 86400
  UNION ALL SELECT 'd11', 'run unit tests before merge', 6 * 86400
  UNION ALL SELECT 'o11', 'tests passed', 6 * 86400
  UNION ALL SELECT 'o12', 'unit tests passed', 5 * 86400
  UNION ALL SELECT 'o13', 'all tests passed', 4 * 86400
  UNION ALL SELECT 'd14', 'warm the cache after deploy', 2 * 3600
  UNION ALL SELECT 'o14', 'cache warmed', 2 * 3600
  UNION ALL SELECT 'd17', 'tried manual dns flush on resolver', 30 * 86400
  UNION ALL SELECT 'o17', 'no change observed', 30 * 86400
  UNION ALL SELECT 'd18', 'never force push to main', 365 * 86400
  UNION ALL SELECT 'o18', 'history rewritten, error in review', 365 * 86400
  UNION ALL SELECT 'd19', 'raise log level on scheduler', 20 * 86400
  UNION ALL SELECT 'o19', 'noisy logs', 20 * 86400
  UNION ALL SELECT 'd20', 'disable flaky lint rule', 40 * 86400
  UNION ALL SELECT 'o20', 'lint quieter', 40 * 86400
  UNION ALL SELECT 'd21', 'Use Redis cache for sessions', 3 * 86400
  UNION ALL SELECT 'o21', 'latency improved', 3 * 86400
  UNION ALL SELECT 'd22', 'sessions: use redis cache', 2 * 86400
  UNION ALL SELECT 'o22', 'latency improved again', 2 * 86400
  UNION ALL SELECT 'd23', 'flush redis cache', 1 * 86400
  UNION ALL SELECT 'o23', 'stale entries gone', 1 * 86400
  UNION ALL SELECT 'd24', 'pin openssl to an old release', 12 * 86400
  UNION ALL SELECT 'o24', 'build failed on new runners', 12 * 86400
  UNION ALL SELECT 'd25', 'vendor the pinned openssl headers', 11 * 86400
  UNION ALL SELECT 'o25', 'build compiles', 11 * 86400
);

-- (id, from, to, relation, confidence, origin, event/discovered age, tag, last access age, closed age, cites)
INSERT INTO causal_edges (id, from_id, to_id, relation, confidence, discovered_by, event_time, discovered_at,
                          task_tag, last_accessed_at, valid_to, influenced_by)
SELECT id, f, o, rel, c, origin, n - ago, n - ago, tag, n - accessed, n - closed, cites FROM t, (
            SELECT 1 AS id, 'd1' AS f, 'o1' AS o, 'caused' AS rel, 0.5 AS c, 'user_feedback' AS origin,
                   10 * 86400 AS ago, 'auth' AS tag, NULL AS accessed, NULL AS closed, NULL AS cites
  UNION ALL SELECT 2, 'd2', 'o2', 'caused', 0.7, 'llm_inferred', 9 * 86400, 'auth', 86400, NULL, NULL
  UNION ALL SELECT 3, 'd3', 'o3', 'caused', 0.6, 'rule', 8 * 86400, 'db', NULL, NULL, NULL
  UNION ALL SELECT 4, 'd4', 'o4', 'caused', 0.7, 'llm_inferred', 7 * 86400, 'db', NULL, NULL, NULL
  UNION ALL SELECT 5, 'd5', 'o5', 'caused', 0.8, 'temporal', 7 * 86400, 'deploy', NULL, NULL, NULL
  UNION ALL SELECT 6, 'd6', 'o6', 'enabled', 0.75, 'llm_inferred', 6 * 86400, 'deploy', NULL, NULL, NULL
  UNION ALL SELECT 7, 'd7', 'o7', 'caused', 0.7, 'rule', 5 * 86400, 'deploy', NULL, NULL, NULL
  UNION ALL SELECT 8, 'd8', 'o8', 'caused', 0.85, 'llm_inferred', 4 * 86400, 'deploy', NULL, NULL, NULL
  UNION ALL SELECT 9, 'd9', 'o9', 'caused', 0.65, 'llm_inferred', 3 * 86400, 'deploy', NULL, NULL, NULL
  UNION ALL SELECT 10, 'd10', 'o10', 'enabled', 0.6, 'llm_inferred', 2 * 86400, 'deploy', NULL, NULL, NULL
  UNION ALL SELECT 11, 'd11', 'o11', 'caused', 0.6, 'rule', 6 * 86400, 'ci', NULL, NULL, NULL
  UNION ALL SELECT 12, 'd11', 'o12', 'caused', 0.6, 'rule', 5 * 86400, 'ci', NULL, NULL, NULL
  UNION ALL SELECT 13, 'd11', 'o13', 'caused', 0.6, 'rule', 4 * 86400, 'ci', NULL, NULL, NULL
  UNION ALL SELECT 14, 'd14', 'o14', 'caused', 0.9, 'llm_inferred', 1 * 3600, NULL, NULL, NULL, NULL
  UNION ALL SELECT 15, 'd14', 'o14', 'caused', 0.9, 'llm_inferred', 2 * 3600, NULL, NULL, NULL, NULL
  UNION ALL SELECT 16, 'd14', 'o14', 'caused', 0.4, 'llm_inferred', 2 * 3600, NULL, NULL, NULL, NULL
  UNION ALL SELECT 17, 'd17', 'o17', 'no_effect', 0.15, 'rule', 30 * 86400, NULL, NULL, NULL, NULL
  UNION ALL SELECT 18, 'd18', 'o18', 'prevented', 0.01, 'user_feedback', 365 * 86400, 'vcs', NULL, NULL, NULL
  UNION ALL SELECT 19, 'd19', 'o19', 'caused', 0.1, 'rule', 20 * 86400, NULL, 3 * 86400, NULL, NULL
  UNION ALL SELECT 20, 'd20', 'o20', 'caused', 0.9, 'temporal', 40 * 86400, 'lint', NULL, NULL, NULL
  UNION ALL SELECT 21, 'd21', 'o21', 'caused', 0.7, 'llm_inferred', 3 * 86400, 'perf', NULL, NULL, NULL
  UNION ALL SELECT 22, 'd22', 'o22', 'caused', 0.7, 'llm_inferred', 2 * 86400, 'perf', NULL, NULL, NULL
  UNION ALL SELECT 23, 'd23', 'o23', 'caused', 0.6, 'llm_inferred', 1 * 86400, 'perf', NULL, NULL, NULL
  UNION ALL SELECT 24, 'd24', 'o24', 'caused', 0.7, 'llm_inferred', 12 * 86400, 'build', NULL, 5 * 86400, NULL
  UNION ALL SELECT 25, 'd25', 'o25', 'enabled', 0.6, 'llm_inferred', 11 * 86400, 'build', NULL, NULL, '[24]'
);

INSERT INTO agent_facts (id, key, value, scope, source, confidence, created_at, updated_at)
SELECT id, k, v, scope, 'agent', c, n - ago, n - ago FROM t, (
            SELECT 1 AS id, 'retry policy' AS k, 'exponential backoff retry loop for login call' AS v,
                   'agent' AS scope, 0.8 AS c, 2 * 86400 AS ago
  UNION ALL SELECT 2, 'ci provider', 'hosted runners', 'agent', 0.21, 200 * 3600
  UNION ALL SELECT 3, 'review rule', 'two approvals', 'user', 0.2, 100 * 3600
  UNION ALL SELECT 4, 'branch', 'feature/login-retry', 'session', 0.9, 3600
  UNION ALL SELECT 5, 'editor', 'neovim with lua config', 'user', 0.8, 30 * 86400
);

-- The patterns an earlier run mined from these decisions, three days ago.
INSERT INTO meta_causal_edges (id, from_id, to_id, relation, pattern, confidence, discovered_at, valid_from,
                               strata_count, strata, confounded, simpson)
SELECT id, f, o, rel, p, c, n - 3 * 86400, n - 3 * 86400, sc, s, cf, 0 FROM t, (
            SELECT 1 AS id, 'd2' AS f, 'd4' AS o, 'repeated' AS rel,
                   '"exponential backoff retry loop with jitter around login call" ≈ "exponential backoff retry loop with jitter around query call" (跨任务重复: 都成功)' AS p,
                   0.7 AS c, 2 AS sc, '["auth","db"]' AS s, 0 AS cf
  UNION ALL SELECT 2, 'd1', 'd3', 'repeated',
                   '"wrap login call in exponential backoff retry loop" ≈ "wrap query call in exponential backoff retry loop" (跨任务重复: 都失败)',
                   0.675, 2, '["auth","db"]', 0
  UNION ALL SELECT 3, 'fact:1', 'd1', 'similar_to',
                   '"retry policy: exponential backoff retry loop for login call" ≈ "wrap login call in exponential backoff retry loop" (事实关联)',
                   0.3, 1, '["auth"]', 1
  UNION ALL SELECT 4, 'd1', 'd2', 'refines',
                   '"wrap login call in exponential backoff retry loop" → "exponential backoff retry loop with jitter around login call" (改进: 失败后成功)',
                   0.2833, 1, '["auth"]', 1
  UNION ALL SELECT 5, 'd3', 'd4', 'refines',
                   '"wrap query call in exponential backoff retry loop" → "exponential backoff retry loop with jitter around query call" (改进: 失败后成功)',
                   0.2833, 1, '["db"]', 1
  UNION ALL SELECT 6, 'fact:1', 'd2', 'similar_to',
                   '"retry policy: exponential backoff retry loop for login call" ≈ "exponential backoff retry loop with jitter around login call" (事实关联)',
                   0.2667, 1, '["auth"]', 1
);

DROP TABLE t;
)sql";
}

// Runs the whole multi-statement script through one pooled connection in a single exec call and
// returns that call's status unchanged. The script opens no transaction of its own.
Status seed_consolidation_fixture(const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  return conn->exec(consolidation_fixture_sql());
}

// The store is a local of this function, so the file is open only while it is created, migrated
// and seeded. Callers then open it again with their own store or program.
Status write_consolidation_fixture(const std::string& path) {
  QV_ASSIGN(store::CausalStore store, store::CausalStore::open(path));
  return seed_consolidation_fixture(store);
}

// Binds the offset once per statement as ?1 and reuses it in every column of that statement.
// Columns that are NULL stay NULL, since NULL + ?1 is NULL, so edges never accessed or never
// closed stay that way. Example: seconds = 86400 moves edge 1's event_time from n - 864000 to n -
// 777600. A program whose clock reads kConsolidationNow + 86400 then sees that edge as ten days
// old, exactly as at the fixture's own now.
Status shift_fixture_times(const std::string& path, std::int64_t seconds) {
  QV_ASSIGN(store::CausalStore store, store::CausalStore::open(path));
  QV_ASSIGN(store::PooledConn conn, store.conn());
  for (std::string_view sql : {
           "UPDATE chunks SET created_at = created_at + ?1",
           "UPDATE causal_edges SET event_time = event_time + ?1, discovered_at = discovered_at + ?1, "
           "last_accessed_at = last_accessed_at + ?1, valid_to = valid_to + ?1",
           "UPDATE agent_facts SET created_at = created_at + ?1, updated_at = updated_at + ?1",
           "UPDATE meta_causal_edges SET discovered_at = discovered_at + ?1, valid_from = valid_from + ?1",
       }) {
    QV_ASSIGN(store::Statement st, conn->prepare(sql));
    st.bind(1, seconds);
    // The four UPDATEs run one after another; a failing statement ends the loop with its error,
    // and the tables updated before it stay moved.
    QV_TRY(st.run());
  }
  return {};
}

// Lists the user tables first and only then digests each one. The listing statement lives in its
// own block, so it is gone before any per-table statement is prepared on the same connection.
Result<std::map<std::string, std::string>> table_digests(const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  std::vector<std::string> tables;
  {
    // Names starting with sqlite_ belong to SQLite's internal tables and are left out, so only the
    // schema's own tables are digested.
    QV_ASSIGN(store::Statement st, conn->prepare("SELECT name FROM sqlite_master WHERE type = 'table' "
                                                 "AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    for (;;) {
      QV_ASSIGN(bool row, st.step());
      if (!row) break;
      QV_ASSIGN(std::string name, st.text(0));
      tables.push_back(std::move(name));
    }
  }
  std::map<std::string, std::string> digests;
  for (const std::string& table : tables) {
    // Table names come from sqlite_master and are quoted as identifiers.
    std::string quoted = "\"";
    // Doubling each embedded double quote keeps any name a single identifier: a table named a"b is
    // queried as "a""b".
    for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    QV_ASSIGN(store::Statement st, conn->prepare("SELECT * FROM " + quoted + " ORDER BY rowid"));
    // Every table starts from the FNV-1a offset basis, so an empty table always digests to "0 rows
    // cbf29ce484222325".
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](const void* data, std::size_t n) {
      const auto* p = static_cast<const unsigned char*>(data);
      for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    std::uint64_t rows = 0;
    for (;;) {
      QV_ASSIGN(bool row, st.step());
      if (!row) break;
      ++rows;
      for (int col = 0; col < st.column_count(); ++col) {
        const int type = st.column_type(col);
        // The storage class is mixed in before the value, so integer 1, real 1.0 and text '1' give
        // different digests. A NULL contributes only its class.
        mix(&type, sizeof type);
        if (type == SQLITE_INTEGER) {
          // Integers and reals are hashed as their in-memory bytes, so digests are compared
          // between runs on the same machine.
          const std::int64_t v = sqlite3_column_int64(st.raw(), col);
          mix(&v, sizeof v);
        } else if (type == SQLITE_FLOAT) {
          const double v = sqlite3_column_double(st.raw(), col);
          mix(&v, sizeof v);
        } else if (type != SQLITE_NULL) {
          // TEXT and BLOB values both go through column_blob and column_bytes, which hand back the
          // stored bytes, so text is hashed byte for byte with no conversion.
          const void* data = sqlite3_column_blob(st.raw(), col);
          mix(data, static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), col)));
        }
      }
    }
    // Example: three rows whose hash ends as 0x1f give "3 rows 000000000000001f". The row count is
    // kept readable, so a failing comparison shows at a glance whether rows were added or removed.
    digests[table] = fmt::format("{} rows {:016x}", rows, h);
  }
  return digests;
}

}  // namespace quorvane::test
