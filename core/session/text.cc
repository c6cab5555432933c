#include "core/session/text.h"

namespace quorvane::session {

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

}  // namespace quorvane::session
