/*
 * Compares texts by token sets. content_tokens gives a text's tokens minus an excluded set.
 * token_set_similarity_pair scores two token lists by Jaccard overlap. normalize_pattern_text
 * gives a whitespace-collapsed, lower-cased spelling.
 */
#include "core/patterns/similarity.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "core/text/tokenizer.h"
#include "core/util/text.h"

namespace quorvane::patterns {

double token_set_similarity_pair(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The sets hold views into the strings of a and b, so they live only within this call.
  const std::unordered_set<std::string_view> sa(a.begin(), a.end());
  const std::unordered_set<std::string_view> sb(b.begin(), b.end());
  const std::unordered_set<std::string_view>& small = sa.size() <= sb.size() ? sa : sb;
  const std::unordered_set<std::string_view>& large = sa.size() <= sb.size() ? sb : sa;
  std::size_t common = 0;
  // Probes the larger set with each member of the smaller one. Example: {a,a,b} against {b,c}
  // gives sets {a,b} and {b,c}, common 1, union 2+2−1 = 3, result 1/3.
  for (std::string_view t : small) common += large.contains(t) ? 1 : 0;
  const std::size_t all = sa.size() + sb.size() - common;
  if (all == 0) return 0.0;
  return static_cast<double>(common) / static_cast<double>(all);
}

std::vector<std::string> content_tokens(std::string_view text, const std::set<std::string>& excluded) {
  std::vector<std::string> tokens = tokenize(text, /*split_camel_case=*/false);
  std::erase_if(tokens, [&](const std::string& t) { return excluded.contains(t); });
  return tokens;
}

std::string normalize_pattern_text(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::string joined;
  joined.reserve(text.size());
  bool pending_blank = false;
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t at = i;
    UChar32 c;
    // U8_NEXT sets c negative on an ill-formed sequence. Those bytes are not treated as white
    // space and are copied through unchanged.
    U8_NEXT(s, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      // A blank is only owed after some kept text, and only written before the next kept
      // character, so leading and trailing white space vanish.
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined += ' ';
    pending_blank = false;
    joined.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
  }
  return to_lower(joined);
}

}  // namespace quorvane::patterns
