#include "core/store/index/vector_mirror.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "core/store/sqlite/pool.h"
#include "core/store/rows.h"
#include "core/store/index/vector_scan.h"

namespace quorvane::store {
namespace {

// The rows of each corpus after a given id, in scan order. The facts query
// has the columns of the semantic fact search in the same places, so a
// damaged row fails with the same error; the vector sits at the same index
// as in the searches' own scans.
constexpr const char* kReadSql[] = {
    "SELECT f.id, f.key, f.value, f.scope, f.source, f.confidence,\n"
    "       f.created_at, f.updated_at, e.vector\n"
    "  FROM agent_facts f\n"
    "  JOIN agent_facts_embeddings e ON e.fact_id = f.id\n"
    " WHERE f.valid_to IS NULL AND f.id > ?1\n"
    " ORDER BY f.id",
    "SELECT ce.id, ee.vector, ce.task_tag\n"
    "  FROM causal_edges ce\n"
    "  JOIN chunks cf ON cf.id = ce.from_id\n"
    "  JOIN chunks ct ON ct.id = ce.to_id\n"
    "  JOIN edge_embeddings ee ON ee.edge_id = ce.id\n"
    " WHERE +ce.valid_to IS NULL AND ce.id > ?1\n"
    " ORDER BY ce.id",
    "SELECT c.id, e.vector, e.rowid\n"
    "  FROM chunks c\n"
    "  JOIN chunk_embeddings e ON e.chunk_id = c.id\n"
    " WHERE e.rowid > ?1\n"
    " ORDER BY e.rowid",
};
constexpr int kVectorCol[] = {8, 1, 1};
constexpr int kKeyCol[] = {3, 2, -1};
constexpr int kIdCol[] = {0, 0, 2};

// Whether positions 0-7 hold what fact_from_row accepts, without reading them.
bool fact_row_types_ok(const Statement& st) {
  auto is = [&](int col, int type) { return st.column_type(col) == type; };
  return is(0, SQLITE_INTEGER) && is(1, SQLITE_TEXT) && is(2, SQLITE_TEXT) && is(3, SQLITE_TEXT) &&
         is(4, SQLITE_TEXT) && (is(5, SQLITE_FLOAT) || is(5, SQLITE_INTEGER)) && is(6, SQLITE_INTEGER) &&
         is(7, SQLITE_INTEGER);
}

template <class T>
std::size_t capacity_bytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

}  // namespace

std::size_t VectorMirror::Table::bytes() const {
  std::size_t n = capacity_bytes(ids) + capacity_bytes(names) + capacity_bytes(kinds) + capacity_bytes(refs) +
                  capacity_bytes(group) + capacity_bytes(keys) + capacity_bytes(key_names) +
                  capacity_bytes(blocks) + capacity_bytes(errors);
  for (const std::string& s : names) n += s.capacity() > 15 ? s.capacity() : 0;
  for (const VectorBlocks& b : blocks) n += b.bytes();
  return n;
}

Status VectorMirror::read_rows(Corpus corpus, Table& t) {
  const auto c = static_cast<std::size_t>(corpus);
  QV_ASSIGN(Statement st, conn_.cached(kReadSql[c]));
  st.bind(1, t.last_id);
  std::vector<float> vec;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    QV_ASSIGN(std::int64_t id, st.int64(kIdCol[c]));
    t.last_id = std::max(t.last_id, id);
    t.ids.push_back(id);
    if (corpus == Corpus::kChunks) {
      t.names.emplace_back(st.column_type(0) == SQLITE_TEXT ? st.text_view(0) : std::string_view());
    }
    // The filter key: only TEXT can equal the bound text.
    std::uint32_t key = kNoKey;
    if (kKeyCol[c] >= 0 && st.column_type(kKeyCol[c]) == SQLITE_TEXT) {
      const std::string_view k = st.text_view(kKeyCol[c]);
      auto it = std::find(t.key_names.begin(), t.key_names.end(), k);
      if (it == t.key_names.end()) it = t.key_names.emplace(t.key_names.end(), k);
      key = static_cast<std::uint32_t>(it - t.key_names.begin());
    }
    t.keys.push_back(key);
    t.group.push_back(0);

    auto damaged = [&](Error e) {
      t.kinds.push_back(RowKind::kDamaged);
      t.refs.push_back(static_cast<std::uint32_t>(t.errors.size()));
      t.errors.push_back(std::move(e));
    };
    if (corpus == Corpus::kFacts && !fact_row_types_ok(st)) {
      damaged(fact_from_row(st).error());
      continue;
    }
    if (corpus == Corpus::kChunks && st.column_type(0) != SQLITE_TEXT) {
      damaged(Error("chunk id is not text"));
      continue;
    }
    auto bytes = st.blob_view(kVectorCol[c]);
    if (!bytes.ok()) {
      damaged(bytes.error());
      continue;
    }
    if (bytes->size() % sizeof(float) != 0) {
      t.kinds.push_back(RowKind::kSkipped);
      t.refs.push_back(0);
      continue;
    }
    // The blob is copied: SQLite does not align it for floats.
    vec.resize(bytes->size() / sizeof(float));
    if (!vec.empty()) std::memcpy(vec.data(), bytes->data(), bytes->size());
    auto g = std::find_if(t.blocks.begin(), t.blocks.end(),
                          [&](const VectorBlocks& b) { return b.dim() == vec.size(); });
    if (g == t.blocks.end()) g = t.blocks.emplace(t.blocks.end(), vec.size());
    t.kinds.push_back(RowKind::kScored);
    t.refs.push_back(static_cast<std::uint32_t>(g->push(vec)));
    t.group.back() = static_cast<std::uint32_t>(g - t.blocks.begin());
  }
  return {};
}

