// Text pieces of the wiki export: note file names, short labels and
// relation styles. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::cli {

// The stem of a note file for `text`: its first 60 characters with every
// character that is not a letter or digit turned into a blank, the pieces
// joined by "-", lower-cased, cut to 50 bytes (at a character boundary),
// then "-" and the FNV-1a 64 hash of the whole text in lower-case hex,
// zero-padded to 8 digits at least. Equal texts give equal slugs; the slug
// never holds a path separator or a dot.
std::string wiki_note_slug(std::string_view text);

// `text` when it has at most `max_bytes` bytes, else its longest prefix of
// at most `max_bytes` bytes ending on a character boundary followed by "…".
std::string short_label(std::string_view text, std::size_t max_bytes);

// A confidence as a whole percentage ("{:.0}" of confidence x 100).
std::string percent(double confidence);

struct RelationStyle {
  std::string_view color;  // on the page
  bool dashed;             // on the page
  std::string_view arrow;  // in the vault
};

// "caused", "enabled", "prevented", "no_effect"; any other relation gets
// the orange, solid style with the arrow "—".
RelationStyle relation_style(std::string_view relation);

}  // namespace quorvane::cli
