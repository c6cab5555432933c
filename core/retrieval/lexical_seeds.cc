#include "core/retrieval/lexical_seeds.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/store/recall_reads.h"
#include "core/store/store.h"

namespace quorvane::retrieval {
namespace {

// Rows counted per token to find the most common one.
constexpr std::int64_t kCountedRows = 10'000;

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
    return store::read_token_chunk_ids(db, tokens, ids_);
  }

  // Every id with the number of tokens holding it, in id order.
  std::vector<std::pair<std::string_view, std::size_t>> counted() const {
    std::vector<std::string_view> ids;
    const std::vector<std::size_t>& ends = ids_.ends;
    const std::vector<std::size_t>& run_ends = ids_.run_ends;
    ids.reserve(ends.size());
    for (std::size_t i = 0, begin = 0; i < ends.size(); begin = ends[i++]) {
      ids.emplace_back(ids_.bytes.data() + begin, ends[i] - begin);
    }
    // Each token's run is in id order already (text under the binary
    // collation is byte order); merged pairwise.
    bool runs_sorted = true;
    for (std::size_t r = 0, begin = 0; r < run_ends.size(); begin = run_ends[r++]) {
      runs_sorted = runs_sorted && std::is_sorted(ids.begin() + static_cast<std::ptrdiff_t>(begin),
                                                  ids.begin() + static_cast<std::ptrdiff_t>(run_ends[r]));
    }
    if (!runs_sorted) {
      std::sort(ids.begin(), ids.end());
    } else {
      for (std::size_t r = 1; r < run_ends.size(); ++r) {
        std::inplace_merge(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(run_ends[r - 1]),
                           ids.begin() + static_cast<std::ptrdiff_t>(run_ends[r]));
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
  store::TokenChunkIds ids_;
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
  auto ensure_checked = [&](Candidate& c) -> Result<void> {
    if (c.checked) return {};
    QV_ASSIGN(store::IndexIdCheck check, store::check_index_id(db, c.id, common_token, scope));
    c.live = check.live;
    c.common = check.held;
    c.checked = true;
    return {};
  };

  // Level 0, streamed: the live ids of the common token's range that hold
  // none of the other tokens.
  QV_ASSIGN(store::TokenIdCursor only_common, store::TokenIdCursor::open(db, common_token, scope));
  std::optional<std::string> next_only_common;
  bool only_common_done = false;
  auto peek_only_common = [&]() -> Result<const std::string*> {
    while (!next_only_common && !only_common_done) {
      QV_ASSIGN(std::optional<std::string> id, only_common.next());
      if (!id) {
        only_common_done = true;
        break;
      }
      if (!holds_other(*id)) next_only_common = std::move(id);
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
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      QV_ASSIGN(std::int64_t n, store::token_row_count(db, distinct[i], kCountedRows));
      if (n > largest_rows) {
        largest = i;
        largest_rows = n;
      }
    }
  }

  if (largest_rows <= common_rows) {
    // No common token: group every row.
    QV_ASSIGN(std::vector<std::string> ids, store::index_ids_by_overlap(db, distinct, scope, limit));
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
