// Token-set similarity and the text forms pattern mining compares: the
// content tokens of a text and its normalised spelling. Used by replay
// scoring, pattern mining and cross-domain transfers. Pure; safe from any
// thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::patterns {

// Jaccard similarity of the sets of distinct tokens of `a` and `b` (tokens
// compared as exact byte strings), in double precision; 0.0 when both are
// empty. Repeats inside a list do not change the result.
double token_set_similarity_pair(const std::vector<std::string>& a, const std::vector<std::string>& b);

// tokenize(text) without camelCase splitting, less every token found in
// `excluded`; order and repeats kept.
std::vector<std::string> content_tokens(std::string_view text, const std::set<std::string>& excluded);

// The text split at Unicode white space, empty pieces dropped, joined with
// one blank, then lower-cased with the full Unicode mapping.
std::string normalize_pattern_text(std::string_view text);

}  // namespace quorvane::patterns
