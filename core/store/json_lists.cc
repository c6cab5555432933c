#include "core/store/json_lists.h"

#include <fmt/format.h>

#include "core/util/quote.h"

namespace quorvane::store {

std::string json_int_array(std::span<const std::int64_t> ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

std::string json_text_array(std::span<const std::string> texts) {
  std::size_t size = 2;
  for (const std::string& t : texts) size += t.size() + 3;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    // Bytes that are not UTF-8 pass through too and come back unchanged.
    append_json_quoted(out, texts[i]);
  }
  out += ']';
  return out;
}

}  // namespace quorvane::store
