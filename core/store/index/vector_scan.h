// The cosine of stored vectors with a query vector, read through a view of
// a row's BLOB column, and a bounded selection of the best k of a stream of
// scored items.
//
// The semantic searches take their scores from the store's VectorMirror
// (vector_mirror.h) and select with TopK; StoredCosine scores a row of a
// statement the way the mirror's scores are defined. Neither keeps a lock;
// use each from one thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/store/embeddings.h"
#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

// The cosine similarity of a query vector with the vectors stored in rows
// (raw little-endian 32-bit floats, embeddings.h).
class StoredCosine {
 public:
  explicit StoredCosine(std::span<const float> query) : query_(query) {}

  // The cosine (cosine_similarity) of the query with the vector in BLOB
  // column `col` of the current row. Nothing when the blob is not a whole
  // number of floats: scans leave such a row out instead of failing. The
  // column's type error when it does not hold a BLOB.
  Result<std::optional<double>> of(const Statement& row, int col) {
    QV_ASSIGN(std::span<const std::uint8_t> bytes, row.blob_view(col));
    if (bytes.size() % sizeof(float) != 0) return std::optional<double>{};
    // The blob is copied: SQLite does not align it for floats.
    vec_.resize(bytes.size() / sizeof(float));
    if (!bytes.empty()) std::memcpy(vec_.data(), bytes.data(), bytes.size());
    return std::optional<double>(cosine_similarity(query_, vec_));
  }

 private:
  std::span<const float> query_;
  std::vector<float> vec_;  // reused for every row
};

// The best k of a stream of scored items: highest score first, NaN scores
// last, equal scores in arrival order (the same order as a stable sort of
// the whole stream cut to k). Holds at most k items: a heap with the worst
// kept item on top.
template <class T>
class TopK {
 public:
  explicit TopK(std::uint64_t k) : k_(k) {}

  // Whether an item scoring `score`, arriving now, would be kept.
  bool admits(double score) const {
    if (k_ == 0) return false;
    if (best_.size() < k_) return true;
    // An arrival comes after every kept item, so it must rank strictly ahead of the worst.
    const Kept& worst = best_.front();
    if (std::isnan(score)) return false;
    return worst.nan || score > worst.score;
  }

  // The score an item must beat once k items are kept; nothing while fewer
  // are kept or when the worst kept score is NaN (any number beats it then).
  std::optional<double> bar() const {
    if (k_ == 0 || best_.size() < k_ || best_.front().nan) return std::nullopt;
    return best_.front().score;
  }

  // Keeps `item` when admitted, dropping the worst kept item when k are kept.
  void push(double score, T item) {
    if (!admits(score)) return;
    best_.push_back({std::isnan(score), score, seq_++, std::move(item)});
    std::push_heap(best_.begin(), best_.end(), ahead);
    if (best_.size() > k_) {
      std::pop_heap(best_.begin(), best_.end(), ahead);
      best_.pop_back();
    }
  }

  // The kept items with their scores, best first.
  std::vector<std::pair<T, double>> take() && {
    std::sort_heap(best_.begin(), best_.end(), ahead);
    std::vector<std::pair<T, double>> out;
    out.reserve(best_.size());
    for (Kept& k : best_) out.emplace_back(std::move(k.item), k.score);
    best_.clear();
    return out;
  }

 private:
  struct Kept {
    bool nan;
    double score;
    std::uint64_t seq;  // arrival order
    T item;
  };
  // Whether a ranks ahead of b.
  static bool ahead(const Kept& a, const Kept& b) {
    if (a.nan != b.nan) return !a.nan;
    if (!a.nan && a.score != b.score) return a.score > b.score;
    return a.seq < b.seq;
  }

  std::uint64_t k_;
  std::uint64_t seq_ = 0;
  std::vector<Kept> best_;
};

}  // namespace quorvane::store
