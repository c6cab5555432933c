/*
 * Checks commit names and formats refused names for messages. is_commit_name requires the
 * lowercase form, while is_hex_name accepts either letter case. shown_name_text makes untrusted
 * text printable and bounded, and check_commit_name joins the two into an error.
 */
#include "cli/snapshot/commit_name.h"

#include <fmt/format.h>

#include <string>

#include "core/util/text.h"
#include "core/util/utf8.h"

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

std::string shown_name_text(std::string_view text) {
  // Enough bytes for one character more than is shown.
  const std::string valid = lossy_utf8(text.substr(0, 4 * kShownNameChars + 4));
  std::string out;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < valid.size();) {
    if (shown == kShownNameChars) return out + "…";
    const auto lead = static_cast<unsigned char>(valid[i]);
    // The text is valid UTF-8 after the repair, so the lead byte alone gives the sequence length.
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead < 0x20 || lead == 0x7F) {
      switch (lead) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += fmt::format("\\x{:02x}", lead);
      }
    } else if (lead == 0xC2 && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(valid[i + 1]));  // C1 control
    } else if (lead == '\\') {
      out += "\\\\";
    } else {
      out.append(valid, i, len);
    }
    i += len;
    // An escape counts as one shown character, so "ab\n" becomes "ab\\n" and uses 3 of the 64.
    ++shown;
  }
  return out;
}

Status check_commit_name(std::string_view text) {
  if (is_commit_name(text)) return {};
  return Error("invalid commit hash: " + shown_name_text(text));
}

// Delegates to first_chars, which counts Unicode scalar values, not bytes.
std::string_view take_chars(std::string_view text, std::size_t n) { return first_chars(text, n); }

}  // namespace quorvane::snapshot
