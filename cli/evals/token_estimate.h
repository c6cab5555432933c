// The fixed character rule by which bench-tokens estimates what a text
// costs in model tokens. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane::cli::evals {

// c + ceil(o / 4), where c counts the characters in U+4E00..U+9FFF (CJK
// ideographs) and U+3000..U+303F (CJK symbols and punctuation) and o all
// other characters (Unicode scalar values; an invalid UTF-8 sequence counts
// as one character). 0 for the empty text.
std::uint64_t estimate_tokens(std::string_view text);

}  // namespace quorvane::cli::evals
