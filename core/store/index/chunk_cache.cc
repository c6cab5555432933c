#include "core/store/index/chunk_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace quorvane::store {
namespace {

// Longest "?" list bound in one statement here; longer lists fall back to a
// plain text lookup.
constexpr std::size_t kMaxCandidates = 500;

std::uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

// Every chunk row, or those after a rowid, with what the mirror keeps of it.
constexpr std::string_view kSelectAll =
    "SELECT rowid, id, text, sparse_code, sparse_code IS NOT NULL AND length(text) >= 20\n"
    "             FROM chunks ORDER BY rowid";
constexpr std::string_view kSelectAfter =
    "SELECT rowid, id, text, sparse_code, sparse_code IS NOT NULL AND length(text) >= 20\n"
    "             FROM chunks WHERE rowid > ?1 ORDER BY rowid";
// The near-duplicate view of one row: id and code at the positions the
// table scan reads them, so type errors read alike.
constexpr std::string_view kSelectCode =
    "SELECT id, sparse_code, sparse_code IS NOT NULL AND length(text) >= 20\n"
    "             FROM chunks WHERE rowid = ?1";

}  // namespace

// ---- ChainIndex -------------------------------------------------------------

std::size_t ChunkCache::ChainIndex::bucket(std::uint64_t key, std::size_t mask) {
  std::uint64_t h = key * 0x9E3779B97F4A7C15ULL;
  h ^= h >> 29;
  return static_cast<std::size_t>(h) & mask;
}

template <class KeyOf>
void ChunkCache::ChainIndex::insert(std::uint32_t entry, std::uint64_t key, KeyOf key_of) {
  if (heads_.size() < 2 * (next_.size() + 1)) {
    // Keep the load at most one half: double the buckets and relink every node.
    std::size_t n = std::max<std::size_t>(64, heads_.size() * 2);
    heads_.assign(n, kNone);
    for (std::uint32_t node = 0; node < next_.size(); ++node) {
      std::size_t b = bucket(key_of(entry_[node]), n - 1);
      next_[node] = heads_[b];
      heads_[b] = node;
    }
  }
  const auto node = static_cast<std::uint32_t>(next_.size());
  const std::size_t b = bucket(key, heads_.size() - 1);
  next_.push_back(heads_[b]);
  entry_.push_back(entry);
  heads_[b] = node;
}

template <class F>
void ChunkCache::ChainIndex::for_each(std::uint64_t key, F f) const {
  if (heads_.empty()) return;
  for (std::uint32_t node = heads_[bucket(key, heads_.size() - 1)]; node != kNone; node = next_[node]) {
    f(entry_[node]);
  }
}

void ChunkCache::ChainIndex::clear() {
  heads_.clear();
  next_.clear();
  entry_.clear();
}

// ---- ChunkCache ---------------------------------------------------------------

std::uint64_t ChunkCache::block(SimHash code, int b) {
  // Three blocks of 43, 43 and 42 bits: two differing bits leave one intact.
  static constexpr int kStart[3] = {0, 43, 86};
  static constexpr int kWidth[3] = {43, 43, 42};
  return static_cast<std::uint64_t>(code >> kStart[b]) & ((std::uint64_t{1} << kWidth[b]) - 1);
}

void ChunkCache::reset() {
  if (!entries_.empty()) ++reloads_;
  entries_.clear();
  by_text_.clear();
  for (auto& index : by_block_) index.clear();
  bad_rowids_.clear();
  last_rowid_.reset();
  last_id_.clear();
}

void ChunkCache::add(Entry e) {
  const auto idx = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back(e);
  if (e.has_text) {
    by_text_.insert(idx, e.text_hash, [this](std::uint32_t i) { return entries_[i].text_hash; });
  }
  if (e.near_dup) {
    for (int b = 0; b < 3; ++b) {
      by_block_[b].insert(idx, block(e.code, b), [this, b](std::uint32_t i) { return block(entries_[i].code, b); });
    }
  }
}

Status ChunkCache::read_rows_after(Connection& conn, std::optional<std::int64_t> after) {
  QV_ASSIGN(Statement st, conn.cached(after ? kSelectAfter : kSelectAll));
  if (after) st.bind(1, *after);
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    Entry e;
    QV_ASSIGN(e.rowid, st.int64(0));
    e.has_text = st.column_type(2) == SQLITE_TEXT;
    if (e.has_text) e.text_hash = text_hash(st.text_view(2));
    const bool eligible = st.column_type(4) == SQLITE_INTEGER && sqlite3_column_int64(st.raw(), 4) != 0;
    if (eligible) {
      if (st.column_type(1) != SQLITE_TEXT || st.column_type(3) != SQLITE_TEXT) {
        bad_rowids_.push_back(e.rowid);
      } else if (auto code = parse_sparse_code(st.text_view(3))) {
        e.code = *code;
        e.near_dup = true;
      }
    }
    last_rowid_ = e.rowid;
    last_id_ = st.column_type(1) == SQLITE_TEXT ? std::string(st.text_view(1)) : std::string();
    last_has_text_ = e.has_text;
    last_text_hash_ = e.text_hash;
    add(e);
  }
}

