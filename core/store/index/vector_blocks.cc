/*
 * Keeps fixed-length vectors as 16-bit codes, each row with a scale, an exact norm and an error
 * bound, and bounds each row's cosine with a query from those codes. push quantizes a row straight
 * into the interleaved block of the current segment and appends its scale, norm and error, keeping
 * one entry per row in each of the three arrays. bounds converts the query to double, splits the
 * segments over up to four threads and runs bounds_of. bounds_of sums each block with block_sums
 * and turns the sums into intervals; block_sums picks the AVX2 or the portable kernel, which add
 * in the same order.
 */
#include "core/store/index/vector_blocks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QV_VECTOR_BLOCKS_AVX2 1
#endif

namespace quorvane::store {
namespace {

constexpr std::size_t kLanes = VectorBlocks::kLanes;
constexpr double kInf = std::numeric_limits<double>::infinity();
// The largest int16, used symmetrically, so a row's largest magnitude maps to ±32767.
constexpr double kMaxCode = 32767.0;
// The unit roundoff of double.
constexpr double kUnit = 0x1p-53;

#ifdef QV_VECTOR_BLOCKS_AVX2
// Eight codes widened to two registers of doubles.
__attribute__((target("avx2"))) inline void widen(const std::int16_t* p, __m256d& lo, __m256d& hi) {
  const __m256i w = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(w));
  hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1));
}

// Four rows to a register and two blocks at a time (four independent chains
// of additions). A code times a float widened to double is exact, so the
// sums are those of the portable kernel.
__attribute__((target("avx2"))) void block_sums_avx2(const std::int16_t* codes, std::size_t blocks,
                                                    std::size_t dim, const double* q, double* sums) {
  // a0 and a1 hold lanes 0-3 and 4-7 of block b, and a2 and a3 hold those of block b+1; each lane
  // still adds its products in element order. A code has 16 bits and a float 24, so every product
  // fits within double's 53 bits.
  std::size_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    const std::int16_t* p0 = codes + b * kLanes * dim;
    const std::int16_t* p1 = p0 + kLanes * dim;
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
    for (std::size_t i = 0; i < dim; ++i) {
      const __m256d x = _mm256_broadcast_sd(q + i);
      __m256d v0, v1, v2, v3;
      widen(p0 + i * kLanes, v0, v1);
      widen(p1 + i * kLanes, v2, v3);
      a0 = _mm256_add_pd(a0, _mm256_mul_pd(x, v0));
      a1 = _mm256_add_pd(a1, _mm256_mul_pd(x, v1));
      a2 = _mm256_add_pd(a2, _mm256_mul_pd(x, v2));
      a3 = _mm256_add_pd(a3, _mm256_mul_pd(x, v3));
    }
    double* out = sums + b * kLanes;
    _mm256_storeu_pd(out, a0);
    _mm256_storeu_pd(out + 4, a1);
    _mm256_storeu_pd(out + 8, a2);
    _mm256_storeu_pd(out + 12, a3);
  }
  // An odd last block is summed on its own.
  for (; b < blocks; ++b) {
    const std::int16_t* p0 = codes + b * kLanes * dim;
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    for (std::size_t i = 0; i < dim; ++i) {
      const __m256d x = _mm256_broadcast_sd(q + i);
      __m256d v0, v1;
      widen(p0 + i * kLanes, v0, v1);
      a0 = _mm256_add_pd(a0, _mm256_mul_pd(x, v0));
      a1 = _mm256_add_pd(a1, _mm256_mul_pd(x, v1));
    }
    _mm256_storeu_pd(sums + b * kLanes, a0);
    _mm256_storeu_pd(sums + b * kLanes + 4, a1);
  }
}

bool has_avx2() {
  // The processor is checked once per process; later calls return the cached answer.
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

void block_sums_portable(const std::int16_t* codes, std::size_t blocks, std::size_t dim, const double* q,
                         double* sums) {
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::int16_t* block = codes + b * kLanes * dim;
    // One accumulator per lane, each filled in element order.
    double acc[kLanes] = {};
    for (std::size_t i = 0; i < dim; ++i) {
      const double x = q[i];
      for (std::size_t l = 0; l < kLanes; ++l) acc[l] += x * static_cast<double>(block[i * kLanes + l]);
    }
    for (std::size_t l = 0; l < kLanes; ++l) sums[b * kLanes + l] = acc[l];
  }
}

