/*
 * Holds the word tests of the session readers and the repair of lone surrogate escapes in raw JSON
 * text; lower_contains_any folds the text first and then runs the plain substring scan.
 */
#include "core/session/text.h"

namespace quorvane::session {

// An empty word matches any text, since find of an empty view returns 0; an empty list gives
// false.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::string fold_for_ascii_search(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '\xE2' && text.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      out.push_back('k');
      // Skips the sign's two remaining bytes, so the output is shorter than the input here.
      i += 2;
    } else if (c == '\xC4' && text.substr(i, 2) == "\xC4\xB0") {  // CAPITAL I WITH DOT ABOVE
      out += "i\xCC\x87";
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool lower_contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return contains_any(fold_for_ascii_search(text), words);
}

namespace {

// The value of the four hex digits at `at`, or -1 when they are not four hex digits.
int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

bool is_high_surrogate(int v) { return v >= 0xD800 && v <= 0xDBFF; }
bool is_low_surrogate(int v) { return v >= 0xDC00 && v <= 0xDFFF; }

}  // namespace

std::optional<std::string> replace_lone_surrogate_escapes(std::string_view json) {
  std::string out;
  std::size_t copied = 0;  // json[0, copied) is in `out` already
  std::size_t i = 0;
  bool changed = false;
  while (true) {
    const std::size_t bs = json.find('\\', i);
    // A backslash that is the last byte ends the scan.
    if (bs == json.npos || bs + 1 >= json.size()) break;
    if (json[bs + 1] != 'u') {
      i = bs + 2;  // any other escape, "\\" among them
      continue;
    }
    const int v = hex4(json, bs + 2);
    // Fewer than four hex digits give -1 and are left as they stand.
    if (v < 0 || (!is_high_surrogate(v) && !is_low_surrogate(v))) {
      i = bs + 2;
      continue;
    }
    if (is_high_surrogate(v) && bs + 7 < json.size() && json[bs + 6] == '\\' && json[bs + 7] == 'u' &&
        is_low_surrogate(hex4(json, bs + 8))) {
      i = bs + 12;  // a whole pair
      continue;
    }
    // Text since the last replacement is copied in one piece.
    out.append(json.substr(copied, bs - copied));
    out += "\\ufffd";
    copied = i = bs + 6;
    changed = true;
  }
  // `out` is filled only on change; the tail after the last replacement is appended last.
  if (!changed) return std::nullopt;
  out.append(json.substr(copied));
  return out;
}

}  // namespace quorvane::session
