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

// The rows of `rows` (named b, with a chunk_id) that are chunks or live facts
// (of the scope, ?2) and pass `test`.
std::string live_rows(std::string_view rows, std::string_view test, const std::optional<std::string>& scope) {
  std::string sql = "\n             FROM ";
  sql += rows;
  sql +=
      "\n             LEFT JOIN agent_facts af\n"
      "               ON b.chunk_id LIKE 'fact:%'\n"
      "              AND af.id = CAST(substr(b.chunk_id, 6) AS INTEGER)\n"
      "             WHERE ";
  sql += test;
  sql += "\n               AND (af.id IS NULL OR af.valid_to IS NULL)";
  if (scope) sql += " AND (af.id IS NULL OR af.scope = ?2)";
  return sql;
}

// Index rows of live facts (of the scope, ?2) and of chunks.
std::string where(std::string_view token_test, const std::optional<std::string>& scope) {
  return live_rows("bm25_index b", token_test, scope);
}

// Rows counted per token to find the most common one.
constexpr std::int64_t kCountedRows = 10'000;

Result<std::vector<std::string>> collect_ids(store::Statement& st) {
  return store::collect_rows<std::string>(st, [](const store::Statement& r) { return r.text(0); });
}

// One id of the other tokens' index rows, with what is known of it so far.
struct Candidate {
  std::string_view id;
  bool checked = false;
  bool live = false;    // a chunk, or a live fact of the scope
  bool common = false;  // the common token holds it too
};

// The ids of each token's index rows, read in index order (by id), their
// bytes kept end to end.
class TokenIds {
 public:
  Status read(store::Connection& db, const std::vector<std::string>& tokens) {
    QV_ASSIGN(store::Statement st, db.cached("SELECT chunk_id FROM bm25_index WHERE token = ?1"));
    for (const std::string& token : tokens) {
      st.bind(1, token);
      for (;;) {
        QV_ASSIGN(bool row, st.step());
        if (!row) break;
        if (st.column_type(0) != SQLITE_TEXT) return st.text(0).error();
        const std::string_view id = st.text_view(0);
        bytes_.append(id);
        ends_.push_back(bytes_.size());
      }
      st.reset();
      run_ends_.push_back(ends_.size());
    }
    return {};
  }