void block_sums(const std::int16_t* codes, std::size_t blocks, std::size_t dim, const double* q, double* sums) {
#ifdef QV_VECTOR_BLOCKS_AVX2
  if (has_avx2()) return block_sums_avx2(codes, blocks, dim, q, sums);
#endif
  block_sums_portable(codes, blocks, dim, q, sums);
}

std::size_t VectorBlocks::push(std::span<const float> v) {
  const std::size_t row = size();
  const std::size_t block = row / kLanes;
  // A new zero-filled segment starts when the row enters a block beyond the last segment. Row 2048
  // is block 256, and 256 / 256 = 1 equals the one segment held, so a second is added. The zeros
  // leave code 0 in the unused lanes of a last block.
  if (block / kSegmentBlocks == segments_.size()) segments_.emplace_back(kSegmentBlocks * kLanes * dim_, 0);
  // The three per-row arrays grow together, by an eighth plus kLanes, so their capacities stay
  // equal.
  if (scales_.size() == scales_.capacity()) {
    const std::size_t more = scales_.size() / 8 + kLanes;
    scales_.reserve(scales_.size() + more);
    norms_.reserve(norms_.size() + more);
    errors_.reserve(errors_.size() + more);
  }
  // The norm exactly as cosine_similarity computes it.
  double nb = 0.0, max_abs = 0.0;
  bool finite = true;
  for (float f : v) {
    const double y = f;
    nb += y * y;
    finite = finite && std::isfinite(y);
    max_abs = std::max(max_abs, std::fabs(y));
  }
  const double norm = std::sqrt(nb);
  double scale = 0.0, error = 0.0;  // a zero norm: the cosine is 0
  // A NaN or infinity, or a norm that overflowed, gets an infinite error and scale 0, so bounds_of
  // always gives that row (-inf, +inf). Its codes are left at zero.
  if (!finite || !std::isfinite(norm)) {
    error = kInf;
  } else if (norm != 0.0) {
    // The row's largest magnitude becomes code ±32767. For max_abs 2.0 the inverse is 16383.5, so
    // the element 1.0 becomes 16383.5 and rounds to 16384, leaving a residual of 1 - 16384 * 2 /
    // 32767, about -3.05e-5.
    scale = max_abs / kMaxCode;
    // Any rounding will do: the bound comes from the residual left.
    const double inverse = kMaxCode / max_abs;
    // Code i of this row lies at stride kLanes from its lane: the block's offset within the
    // segment, plus lane row % kLanes.
    std::int16_t* codes = segments_.back().data() + (block % kSegmentBlocks) * kLanes * dim_ + row % kLanes;
    double r2 = 0.0;
    for (std::size_t i = 0; i < dim_; ++i) {
      // The clamp keeps a product rounded just past 32767 inside int16. Adding or subtracting 0.5
      // before truncation rounds halves away from zero.
      const double x = std::clamp(static_cast<double>(v[i]) * inverse, -kMaxCode, kMaxCode);
      const auto k = static_cast<std::int16_t>(x >= 0.0 ? x + 0.5 : x - 0.5);
      codes[i * kLanes] = k;
      const double r = static_cast<double>(v[i]) - scale * static_cast<double>(k);
      r2 += r * r;
    }
    // The codes' cosine differs from the exact one by at most the relative
    // residual plus the rounding of the sums, norms and quotients; the
    // rounding term is far larger than its analysis needs.
    const double rho = std::sqrt(r2) / norm;
    // rho is the residual's length relative to the norm. For dim 384 the rounding term is (8 * 384
    // + 64) * 2^-53 * 4, about 1.4e-12. A rho of 0.5 or more leaves the row to exact scoring.
    error = rho < 0.5 ? rho * 1.001 + (8.0 * static_cast<double>(dim_) + 64.0) * kUnit * 4.0 : kInf;
    if (error == kInf) scale = 0.0;
  }
  scales_.push_back(scale);
  norms_.push_back(norm);
  errors_.push_back(error);
  return row;
}

