// SplitMix64: the small seeded generator of the benchmarks' reproducible
// choices (which task families bench-agent uses, how bench-compaction lays
// out its session logs). Not thread-safe; each user owns its generator.
#pragma once

#include <cstdint>

namespace quorvane::cli::evals {

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

  // Advances the state by the golden-ratio increment (wrapping) and returns
  // the mixed state.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

}  // namespace quorvane::cli::evals
