// The rule that links a fact node to the chunk nodes sharing words with it,
// used at load time and when a fact is written through into a live graph.
// Pure functions; safe from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hippocampus/graph.h"
#include "core/text/tokenizer.h"

namespace quorvane::hippocampus {

// Words too common to tie a fact to a chunk.
inline constexpr std::array<std::string_view, 24> GENERIC_TERMS = {
    "get",  "got",  "way",  "fix",   "use",   "user",  "code",  "used",  "want",  "like",   "make",    "made",
    "need", "work", "went", "build", "using", "thing", "stuff", "issue", "fixed", "worked", "project", "problem"};

// A term counts only while at most this many chunks hold it.
inline constexpr std::size_t kMaxTermChunks = 20;
// Shared terms a chunk needs to be linked.
inline constexpr std::uint32_t kMinSharedTerms = 3;
// Links per fact at most.
inline constexpr std::size_t kMaxLinksPerFact = 8;

bool is_generic_term(std::string_view term);

// min(0.3 + 0.1 x shared, 0.8) in single precision.
float fact_link_weight(std::uint32_t shared_terms);

struct FactLink {
  std::uint32_t chunk = 0;
  float weight = 0.0f;
};

// The chunks a fact with `fact_text` and `scope` links to, best first: those
// sharing at least 3 counted terms, by shared-term count (highest first) and
// then index (lowest first), at most 8. A scope containing ':' admits only
// chunks whose tag equals the part after its last ':'. `tag_of(chunk)`
// returns the chunk's optional tag (std::optional of a string or a view).
template <class TagOf>
std::vector<FactLink> fact_links_for(std::string_view fact_text, std::optional<std::string_view> scope,
                                     const TermIndex& terms, TagOf&& tag_of) {
  std::vector<std::string> tokens = tokenize(fact_text, false);
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());

  std::optional<std::string_view> required_tag;
  if (scope) {
    if (auto colon = scope->rfind(':'); colon != std::string_view::npos) required_tag = scope->substr(colon + 1);
  }

  std::vector<std::uint32_t> hits;  // one entry per (counted term, admitted chunk)
  for (const auto& term : tokens) {
    if (is_generic_term(term)) continue;
    const auto holders = terms.postings(term);
    if (holders.size() > kMaxTermChunks) continue;
    for (std::uint32_t chunk : holders) {
      if (required_tag) {
        const auto tag = tag_of(chunk);
        if (!tag || *tag != *required_tag) continue;
      }
      hits.push_back(chunk);
    }
  }
  std::sort(hits.begin(), hits.end());

  std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates;  // (count, chunk)
  for (std::size_t i = 0; i < hits.size();) {
    std::size_t j = i;
    while (j < hits.size() && hits[j] == hits[i]) ++j;
    const auto count = static_cast<std::uint32_t>(j - i);
    if (count >= kMinSharedTerms) candidates.emplace_back(count, hits[i]);
    i = j;
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  if (candidates.size() > kMaxLinksPerFact) candidates.resize(kMaxLinksPerFact);

  std::vector<FactLink> links;
  links.reserve(candidates.size());
  for (const auto& [count, chunk] : candidates) links.push_back({chunk, fact_link_weight(count)});
  return links;
}

}  // namespace quorvane::hippocampus
