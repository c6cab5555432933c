// A recall query parsed once, for the steps of one recall to share: its
// text, its tokens (tokenize, camelCase parts included) and its entity terms
// (tokenize_query_terms).
//
// A plain value: immutable once built, safe to read from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct ParsedQuery {
  explicit ParsedQuery(std::string_view query);

  std::string text;
  std::vector<std::string> tokens;
  std::vector<std::string> entity_terms;
};

}  // namespace quorvane
