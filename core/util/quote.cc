/*
 * Builds quoted literals: append_json_quoted scans the text once and writes JSON escapes,
 * json_quoted and json_quoted_lossy wrap it (the lossy one calling lossy_utf8 only when
 * is_valid_utf8 fails), and quoted_literal writes a backslash debug form with braced hex escapes.
 */
#include "core/util/quote.h"

#include <fmt/format.h>

#include "core/util/utf8.h"

namespace quorvane {

void append_json_quoted(std::string& out, std::string_view text, JsonQuote style) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool script_safe = style == JsonQuote::kScriptSafe;
  // The unescaped size plus the two quotation marks; escapes grow the string past it.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Runs of bytes that need no escape are copied in one piece.
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = run; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // Bytes from 0x20 up, 0x7F and all bytes of multi-byte sequences included, stay in the run.
    if (c >= 0x20 && c != '"' && c != '\\' && !(script_safe && c == '<')) continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  // The run after the last escape, or the whole text when nothing needed one.
  out.append(run, end);
  out += '"';
}

std::string json_quoted(std::string_view text, JsonQuote style) {
  std::string out;
  append_json_quoted(out, text, style);
  return out;
}

std::string json_quoted_lossy(std::string_view text) {
  if (is_valid_utf8(text)) return json_quoted(text);
  return json_quoted(lossy_utf8(text));
}

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // C1 control characters U+0080..U+009F.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
          // The second byte is already written inside the escape; 0xC2 before any other byte is
          // copied as it is.
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quorvane
