// VectorBlocks: stored vectors of one length held compactly in memory, and
// a fast scan that bounds each row's cosine with a query.
//
// A row is held as 16-bit integer codes times a per-row scale (half the
// bytes of its floats), with the exact norm of its stored floats and a
// bound on how far a cosine computed from the codes can lie from the exact
// one. A scan gives each row an interval [lo, hi] that surely holds its
// cosine_similarity (embeddings.h) with the query; the searches compute the
// exact cosine, from the stored floats, only for the rows whose interval
// can reach the cut, so their results are bit-identical to scoring every
// row exactly. Rows holding a NaN or an infinity, or too large to square,
// get (-inf, +inf): they are always scored exactly.
//
// Rows are kept in blocks of kLanes: code i of the block's rows lies in
// kLanes consecutive int16, so one pass over a block accumulates every
// row's sum side by side, each in its own lane and in element order. The
// kernel picks an AVX2 version at run time when the processor has it and a
// portable one otherwise; the binary needs nothing beyond baseline x86-64.
//
// Not synchronised: callers guard a VectorBlocks against concurrent change;
// bounds() may run on many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::store {

class VectorBlocks {
 public:
  static constexpr std::size_t kLanes = 8;
  // Blocks per allocation: the codes grow by whole segments, never copied.
  static constexpr std::size_t kSegmentBlocks = 256;

  explicit VectorBlocks(std::size_t dim) : dim_(dim) {}

  std::size_t dim() const { return dim_; }
  std::size_t size() const { return scales_.size(); }

  // Appends a row (its `dim()` floats) and returns its index.
  std::size_t push(std::span<const float> v);

  // For each row k, an interval holding the cosine_similarity of `query`
  // (dim() floats) with the row: lo[k] <= cosine <= hi[k], equal when the
  // cosine is known exactly (0 for a zero norm). Both spans have size()
  // entries. Large sets are split over a few threads.
  void bounds(std::span<const float> query, std::span<double> lo, std::span<double> hi) const;

  // Heap bytes held.
  std::size_t bytes() const;

 private:
  // The bounds of the rows of segments [first, last).
  void bounds_of(std::size_t first, std::size_t last, const std::vector<double>& q, double qnorm, bool scan,
                 bool finite, std::span<double> lo, std::span<double> hi) const;

  std::size_t dim_;
  // Segments of kSegmentBlocks blocks; in each, block-major, then element, then lane.
  std::vector<std::vector<std::int16_t>> segments_;
  std::vector<double> scales_;       // by row; 0 for a row scored exactly
  std::vector<double> norms_;        // by row: sqrt of the sum of squares, as cosine_similarity has it
  std::vector<double> errors_;       // by row: bound on |exact - approximate| cosine; inf: always exact
};

// sums[r] for the rows of `blocks` whole blocks of codes at `codes` (layout
// as in VectorBlocks): the sum over i in order of q[i] * code[i], in double.
// Runs the AVX2 version when the processor has it.
void block_sums(const std::int16_t* codes, std::size_t blocks, std::size_t dim, const double* q, double* sums);
// The portable version (tests).
void block_sums_portable(const std::int16_t* codes, std::size_t blocks, std::size_t dim, const double* q,
                         double* sums);

}  // namespace quorvane::store