void VectorBlocks::bounds(std::span<const float> query, std::span<double> lo, std::span<double> hi) const {
  std::vector<double> q;
  q.reserve(query.size());
  double na = 0.0;
  bool finite = true;
  for (float f : query) {
    const double x = f;
    q.push_back(x);
    na += x * x;
    finite = finite && std::isfinite(x);
  }
  const double qnorm = std::sqrt(na);
  // There is no scan for a non-finite or zero query, or for dimension 0. bounds_of then fills
  // exact zeros or infinite intervals without summing.
  const bool scan = finite && qnorm != 0.0 && dim_ > 0;
  // Segments are shared out whole: at least kMinSegmentsPerThread each.
  constexpr std::size_t kMaxThreads = 4, kMinSegmentsPerThread = 8;
  const std::size_t n = segments_.size();
  // The thread count is the segment count / 8, clamped to 1..4: 10 segments give 1 thread, 16 give
  // 2 and 40 give 4. share rounds up, so with 20 segments and 2 threads the helper takes segments
  // 10..20 and this thread takes 0..10.
  const std::size_t threads = scan ? std::clamp<std::size_t>(n / kMinSegmentsPerThread, 1, kMaxThreads) : 1;
  std::vector<std::thread> helpers;
  const std::size_t share = (n + threads - 1) / threads;
  for (std::size_t t = 1; t < threads; ++t) {
    const std::size_t first = t * share, last = std::min(n, first + share);
    if (first >= last) break;
    try {
      // Helpers capture q, lo and hi by reference, and the joins below keep them alive until every
      // helper is done. Each thread writes only the rows of its own segments.
      helpers.emplace_back([&, first, last] { bounds_of(first, last, q, qnorm, scan, finite, lo, hi); });
    } catch (const std::system_error&) {
      bounds_of(first, last, q, qnorm, scan, finite, lo, hi);  // no thread to spare: do it here
    }
  }
  bounds_of(0, std::min(n, share), q, qnorm, scan, finite, lo, hi);
  for (std::thread& h : helpers) h.join();
}

void VectorBlocks::bounds_of(std::size_t first, std::size_t last, const std::vector<double>& q, double qnorm,
                             bool scan, bool finite, std::span<double> lo, std::span<double> hi) const {
  // Room for one segment's sums, reused across the segments of this call; it stays empty when
  // nothing is summed.
  std::vector<double> sums(scan ? kSegmentBlocks * kLanes : 0);
  for (std::size_t s = first; s < last; ++s) {
    const std::size_t row0 = s * kSegmentBlocks * kLanes;
    // The last segment may be partial. With 37 rows, 5 blocks are summed, giving 40 sums of which
    // lanes 37-39 are padding.
    const std::size_t rows = std::min(size() - row0, kSegmentBlocks * kLanes);
    // Whole blocks are summed; the padding lanes of the last one are not read.
    if (scan) block_sums(segments_[s].data(), (rows + kLanes - 1) / kLanes, dim_, q.data(), sums.data());
    for (std::size_t k = 0; k < rows; ++k) {
      const std::size_t r = row0 + k;
      // As cosine_similarity: 0 for an empty query or a zero norm.
      if (dim_ == 0 || norms_[r] == 0.0 || (finite && qnorm == 0.0)) {
        lo[r] = hi[r] = 0.0;
      } else if (!scan || errors_[r] == kInf) {
        lo[r] = -kInf;
        hi[r] = kInf;
      } else {
        // The cosine of the query with the row's codes scaled back; errors_[r] widens it into an
        // interval around the exact value.
        const double approx = scales_[r] * sums[k] / (qnorm * norms_[r]);
        lo[r] = approx - errors_[r];
        hi[r] = approx + errors_[r];
      }
    }
  }
}

std::size_t VectorBlocks::bytes() const {
  std::size_t codes = 0;
  // Counts capacity rather than size, so reserved but unused space is included.
  for (const auto& seg : segments_) codes += seg.capacity();
  return codes * sizeof(std::int16_t) +
         (scales_.capacity() + norms_.capacity() + errors_.capacity()) * sizeof(double);
}

}  // namespace quorvane::store
