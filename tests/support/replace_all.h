// Test helper: every occurrence of one text in another replaced, as golden
// files need to swap a run's own paths and addresses for placeholders.
#pragma once

#include <string>

namespace quorvane::test {

// `text` with each occurrence of `from` (left to right, not overlapping)
// replaced by `to`; an empty `from` changes nothing.
inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace quorvane::test
