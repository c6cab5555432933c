// Text helpers of the session-log readers: case-insensitive word tests.
// All functions are pure and thread-safe. UTF-8 validation lives in
// core/util/utf8.h.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::session {

// True when `text` contains any of `words` as a plain substring.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words);

// The text with the lower-casing that matters to a search for ASCII words:
// A-Z lower-cased, U+212A KELVIN SIGN as "k", U+0130 as "i" + U+0307, every
// other byte kept. Full Unicode lower-casing maps no other character to
// anything that holds an ASCII byte, so an ASCII word occurs in this text
// exactly when it occurs in to_lower(text) (core/util/text.h), at a fraction
// of the cost.
std::string fold_for_ascii_search(std::string_view text);

// The JSON text with every \u escape of a lone UTF-16 surrogate (a high one
// not followed by a low one, or a low one alone) replaced by \ufffd, as
// writers leave them when they cut a string inside a pair; nullopt when the
// text holds none. Escaped backslashes are told apart from escapes.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view json);

// True when the UTF-8 text lower-cased (Unicode) contains any of `words`,
// which must be lower-case ASCII.
bool lower_contains_any(std::string_view text, std::initializer_list<std::string_view> words);

}  // namespace quorvane::session
