// The corpus of the recall and search benchmarks: file databases of N
// causal edges with as many facts, every chunk and fact in the token index,
// optionally with a vector for every edge and fact; and the fixed query mix
// the benchmarks run over it. Built once per size and kept for the run.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace quorvane::bench {

inline constexpr std::size_t kEmbeddingDim = 384;

struct RecallCorpus {
  test::TempDir dir;
  std::string path;
  std::unique_ptr<store::CausalStore> store;
};

// The graph corpus of `edges` edges, topped up to as many facts, with the
// token index filled; with `embedded`, every live edge and fact has a vector
// from the fake server's hashed bag of words.
RecallCorpus& recall_corpus(int edges, bool embedded);

// A fixed mix: words of every frequency, entity names, time phrases, words
// every decision or outcome holds, and queries nothing matches.
std::vector<std::string> query_set();

// The p-quantile (0..1) of `v` by nearest rank.
double percentile(std::vector<double> v, double p);

}  // namespace quorvane::bench
