#include "core/store/json_lists.h"

#include <fmt/format.h>

namespace quorvane::store {

std::string json_int_array(std::span<const std::int64_t> ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

std::string json_text_array(std::span<const std::string> texts) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t size = 2;
  for (const std::string& t : texts) size += t.size() + 3;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (const char c : texts[i]) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (u < 0x20) {
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 0xf];
      } else {
        out += c;  // other bytes, UTF-8 or not, pass through and come back unchanged
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace quorvane::store
