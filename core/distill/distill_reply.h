// Reading the Memory Extractor's reply: turns whatever text the language
// model returned into clean, classified, de-duplicated DistilledItem values.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/store/distilled.h"

namespace quorvane::distill {

// Replies longer than this are not read at all (a reply is capped at 8000
// tokens, so anything near this size is not a real answer).
inline constexpr std::size_t kMaxReplyBytes = 16u << 20;

// Returns the items of a Memory-Extractor reply, in reply order. Never fails:
// a reply that is empty, is not JSON, is too large or too deeply nested, or
// holds no readable item gives an empty list.
//
// The reply may be fenced (```json ... ```), a bare array of item objects, an
// object holding the array under "items", "memories" or "memory", a single
// item object, or prose around objects (a truncated array included), from
// which every complete, readable top-level object is recovered. Each item's
// text is trimmed (empty ones are dropped); its date is kept when it is a
// valid "%Y-%m-%d" date (as parse_ymd_days in core/util/date.h reads dates), else
// `session_date` (trimmed) when that is one, else none; a recognised
// causal_relation makes it a causal item; items whose text repeats an
// earlier one (ignoring case) are dropped.
std::vector<store::DistilledItem> parse_distill_reply(std::string_view reply, std::string_view session_date);

}  // namespace quorvane::distill
