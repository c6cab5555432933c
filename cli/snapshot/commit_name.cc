#include "cli/snapshot/commit_name.h"

#include <string>

#include "core/util/text.h"

namespace quorvane::snapshot {

bool is_commit_name(std::string_view text) {
  if (text.size() != kCommitNameLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_hex_name(std::string_view text) {
  if (text.size() != kCommitNameLength) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Status check_commit_name(std::string_view text) {
  if (is_commit_name(text)) return {};
  return Error("invalid commit hash: " + std::string(text));
}

std::string_view take_chars(std::string_view text, std::size_t n) { return first_chars(text, n); }

}  // namespace quorvane::snapshot
