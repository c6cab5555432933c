#include "core/retrieval/lexical_seeds.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/store/json_lists.h"
#include "core/store/rows.h"
#include "core/store/store.h"

namespace quorvane::retrieval {
namespace {

// Index rows of live facts (of the scope, ?2) and of chunks.
constexpr std::string_view kFrom =
    "\n             FROM bm25_index b\n"
    "             LEFT JOIN agent_facts af\n"
    "               ON b.chunk_id LIKE 'fact:%'\n"
    "              AND af.id = CAST(substr(b.chunk_id, 6) AS INTEGER)\n";
constexpr std::string_view kLive = "\n               AND (af.id IS NULL OR af.valid_to IS NULL)";
constexpr std::string_view kScope = " AND (af.id IS NULL OR af.scope = ?2)";

std::string where(std::string_view token_test, const std::optional<std::string>& scope) {
  std::string sql(kFrom);
  sql += "             WHERE ";
  sql += token_test;
  sql += kLive;
  if (scope) sql += kScope;
  return sql;
}

// Rows counted per token to find the most common one.
constexpr std::int64_t kCountedRows = 10'000;

using Counted = std::pair<std::string, std::int64_t>;  // id, distinct tokens

// Rows of (id, token): each id with how many distinct tokens it holds, in id order.
Result<std::vector<Counted>> count_distinct_tokens(store::Statement& st) {
  using Row = std::pair<std::string, std::string>;
  QV_ASSIGN(std::vector<Row> rows, store::collect_rows<Row>(st, [](const store::Statement& r) -> Result<Row> {
              QV_ASSIGN(std::string id, r.text(0));
              QV_ASSIGN(std::string token, r.text(1));
              return Row{std::move(id), std::move(token)};
            }));
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<Counted> counted;
  for (Row& row : rows) {
    if (counted.empty() || counted.back().first != row.first) counted.emplace_back(std::move(row.first), 0);
    ++counted.back().second;
  }
  return counted;
}

Result<std::vector<std::string>> collect_ids(store::Statement& st) {
  return store::collect_rows<std::string>(st, [](const store::Statement& r) { return r.text(0); });
}

}  // namespace

Result<std::vector<std::string>> lexical_seed_ids(const store::CausalStore& store,
                                                  const std::vector<std::string>& tokens,
                                                  const std::optional<std::string>& scope, std::int64_t limit,
                                                  std::int64_t common_rows) {
  std::vector<std::string> distinct;
  {
    std::unordered_set<std::string_view> seen;
    for (const std::string& t : tokens) {
      if (seen.insert(t).second) distinct.push_back(t);
    }
  }
  QV_ASSIGN(store::PooledConn conn, store.conn());
  store::Connection& db = conn.get();
  // One snapshot for every statement below.
  QV_ASSIGN(store::Transaction tx, store::Transaction::begin(db));

  // The token with the most index rows (counted up to a bound) is split off
  // when it is common.
  std::size_t largest = 0;
  std::int64_t largest_rows = -1;
  if (distinct.size() == 1) {
    // One token: its ids all count 1 and rank by id, which its index range
    // gives directly.
    largest_rows = std::numeric_limits<std::int64_t>::max();
  } else {
    QV_ASSIGN(store::Statement st,
              db.cached("SELECT COUNT(*) FROM (SELECT 1 FROM bm25_index WHERE token = ?1 LIMIT ?2)"));
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      st.bind(1, distinct[i]).bind(2, kCountedRows);
      QV_ASSIGN(bool row, st.step());
      std::int64_t n = 0;
      if (row) {
        QV_ASSIGN(n, st.int64(0));
      }
      st.reset();
      if (n > largest_rows) {
        largest = i;
        largest_rows = n;
      }
    }
  }

  if (largest_rows <= common_rows) {
    // No common token: group every row.
    QV_ASSIGN(store::Statement st,
              db.cached("SELECT b.chunk_id, COUNT(DISTINCT b.token) AS overlap" +
                        where("b.token IN (SELECT value FROM json_each(?1))", scope) +
                        " GROUP BY b.chunk_id ORDER BY overlap DESC, b.chunk_id LIMIT ?3"));
    st.bind(1, store::json_text_array(distinct)).bind(3, limit);
    if (scope) st.bind(2, *scope);
    QV_ASSIGN(std::vector<std::string> ids, collect_ids(st));
    QV_TRY(tx.commit());
    return ids;
  }

  const std::string common_token = distinct[largest];
  distinct.erase(distinct.begin() + static_cast<std::ptrdiff_t>(largest));

  // The ids holding one of the other tokens, with how many they hold, plus
  // one for those the common token holds too.
  std::vector<Counted> ranked;
  std::unordered_set<std::string> counted;
  if (!distinct.empty()) {
    // The index rows of the other tokens, grouped here rather than by SQL:
    // a GROUP BY with COUNT(DISTINCT) over thousands of rows costs SQLite a
    // temporary tree per group, several times the cost of reading them.
    QV_ASSIGN(store::Statement st, db.cached("SELECT b.chunk_id, b.token" +
                                             where("b.token IN (SELECT value FROM json_each(?1))", scope)));
    st.bind(1, store::json_text_array(distinct));
    if (scope) st.bind(2, *scope);
    QV_ASSIGN(ranked, count_distinct_tokens(st));
    std::vector<std::string> ids;
    ids.reserve(ranked.size());
    for (const Counted& c : ranked) ids.push_back(c.first);
    QV_ASSIGN(store::Statement also,
              db.cached("SELECT chunk_id FROM bm25_index\n"
                        "             WHERE token = ?1 AND chunk_id IN (SELECT value FROM json_each(?2))"));
    also.bind(1, common_token).bind(2, store::json_text_array(ids));
    QV_ASSIGN(std::vector<std::string> with_common, collect_ids(also));
    counted.insert(ids.begin(), ids.end());
    std::unordered_set<std::string_view> plus_one(with_common.begin(), with_common.end());
    for (Counted& c : ranked) c.second += plus_one.contains(c.first) ? 1 : 0;
  }

  // The ids only the common token holds count 1 each and rank by id: the
  // first `limit` of its index range (which is in id order) not counted above.
  {
    QV_ASSIGN(store::Statement st,
              db.cached("SELECT b.chunk_id" + where("b.token = ?1", scope) + " ORDER BY b.chunk_id"));
    st.bind(1, common_token);
    if (scope) st.bind(2, *scope);
    std::int64_t taken = 0;
    while (taken < limit) {
      QV_ASSIGN(bool row, st.step());
      if (!row) break;
      QV_ASSIGN(std::string id, st.text(0));
      if (counted.contains(id)) continue;
      ranked.emplace_back(std::move(id), 1);
      ++taken;
    }
  }
  QV_TRY(tx.commit());

  std::sort(ranked.begin(), ranked.end(), [](const Counted& a, const Counted& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (static_cast<std::int64_t>(ranked.size()) > limit) ranked.resize(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
  std::vector<std::string> ids;
  ids.reserve(ranked.size());
  for (Counted& c : ranked) ids.push_back(std::move(c.first));
  return ids;
}

}  // namespace quorvane::retrieval