Status VectorMirror::catch_up(ConnPool& pool, Corpus corpus) {
  std::lock_guard conn_lock(conn_mu_);
  if (!conn_) {
    QV_ASSIGN(conn_, pool.open_connection());
  }
  Table& t = tables_[static_cast<std::size_t>(corpus)];
  // Any commit by any connection moves this connection's data version.
  QV_ASSIGN(std::int64_t stamp, conn_.query_int64("PRAGMA data_version"));
  if (t.stamp == stamp) return {};
  std::unique_lock lock(mu_);
  // One read snapshot for the generation and the rows read.
  QV_ASSIGN(Transaction tx, Transaction::begin(conn_));
  QV_ASSIGN(ContentGeneration now, watch_->read(conn_));
  const ContentChanges changes = content_changes(t.generation, now);
  bool reload = false;
  switch (corpus) {
    case Corpus::kFacts:
      reload = changes.liveness(Watched::kFacts) || changes.rewrote(Watched::kFactEmbeddings);
      break;
    case Corpus::kEdges:
      // A chunk gone or renamed drops its edges from the join.
      reload = changes.liveness(Watched::kEdges) || changes.rewrote(Watched::kEdgeEmbeddings) ||
               changes.rewrote(Watched::kChunks);
      break;
    case Corpus::kChunks:
      reload = changes.rewrote(Watched::kChunks) || changes.rewrote(Watched::kChunkEmbeddings);
      break;
  }
  if (reload) {
    t = Table();
    ++reloads_;
  }
  Status read = read_rows(corpus, t);
  if (!read.ok()) {
    t = Table();  // a partial read is never used
    return read;
  }
  QV_TRY(tx.commit());
  t.stamp = stamp;
  t.generation = now;
  return {};
}

Status VectorMirror::prewarm(ConnPool& pool) {
  for (Corpus corpus : {Corpus::kFacts, Corpus::kEdges, Corpus::kChunks}) QV_TRY(catch_up(pool, corpus));
  return {};
}

Result<VectorMirror::View> VectorMirror::scan(ConnPool& pool, Corpus corpus, const std::optional<std::string>& filter,
                                              std::span<const float> query) {
  QV_TRY(catch_up(pool, corpus));
  View v;
  v.lock_ = std::shared_lock(mu_);
  const Table& t = tables_[static_cast<std::size_t>(corpus)];
  v.t_ = &t;
  v.corpus_ = corpus;
  v.query_ = query;
  if (filter && corpus != Corpus::kChunks) {
    v.filtered_ = true;
    auto it = std::find(t.key_names.begin(), t.key_names.end(), *filter);
    // No row has the key: an index no row holds (rows without a key hold kNoKey).
    v.key_ = it == t.key_names.end() ? kNoKey - 1 : static_cast<std::uint32_t>(it - t.key_names.begin());
  }
  // cosine_similarity gives 0 to an empty query and to a length mismatch.
  v.lo_.assign(t.kinds.size(), 0.0);
  v.hi_.assign(t.kinds.size(), 0.0);
  std::vector<double> lo, hi;
  for (std::size_t g = 0; g < t.blocks.size(); ++g) {
    const VectorBlocks& b = t.blocks[g];
    if (query.empty() || b.dim() != query.size()) continue;
    if (b.size() == t.kinds.size()) {  // every row scored, all of this length: in row order
      b.bounds(query, v.lo_, v.hi_);
      break;
    }
    lo.resize(b.size());
    hi.resize(b.size());
    b.bounds(query, lo, hi);
    for (std::size_t r = 0; r < t.kinds.size(); ++r) {
      if (t.kinds[r] == RowKind::kScored && t.group[r] == g) {
        v.lo_[r] = lo[t.refs[r]];
        v.hi_[r] = hi[t.refs[r]];
      }
    }
  }
  return v;
}

