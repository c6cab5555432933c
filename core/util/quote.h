// Quoted string literals: the JSON string literal written by every JSON
// text put together by hand (log lines, the lists bound to SQL, the wiki's
// graph page), and the debug literal of command messages.
//
// `append_json_quoted` writes what a JSON library writes for a string:
// the quotation mark and the backslash escaped, U+0008/09/0A/0C/0D as
// \b \t \n \f \r, every other character below U+0020 as \u00xx (lowercase
// hex), every other byte as it is (UTF-8 is not checked). The script-safe
// form also writes "<" as \u003c, so that a string placed inside an HTML
// script element cannot close it. The lossy form first replaces invalid
// UTF-8, for peers that would refuse the whole text over it.
//
// Escapers that stay apart, because their exact bytes are relied on:
// - cli/snapshot/json_writer.h `append_json_string`: the snapshot, commit
//   and sync writer. Its bytes are hashed into commit names, so it keeps a
//   copy of its own that no change made here can reach.
// - cli/snapshot/commit_name.h `shown_name_text`: a refused commit name
//   shown in an error, cut to a few characters, controls as \x1b.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

enum class JsonQuote {
  kPlain,
  kScriptSafe,  // "<" as \u003c besides
};

// Appends `text` as a JSON string literal, quotes included.
void append_json_quoted(std::string& out, std::string_view text, JsonQuote style = JsonQuote::kPlain);

// The JSON string literal of `text`.
std::string json_quoted(std::string_view text, JsonQuote style = JsonQuote::kPlain);

// The JSON string literal of `text` with every invalid UTF-8 sequence
// (maximal ill-formed subpart) replaced by U+FFFD first: the bytes the JSON
// library writes for the string in its replacing mode. For MCP messages
// and model requests.
std::string json_quoted_lossy(std::string_view text);

// `text` as a double-quoted debug literal for messages: backslash, double
// quote, tab, carriage return, line feed and NUL escaped with a backslash,
// other control characters (C0, U+007F and the C1 range U+0080..U+009F) as
// "\u{hex}"; everything else as it is.
std::string quoted_literal(std::string_view text);

}  // namespace quorvane