  // Every id with the number of tokens holding it, in id order.
  std::vector<std::pair<std::string_view, std::size_t>> counted() const {
    std::vector<std::string_view> ids;
    ids.reserve(ends_.size());
    for (std::size_t i = 0, begin = 0; i < ends_.size(); begin = ends_[i++]) {
      ids.emplace_back(bytes_.data() + begin, ends_[i] - begin);
    }
    // Each token's run is in id order already (text under the binary
    // collation is byte order); merged pairwise.
    bool runs_sorted = true;
    for (std::size_t r = 0, begin = 0; r < run_ends_.size(); begin = run_ends_[r++]) {
      runs_sorted = runs_sorted && std::is_sorted(ids.begin() + static_cast<std::ptrdiff_t>(begin),
                                                  ids.begin() + static_cast<std::ptrdiff_t>(run_ends_[r]));
    }
    if (!runs_sorted) {
      std::sort(ids.begin(), ids.end());
    } else {
      for (std::size_t r = 1; r < run_ends_.size(); ++r) {
        std::inplace_merge(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(run_ends_[r - 1]),
                           ids.begin() + static_cast<std::ptrdiff_t>(run_ends_[r]));
      }
    }
    std::vector<std::pair<std::string_view, std::size_t>> out;
    for (std::string_view id : ids) {
      if (out.empty() || out.back().first != id) out.emplace_back(id, 0);
      ++out.back().second;
    }
    return out;
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;      // end of each id in bytes_
  std::vector<std::size_t> run_ends_;  // end of each token's run in ends_
};

// The ranking of lexical_seed_ids with the common token split off.
//
// An id holding k of the other tokens counts k or k + 1, so the ids counting
// c are those of level c - 1 that the common token holds and those of level
// c it does not; level 0 is the ids only the common token holds, read in id
// order from its index range. Counts are taken from the highest down, each
// one's candidates merged in id order, and an id's liveness and common token
// are looked up only when the merge reaches it: with a limit of a few dozen,
// a handful of lookups, where checking every id of a query whose other
// tokens hold thousands would cost a seek each.
Result<std::vector<std::string>> split_common_token(store::Connection& db, const std::string& common_token,
                                                    const std::vector<std::string>& others,
                                                    const std::optional<std::string>& scope, std::size_t limit) {
  std::vector<std::string> out;
  if (limit == 0) return out;

  // levels[k]: the ids holding k of the other tokens, in id order.
  TokenIds token_ids;
  QV_TRY(token_ids.read(db, others));
  const std::vector<std::pair<std::string_view, std::size_t>> counted = token_ids.counted();
  std::vector<std::vector<Candidate>> levels(others.size() + 1);
  for (const auto& [id, k] : counted) levels[k].push_back({id});
  auto holds_other = [&](std::string_view id) {
    return std::ranges::binary_search(counted, id, {}, &std::pair<std::string_view, std::size_t>::first);
  };

  // Whether an id counts (a chunk, or a live fact of the scope) and whether
  // the common token holds it, with the index rows' own liveness test.
  QV_ASSIGN(store::Statement check,
            db.cached("SELECT EXISTS (SELECT 1 FROM bm25_index WHERE token = ?3 AND chunk_id = b.chunk_id)" +
                      live_rows("(SELECT ?1 AS chunk_id) b", "1", scope)));
  auto ensure_checked = [&](Candidate& c) -> Result<void> {
    if (c.checked) return {};
    check.bind(1, c.id).bind(3, common_token);
    if (scope) check.bind(2, *scope);
    QV_ASSIGN(bool row, check.step());
    c.live = row;
    if (row) {
      QV_ASSIGN(std::int64_t common, check.int64(0));
      c.common = common != 0;
    }
    check.reset();
    c.checked = true;
    return {};
  };

  // Level 0, streamed: the live ids of the common token's range that hold
  // none of the other tokens.
  QV_ASSIGN(store::Statement only_common,
            db.cached("SELECT b.chunk_id" + where("b.token = ?1", scope) + " ORDER BY b.chunk_id"));
  only_common.bind(1, common_token);
  if (scope) only_common.bind(2, *scope);
  std::optional<std::string> next_only_common;
  bool only_common_done = false;
  auto peek_only_common = [&]() -> Result<const std::string*> {
    while (!next_only_common && !only_common_done) {
      QV_ASSIGN(bool row, only_common.step());
      if (!row) {
        only_common_done = true;
        break;
      }
      QV_ASSIGN(std::string id, only_common.text(0));
      if (!holds_other(id)) next_only_common = std::move(id);
    }
    return next_only_common ? &*next_only_common : nullptr;
  };

  for (std::size_t c = levels.size(); c >= 1; --c) {
    // The ids counting c: from level c - 1 with the common token, from level
    // c (when there is one) without it.
    std::vector<Candidate>* with = c - 1 >= 1 ? &levels[c - 1] : nullptr;
    std::vector<Candidate>* without = c < levels.size() ? &levels[c] : nullptr;
    std::size_t i = 0;
    std::size_t j = 0;
    for (;;) {
      // The next id of the merge, in id order.
      std::optional<std::string_view> a;
      if (with) {
        if (i < with->size()) a = (*with)[i].id;
      } else {
        QV_ASSIGN(const std::string* next, peek_only_common());
        if (next) a = *next;
      }
      std::optional<std::string_view> b;
      if (without && j < without->size()) b = (*without)[j].id;
      if (!a && !b) break;
      if (b && (!a || *b < *a)) {
        Candidate& cand = (*without)[j++];
        QV_TRY(ensure_checked(cand));
        if (cand.live && !cand.common) out.emplace_back(cand.id);
      } else if (with) {
        Candidate& cand = (*with)[i++];
        QV_TRY(ensure_checked(cand));
        if (cand.live && cand.common) out.emplace_back(cand.id);
      } else {
        out.push_back(std::move(*next_only_common));
        next_only_common.reset();
      }
      if (out.size() == limit) return out;
    }
  }
  return out;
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
  QV_ASSIGN(store::PooledConn conn, store.read_conn());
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
  const auto kept = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
  QV_ASSIGN(std::vector<std::string> ids, split_common_token(db, common_token, distinct, scope, kept));
  QV_TRY(tx.commit());
  return ids;
}

}  // namespace quorvane::retrieval
