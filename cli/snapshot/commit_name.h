// Names of commits: the 64 lowercase hexadecimal digits of a commit hash.
//
// Every name that comes from a ref file, a meta line, a remote or the
// command line is checked here before it is joined into a path or a URL,
// so that no such text can reach a file outside objects/. Pure functions;
// thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::snapshot {

inline constexpr std::size_t kCommitNameLength = 64;
inline constexpr std::size_t kShortNameLength = 8;

// True for exactly 64 characters, each 0-9 or a-f.
bool is_commit_name(std::string_view text);

// True for exactly 64 ASCII hexadecimal digits in either letter case: the
// shape an expected hash must have before an object is verified against it,
// and the object names and ref texts a sync server accepts (it stores an
// upper-case name as a file of its own; the integrity check then fails it).
bool is_hex_name(std::string_view text);

// Characters of a refused name that messages show.
inline constexpr std::size_t kShownNameChars = 64;

// How a message shows a text that should have been a commit name: at most
// its first 64 characters, then "…" when there are more; control
// characters and backslashes escaped (\n, \t, \x1b, \u009b, \\), bytes that are
// not UTF-8 shown as U+FFFD. A printable text of up to 64 characters is
// shown as it is.
std::string shown_name_text(std::string_view text);

// Success for a commit name; otherwise the error "invalid commit hash: {}"
// with shown_name_text of the text.
Status check_commit_name(std::string_view text);

// The first `n` characters (Unicode scalar values) of `text`, the whole text
// when it is shorter. Messages show a commit as take_chars(name, 8).
std::string_view take_chars(std::string_view text, std::size_t n);

// take_chars(name, 8): how messages show a commit.
inline std::string_view short_name(std::string_view name) { return take_chars(name, kShortNameLength); }

}  // namespace quorvane::snapshot
