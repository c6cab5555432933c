// Synthetic memory texts for store benchmarks: words drawn from a 5,000-word
// vocabulary with a Zipf (s = 1) distribution, as natural text has, plus a
// few words per text that are rare. Deterministic for a given seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::bench {

class MemoryCorpus {
 public:
  explicit MemoryCorpus(std::uint64_t seed, std::size_t vocabulary = 5000) : state_(seed) {
    static const char* kSyllables[] = {"ka", "ro", "mi", "te", "su", "na", "lo", "pe", "di", "vu", "ze", "ba",
                                       "qui", "dro", "sen", "tal", "mor", "fin", "gle", "pra"};
    words_.reserve(vocabulary);
    for (std::size_t i = 0; i < vocabulary; ++i) {
      std::string w;
      std::size_t n = i;
      do {
        w += kSyllables[n % 20];
        n /= 20;
      } while (n > 0);
      words_.push_back(w + (i % 3 == 0 ? "s" : ""));
    }
    double total = 0;
    for (std::size_t r = 1; r <= vocabulary; ++r) total += 1.0 / static_cast<double>(r);
    double acc = 0;
    for (std::size_t r = 1; r <= vocabulary; ++r) {
      acc += 1.0 / static_cast<double>(r) / total;
      cdf_.push_back(acc);
    }
  }

  // The word of frequency rank `rank` (0 = most frequent).
  const std::string& word(std::size_t rank) const { return words_[rank % words_.size()]; }

  // A Zipf-distributed word.
  const std::string& next_word() {
    const double u = uniform();
    std::size_t lo = 0, hi = cdf_.size() - 1;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (cdf_[mid] < u) lo = mid + 1; else hi = mid;
    }
    return words_[lo];
  }

  // `n` words joined by blanks.
  std::string text(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += next_word();
    }
    return out;
  }

  std::uint64_t next(std::uint64_t bound) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return (state_ >> 33) % bound;
  }

 private:
  double uniform() { return static_cast<double>(next(1u << 30)) / static_cast<double>(1u << 30); }

  std::uint64_t state_;
  std::vector<std::string> words_;
  std::vector<double> cdf_;
};

}  // namespace quorvane::bench
