// A synthetic memory for benchmarks: file databases of N causal edges (two
// chunks each) with pronounceable texts, a fact per ten edges, and some
// co-occurrence and meta edges. Built once per size and kept for the run.
#pragma once

#include <memory>
#include <random>
#include <string>

#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace quorvane::bench {

inline constexpr int kVocabulary = 20'000;

// Pronounceable pseudo-word number i, so texts tokenize like prose.
std::string word(int i);

// Word ranks skewed towards common words (a few terms held by many chunks,
// most by few), like real memory texts.
struct TextGen {
  std::mt19937 rng{42};
  int rank();
  std::string text(int words);
  int pick(int bound) { return static_cast<int>(rng() % static_cast<unsigned>(bound)); }
};

struct Corpus {
  test::TempDir dir;
  std::string path;
  std::unique_ptr<store::CausalStore> store;
};

// Writes `edges` edges and their companions on `c`.
void fill(store::Connection& c, int edges);

// The shared, read-only corpus of `edges` edges, built on first use.
Corpus& corpus(int edges);

// A corpus of its own, for benchmarks that write to it.
std::unique_ptr<Corpus> new_corpus(int edges);

}  // namespace quorvane::bench