Result<std::optional<double>> VectorMirror::View::exact(Connection& conn, std::size_t r) const {
  if (lo_[r] == hi_[r]) return std::optional<double>(lo_[r]);
  static constexpr const char* kVectorSql[] = {
      "SELECT vector FROM agent_facts_embeddings WHERE fact_id = ?1",
      "SELECT vector FROM edge_embeddings WHERE edge_id = ?1",
      "SELECT vector FROM chunk_embeddings WHERE rowid = ?1",
  };
  QV_ASSIGN(Statement st, conn.cached(kVectorSql[static_cast<std::size_t>(corpus_)]));
  st.bind(1, t_->ids[r]);
  QV_ASSIGN(bool found, st.step());
  if (!found || st.column_type(0) != SQLITE_BLOB) return std::optional<double>{};
  StoredCosine cosine(query_);
  QV_ASSIGN(std::optional<double> score, cosine.of(st, 0));
  return score;
}

double VectorMirror::kth_largest(std::vector<double> v, std::uint64_t k) {
  std::erase_if(v, [](double x) { return !std::isfinite(x); });
  if (k == 0 || v.size() < k) return -std::numeric_limits<double>::infinity();
  auto nth = v.begin() + static_cast<std::ptrdiff_t>(k - 1);
  std::nth_element(v.begin(), nth, v.end(), std::greater<>());
  return *nth;
}

Result<std::vector<std::pair<std::size_t, double>>> VectorMirror::View::best(Connection& conn, std::uint64_t k) const {
  // Rows whose upper bound is below the k-th largest lower bound cannot make
  // the cut: at least k rows surely score at least that much.
  std::vector<double> lows;
  for (std::size_t r = 0; r < size(); ++r) {
    if (matches(r) && kind(r) == RowKind::kScored) lows.push_back(lo_[r]);
  }
  const double cut = kth_largest(std::move(lows), k);
  TopK<std::size_t> best(k);
  bool dropped = false;  // a row whose vector changed since the mirror read it
  for (std::size_t r = 0; r < size(); ++r) {
    if (!matches(r) || kind(r) != RowKind::kScored || hi_[r] < cut) continue;
    if (const auto bar = best.bar(); bar && !(hi_[r] > *bar)) continue;  // could not be admitted
    QV_ASSIGN(std::optional<double> score, exact(conn, r));
    if (!score) {
      dropped = true;
      continue;
    }
    best.push(*score, r);
  }
  if (dropped && cut != -std::numeric_limits<double>::infinity()) {
    // The cut counted a row that turned out not to be there: score every row.
    TopK<std::size_t> all(k);
    for (std::size_t r = 0; r < size(); ++r) {
      if (!matches(r) || kind(r) != RowKind::kScored) continue;
      QV_ASSIGN(std::optional<double> score, exact(conn, r));
      if (score) all.push(*score, r);
    }
    return std::move(all).take();
  }
  return std::move(best).take();
}

std::size_t VectorMirror::bytes() {
  std::shared_lock lock(mu_);
  std::size_t n = 0;
  for (const Table& t : tables_) n += t.bytes();
  return n;
}

std::uint64_t VectorMirror::reloads() {
  std::shared_lock lock(mu_);
  return reloads_;
}

std::size_t VectorMirror::rows() {
  std::shared_lock lock(mu_);
  std::size_t n = 0;
  for (const Table& t : tables_) n += t.kinds.size();
  return n;
}

}  // namespace quorvane::store
