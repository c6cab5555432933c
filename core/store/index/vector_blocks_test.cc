/*
 * Checks that bounds() always brackets cosine_similarity, that the intervals are narrow for
 * ordinary vectors, and that a store spanning many segments is bounded alike. It also checks that
 * both sum kernels match a plain element-order sum bit for bit. Rows and queries mix random
 * magnitudes with zeros, subnormals, infinities, NaNs and float max, and the dimensions and row
 * counts straddle kLanes and block edges.
 */
#include "core/store/index/vector_blocks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "core/store/embeddings.h"

namespace quorvane::store {
namespace {

// Equal bits, or both NaN (which NaN a sum yields is not specified).
bool same(double a, double b) {
  // Comparing bits also tells 0.0 from -0.0, which == would not.
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Floats of every magnitude, with zeros, subnormals, infinities and NaNs
// sprinkled in at `special_rate`.
std::vector<float> random_vector(std::mt19937& rng, std::size_t dim, double special_rate) {
  // Each element is a uniform value in [-1, 1) times 2^(e/3), with e in [-30, 30], so exponents
  // run from -10 to 10 after integer division.
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exp(-30, 30);
  std::bernoulli_distribution special(special_rate);
  const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()};
  std::vector<float> v(dim);
  for (float& f : v) {
    f = special(rng) ? specials[rng() % std::size(specials)]
                     : static_cast<float>(std::ldexp(unit(rng), exp(rng) / 3));
  }
  return v;
}

TEST(VectorBlocks, BoundsHoldTheExactCosine) {
  std::mt19937 rng(20261215);
  // Dimensions around 8 and 384 and row counts around one and two blocks of 8 rows, so partial
  // blocks and padding lanes are exercised.
  const std::size_t dims[] = {1, 2, 3, 7, 8, 9, 31, 384, 385};
  const std::size_t row_counts[] = {1, 7, 8, 9, 16, 17, 33};
  for (std::size_t dim : dims) {
    for (std::size_t rows : row_counts) {
      for (double special_rate : {0.0, 0.02, 0.3}) {
        VectorBlocks blocks(dim);
        std::vector<std::vector<float>> stored;
        for (std::size_t r = 0; r < rows; ++r) {
          // Some rows are all zeros (a zero norm scores 0), some a multiple of the previous one.
          if (r % 5 == 4) {
            stored.emplace_back(dim, 0.0f);
          } else if (r % 5 == 3) {
            stored.push_back(stored.back());
            // Tripling float max gives infinity, so the multiples also produce rows that overflow.
            for (float& f : stored.back()) f *= 3.0f;
          } else {
            stored.push_back(random_vector(rng, dim, special_rate));
          }
          ASSERT_EQ(blocks.push(stored.back()), r);
        }
        // Trial 0 is a clean query, trial 1 may hold special values, trial 2 is all zeros and
        // trial 3 equals row 0.
        for (int trial = 0; trial < 4; ++trial) {
          std::vector<float> query = random_vector(rng, dim, trial == 1 ? special_rate : 0.0);
          if (trial == 2) query.assign(dim, 0.0f);
          if (trial == 3) query = stored[0];
          std::vector<double> lo(rows), hi(rows);
          blocks.bounds(query, lo, hi);
          for (std::size_t r = 0; r < rows; ++r) {
            const double exact = cosine_similarity(query, stored[r]);
            const std::string where = "dim " + std::to_string(dim) + " rows " + std::to_string(rows) + " row " +
                                      std::to_string(r) + " trial " + std::to_string(trial);
            // An exact interval must equal the cosine bit for bit, a NaN cosine must get an
            // infinite interval, and any other cosine must lie inside its interval.
            if (lo[r] == hi[r]) {
              ASSERT_TRUE(same(lo[r], exact)) << where << ": " << lo[r] << " != " << exact;
            } else if (std::isnan(exact)) {
              ASSERT_TRUE(std::isinf(lo[r]) && std::isinf(hi[r])) << where;
            } else {
              ASSERT_LE(lo[r], exact) << where;
              ASSERT_GE(hi[r], exact) << where;
            }
          }
        }
      }
    }
  }
}

TEST(VectorBlocks, BoundsAreTightForOrdinaryVectors) {
  std::mt19937 rng(1);
  std::normal_distribution<float> g;
  VectorBlocks blocks(384);
  for (int r = 0; r < 20; ++r) {
    std::vector<float> v(384);
    for (float& f : v) f = g(rng);
    blocks.push(v);
  }
  std::vector<float> query(384);
  for (float& f : query) f = g(rng);
  std::vector<double> lo(20), hi(20);
  blocks.bounds(query, lo, hi);
  // For Gaussian rows of 384 elements, each interval must be narrower than 1e-3.
  for (int r = 0; r < 20; ++r) EXPECT_LT(hi[r] - lo[r], 1e-3) << r;
}

TEST(VectorBlocks, ManySegmentsAreBoundedAlike) {
  // Enough rows for several segments, shared out over threads.
  std::mt19937 rng(3);
  // 18432 + 37 = 18469 rows, filling nine segments of 2048 rows plus 37 rows of a tenth.
  const std::size_t rows = VectorBlocks::kSegmentBlocks * VectorBlocks::kLanes * 9 + 37;
  VectorBlocks blocks(3);
  std::vector<std::vector<float>> stored;
  for (std::size_t r = 0; r < rows; ++r) {
    stored.push_back(random_vector(rng, 3, 0.01));
    blocks.push(stored.back());
  }
  const std::vector<float> query = {0.5f, -1.0f, 2.0f};
  std::vector<double> lo(rows), hi(rows);
  blocks.bounds(query, lo, hi);
  for (std::size_t r = 0; r < rows; ++r) {
    const double exact = cosine_similarity(query, stored[r]);
    if (std::isnan(exact)) {
      ASSERT_TRUE(std::isinf(lo[r]) && std::isinf(hi[r])) << r;
    } else {
      ASSERT_TRUE(lo[r] <= exact && exact <= hi[r]) << r << ": " << lo[r] << " " << exact << " " << hi[r];
    }
  }
}

TEST(VectorBlocks, KernelsAgreeWithTheScalarSum) {
  // Both kernels (the processor's and the portable one) against a plain
  // element-order sum, over whole blocks in the interleaved layout.
  std::mt19937 rng(7);
  for (std::size_t blocks : {1u, 2u, 3u, 5u}) {
    const std::size_t dim = 13;
    std::vector<std::int16_t> codes(blocks * VectorBlocks::kLanes * dim);
    // Codes lie in [-32767, 32767], since rng() % 65535 gives 0 to 65534.
    for (auto& c : codes) c = static_cast<std::int16_t>(static_cast<int>(rng() % 65535) - 32767);
    const std::vector<float> qf = random_vector(rng, dim, 0.0);
    std::vector<double> q(qf.begin(), qf.end());
    std::vector<double> fast(blocks * VectorBlocks::kLanes), portable(fast.size());
    block_sums(codes.data(), blocks, dim, q.data(), fast.data());
    block_sums_portable(codes.data(), blocks, dim, q.data(), portable.data());
    for (std::size_t r = 0; r < fast.size(); ++r) {
      const std::size_t b = r / VectorBlocks::kLanes, l = r % VectorBlocks::kLanes;
      double want = 0.0;
      for (std::size_t i = 0; i < dim; ++i) {
        // Index (b * dim + i) * kLanes + l is the interleaved layout: block b, element i, lane l.
        want += q[i] * static_cast<double>(codes[(b * dim + i) * VectorBlocks::kLanes + l]);
      }
      // Equality is exact: both kernels must add in element order, as this loop does.
      EXPECT_TRUE(same(fast[r], want)) << r;
      EXPECT_TRUE(same(portable[r], want)) << r;
    }
  }
}

}  // namespace
}  // namespace quorvane::store
