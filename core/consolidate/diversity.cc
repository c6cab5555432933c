/*
 * Measures how evenly tokens are spread over texts as normalised Shannon entropy, and applies it
 * to the newest stored chunk texts, which recent_diversity only fetches and passes on.
 */
#include "core/consolidate/diversity.h"

#include <cmath>
#include <map>

#include "core/store/consolidation_rows.h"
#include "core/text/tokenizer.h"

namespace quorvane::consolidate {

double token_diversity(const std::vector<std::string>& texts) {
  std::map<std::string, std::uint64_t> counts;  // ordered: the sum comes out the same every time
  std::uint64_t total = 0;
  for (const std::string& text : texts) {
    for (std::string& t : tokenize(text, /*split_camel_case=*/false)) {
      ++counts[std::move(t)];
      ++total;
    }
  }
  // D = 1 would divide by ln 1 = 0. Example: the tokens a a b b give p = 0.5 twice, H = ln 2, and
  // a result of 1.0.
  if (total == 0 || counts.size() == 1) return 0.0;
  double h = 0.0;
  for (const auto& [token, c] : counts) {
    const double p = static_cast<double>(c) / static_cast<double>(total);
    h -= p * std::log(p);
  }
  return h / std::log(static_cast<double>(counts.size()));
}

Result<double> recent_diversity(const store::CausalStore& store) {
  QV_ASSIGN(const std::vector<std::string> texts, store::recent_chunk_texts(store, kDiversityChunks));
  return token_diversity(texts);
}

}  // namespace quorvane::consolidate
