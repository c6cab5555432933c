// Unicode text helpers shared by the whole engine. All functions take and
// return UTF-8; invalid sequences are treated as U+FFFD. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// Full Unicode lower-case mapping (multi-character results and final sigma included).
std::string to_lower(std::string_view text);

// The text without leading and trailing Unicode White_Space.
std::string_view trim(std::string_view text);

// Number of Unicode scalar values.
std::size_t char_count(std::string_view text);

// The first `n` characters (or the whole text when shorter).
std::string_view first_chars(std::string_view text, std::size_t n);

// The text when it has at most `n` characters, else its first `n` characters
// followed by `suffix` ("..." for the shortened texts the store and the
// extractors write).
std::string truncate_chars(std::string_view text, std::size_t n, std::string_view suffix);

// The text when it has at most `n` characters, else its first n-1 characters
// followed by "…", so that the result never has more than n characters ("…"
// alone for n = 0 and a text that is not empty).
std::string truncate_chars(std::string_view text, std::size_t n);

}  // namespace quorvane