Status ChunkCache::sync(Connection& conn) {
  // Read before any row, so that a rewrite landing meanwhile is seen next time.
  QV_ASSIGN(ContentGeneration now, watch_->read(conn));
  if (content_changes(generation_, now).rewrote(Watched::kChunks)) reset();
  generation_ = now;
  if (last_rowid_) {
    bool same = false;
    // At the largest rowid SQLite picks new rowids at random: appends can no
    // longer be found by rowid order.
    if (*last_rowid_ != std::numeric_limits<std::int64_t>::max()) {
      QV_ASSIGN(Statement st, conn.cached("SELECT id, text FROM chunks WHERE rowid = ?1"));
      st.bind(1, *last_rowid_);
      QV_ASSIGN(bool row, st.step());
      if (row && st.column_type(0) == SQLITE_TEXT && st.text_view(0) == last_id_) {
        const bool has_text = st.column_type(1) == SQLITE_TEXT;
        same = has_text == last_has_text_ && (!has_text || text_hash(st.text_view(1)) == last_text_hash_);
      }
    }
    // The newest row we know is gone or different: rows were deleted, rolled
    // back or replaced, and rowids may have been handed out again.
    if (!same) reset();
  }
  return read_rows_after(conn, last_rowid_);
}

bool ChunkCache::warmed() {
  std::lock_guard lock(mu_);
  return last_rowid_.has_value();
}

Status ChunkCache::warm(Connection& conn) {
  std::lock_guard lock(mu_);
  if (last_rowid_) return {};
  return sync(conn);
}

Result<std::optional<std::string>> ChunkCache::oldest_with_text(Connection& conn, std::string_view text) {
  QV_ASSIGN(std::vector<std::int64_t> rowids, rowids_maybe_with_text(conn, text));
  if (rowids.empty()) return std::optional<std::string>{};
  Statement st;
  if (rowids.size() <= kMaxCandidates) {
    std::string marks(rowids.size() * 2 - 1, ',');
    for (std::size_t i = 0; i < rowids.size(); ++i) marks[2 * i] = '?';
    const std::string sql = fmt::format(
        "SELECT id FROM chunks WHERE rowid IN ({}) AND text = ?\n"
        "             ORDER BY created_at ASC, rowid ASC LIMIT 1",
        marks);
    // One or a few candidates is the common case: keep those statements prepared.
    QV_ASSIGN(st, rowids.size() <= 8 ? conn.cached(sql) : conn.prepare(sql));
    int i = 1;
    for (std::int64_t r : rowids) st.bind(i++, r);
    st.bind(i, text);
  } else {
    QV_ASSIGN(st, conn.cached("SELECT id FROM chunks WHERE text = ?1 ORDER BY created_at ASC, rowid ASC LIMIT 1"));
    st.bind(1, text);
  }
  QV_ASSIGN(bool row, st.step());
  if (!row) return std::optional<std::string>{};
  QV_ASSIGN(std::string id, st.text(0));
  return std::optional<std::string>(std::move(id));
}

Result<std::vector<std::int64_t>> ChunkCache::rowids_maybe_with_text(Connection& conn, std::string_view text) {
  std::lock_guard lock(mu_);
  QV_TRY(sync(conn));
  const std::uint64_t h = text_hash(text);
  std::vector<std::int64_t> rowids;
  by_text_.for_each(h, [&](std::uint32_t i) {
    const Entry& e = entries_[i];
    if (!e.dead && e.has_text && e.text_hash == h) rowids.push_back(e.rowid);
  });
  std::sort(rowids.begin(), rowids.end());
  return rowids;
}

Result<std::vector<std::string>> ChunkCache::near_duplicates(Connection& conn, SimHash code) {
  std::lock_guard lock(mu_);
  QV_TRY(sync(conn));

  // A table scan would stop at the first eligible row it cannot read.
  for (std::size_t k = 0; k < bad_rowids_.size();) {
    QV_ASSIGN(Statement st, conn.cached(kSelectCode));
    st.bind(1, bad_rowids_[k]);
    QV_ASSIGN(bool row, st.step());
    if (row && st.column_type(2) == SQLITE_INTEGER && sqlite3_column_int64(st.raw(), 2) != 0) {
      QV_TRY(st.text(0));
      QV_TRY(st.text(1));
    }
    // Gone, no longer eligible or readable now: rewritten since it was read.
    bad_rowids_.erase(bad_rowids_.begin() + static_cast<std::ptrdiff_t>(k));
    if (row) {
      reset();
      QV_TRY(sync(conn));
      k = 0;
    }
  }

  for (int pass = 0;; ++pass) {
    std::vector<std::uint32_t> hits;
    for (int b = 0; b < 3; ++b) {
      by_block_[b].for_each(block(code, b), [&](std::uint32_t i) {
        const Entry& e = entries_[i];
        if (e.near_dup && !e.dead && within_two_bits(e.code, code)) hits.push_back(i);
      });
    }
    // Entries are kept in rowid order, so index order is table-scan order.
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());

    std::vector<std::string> ids;
    bool rewritten = false;
    for (std::uint32_t i : hits) {
      Entry& e = entries_[i];
      QV_ASSIGN(Statement st, conn.cached(kSelectCode));
      st.bind(1, e.rowid);
      QV_ASSIGN(bool row, st.step());
      if (!row) {
        e.dead = true;  // deleted since it was read
        continue;
      }
      const bool eligible = st.column_type(2) == SQLITE_INTEGER && sqlite3_column_int64(st.raw(), 2) != 0;
      std::optional<SimHash> now;
      if (eligible && st.column_type(1) == SQLITE_TEXT) now = parse_sparse_code(st.text_view(1));
      if (!eligible || !now || *now != e.code) {
        rewritten = true;
        if (!eligible || !now || !within_two_bits(*now, code)) continue;
      }
      QV_ASSIGN(std::string id, st.text(0));
      ids.push_back(std::move(id));
    }
    if (!rewritten || pass > 0) return ids;
    // A row changed in place: reload everything and look again.
    reset();
    QV_TRY(sync(conn));
  }
}

std::uint64_t ChunkCache::reloads() {
  std::lock_guard lock(mu_);
  return reloads_;
}

std::size_t ChunkCache::size() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const Entry& e : entries_) n += e.dead ? 0 : 1;
  return n;
}

}  // namespace quorvane::store
