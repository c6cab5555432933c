/*
 * Builds the text pieces of the wiki export. wiki_note_slug makes a file-name stem from the
 * leading letters and digits of a note's text plus a hash of the whole text. short_label trims a
 * label at a character boundary, percent renders a confidence as a whole percentage, and
 * relation_style maps a relation name to a color, a dash flag and an arrow.
 */
#include "cli/commands/wiki_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "cli/commands/report_text.h"
#include "core/store/index/simhash.h"
#include "core/util/text.h"

namespace quorvane::cli {
namespace {

constexpr std::size_t kSlugChars = 60;
constexpr std::size_t kSlugBytes = 50;

// Negative code points, which U8_NEXT yields for malformed UTF-8, never count as letters or
// digits, so a bad byte separates pieces just as punctuation does.
bool is_alnum(UChar32 c) { return c >= 0 && (u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0); }

}  // namespace

std::string wiki_note_slug(std::string_view text) {
  const std::string_view head = first_chars(text, kSlugChars);
  // Letters and digits in runs; everything else separates them.
  std::string joined;
  bool in_piece = false;
  const auto size = static_cast<std::int32_t>(head.size());
  for (std::int32_t i = 0; i < size;) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(head.data(), i, size, c);
    if (is_alnum(c)) {
      // A dash goes only between two runs, so leading and trailing separators add none: "Hello,
      // world!" gives "hello-world" before the hash suffix.
      if (!in_piece && !joined.empty()) joined += '-';
      joined.append(head.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
      in_piece = true;
    } else {
      in_piece = false;
    }
  }
  const std::string lower = to_lower(joined);
  // The hash covers the whole text, not the 60-character head, so two notes that share a head
  // still get different slugs.
  return fmt::format("{}-{:08x}", cut_at_bytes(lower, kSlugBytes), store::fnv1a64(text));
}

std::string short_label(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  return std::string(cut_at_bytes(text, max_bytes)) + "…";
}

std::string percent(double confidence) { return fmt::format("{:.0f}", confidence * 100.0); }

RelationStyle relation_style(std::string_view relation) {
  if (relation == "caused") return {"#e74c3c", false, "→"};
  if (relation == "enabled") return {"#2ecc71", false, "⇒"};
  if (relation == "prevented") return {"#3498db", true, "⊣"};
  if (relation == "no_effect") return {"#95a5a6", false, "·"};
  return {"#f39c12", false, "—"};
}

}  // namespace quorvane::cli
