// VectorMirror: the stored vectors the semantic searches score, held in
// memory per store so that a search scores them without reading them back
// from SQLite.
//
// Three corpora, each the rows of the scan its searches ran over SQLite, in
// the same order:
//   kFacts  - live facts with a vector, by fact id; filter: the scope.
//   kEdges  - live edges whose two chunks exist, with a vector, by edge id;
//             filter: the task tag.
//   kChunks - chunks with a vector, in the order of their vector rows.
// Each row is either scored (its vector held in VectorBlocks, one per vector
// length), skipped (its blob is not a whole number of floats: scans leave it
// out) or damaged (the error reading it as the scan saw it).
//
// Before each scan the corpus catches up with the database: nothing is read
// when no connection has committed since the last look; rows with a larger
// id (chunks: vector row) than any held are read and appended; a change to
// rows already held, as the store's ContentWatch tells it (a fact or edge
// retired or moved to another scope or task tag, a vector written or
// rewritten for an old row, a deleted row or chunk, a replaced file),
// reloads the corpus. Columns the corpus does not mirror (a fact's source,
// confidence or times) are not watched: a fact row made unreadable in place
// fails the fact search only once the corpus reloads or the fact is kept.
//
// Thread-safe: scans share the mirror (readers never wait for each other),
// catching up takes it alone; the mirror's own connection is used under its
// own mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "core/store/index/content_generation.h"
#include "core/store/sqlite/sqlite.h"
#include "core/store/index/vector_blocks.h"
#include "core/util/error.h"

namespace quorvane::store {

class ConnPool;

class VectorMirror {
 public:
  enum class Corpus { kFacts = 0, kEdges = 1, kChunks = 2 };
  enum class RowKind : std::uint8_t { kScored, kSkipped, kDamaged };

 private:
  struct Table {
    std::vector<std::int64_t> ids;    // facts and edges: the row id; chunks: the vector rowid
    std::vector<std::string> names;   // chunks: the chunk id
    std::vector<RowKind> kinds;
    std::vector<std::uint32_t> refs;  // scored: index in its blocks; damaged: index in errors
    std::vector<std::uint32_t> group; // scored: index in `blocks`
    std::vector<std::uint32_t> keys;  // index in key_names, or kNoKey
    std::vector<std::string> key_names;
    std::vector<VectorBlocks> blocks;
    std::vector<Error> errors;
    std::int64_t last_id = 0;  // the largest id read
    std::optional<std::int64_t> stamp;  // the data version when last caught up
    std::optional<ContentGeneration> generation;  // what the rows were read from
    std::size_t bytes() const;
  };

 public:
  static constexpr std::uint32_t kNoKey = 0xFFFFFFFFu;

  explicit VectorMirror(std::shared_ptr<ContentWatch> watch) : watch_(std::move(watch)) {}
  VectorMirror(const VectorMirror&) = delete;
  VectorMirror& operator=(const VectorMirror&) = delete;

  // One scan's view of a corpus: rows in scan order with bounds on their
  // scores. Holds the mirror shared until destroyed; the query it was taken
  // with must outlive it.
  class View {
   public:
    std::size_t size() const { return t_ ? t_->kinds.size() : 0; }
    // Whether row `r` passes the filter the view was taken with.
    bool matches(std::size_t r) const { return !filtered_ || t_->keys[r] == key_; }
    RowKind kind(std::size_t r) const { return t_->kinds[r]; }
    const Error& error(std::size_t r) const { return t_->errors[t_->refs[r]]; }
    std::int64_t id(std::size_t r) const { return t_->ids[r]; }
    const std::string& name(std::size_t r) const { return t_->names[r]; }
    // A scored row's cosine_similarity with the query lies in [lo, hi]
    // (equal when known exactly; -inf and +inf when it may be NaN).
    double lo(std::size_t r) const { return lo_[r]; }
    double hi(std::size_t r) const { return hi_[r]; }
    // The exact cosine_similarity of a scored row, from its stored vector
    // read on `conn` unless the bounds already give it; nothing when the
    // row's vector is gone or no longer of whole floats. Errors are the
    // database's.
    Result<std::optional<double>> exact(Connection& conn, std::size_t r) const;
    // The best `k` matching scored rows with their exact scores, highest
    // first, NaN last, ties in row order: what TopK keeps of the exact
    // scores of all of them. Exact scores are read only for rows whose
    // bounds can reach the cut.
    Result<std::vector<std::pair<std::size_t, double>>> best(Connection& conn, std::uint64_t k) const;

   private:
    friend class VectorMirror;
    std::shared_lock<std::shared_mutex> lock_;
    const Table* t_ = nullptr;
    Corpus corpus_ = Corpus::kFacts;
    std::span<const float> query_;
    bool filtered_ = false;
    std::uint32_t key_ = kNoKey;
    std::vector<double> lo_, hi_;
  };

  // The k-th largest of the finite values of `v` (1-based); -inf when fewer
  // than k are finite or k is 0. The score a row must reach to make a cut
  // of k when every value is a lower bound of some row's score.
  static double kth_largest(std::vector<double> v, std::uint64_t k);

  // Catches the corpus up and bounds every row's score against `query` (a
  // row whose vector length differs from the query's scores 0, as
  // cosine_similarity gives). `filter`: the scope (facts) or task tag (edges) rows must have;
  // ignored for chunks. Errors are the database's, from catching up.
  Result<View> scan(ConnPool& pool, Corpus corpus, const std::optional<std::string>& filter,
                    std::span<const float> query);

  // Catches every corpus up (a full load on first use), so that the first
  // semantic search after a store opens finds its vectors ready. Errors are
  // the database's.
  Status prewarm(ConnPool& pool);

  // Heap bytes held by the mirror's rows and vectors, and the rows held.
  std::size_t bytes();
  std::size_t rows();
  // Full loads of a corpus so far (tests).
  std::uint64_t reloads();

 private:
  Status catch_up(ConnPool& pool, Corpus corpus);
  Status read_rows(Corpus corpus, Table& t);

  std::shared_ptr<ContentWatch> watch_;
  std::mutex conn_mu_;  // guards conn_ and every Table's stamp and generation
  Connection conn_;
  std::shared_mutex mu_;
  Table tables_[3];
  std::uint64_t reloads_ = 0;
};

}  // namespace quorvane::store
