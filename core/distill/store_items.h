// Store-facing steps of distillation: writing a list of distilled items into
// the memory layers, and the date under which a logged session is distilled.
// Synchronous; each store call checks out its own pooled connection, so these
// are as thread-safe as the store.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/store/distilled.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::distill {

// Writes each item in order: facts and preferences become agent facts (key
// "fact" or "preference", the item's text as value, confidence 0.8, scope
// "user", source "distill"); lessons, events and causal items go through
// CausalStore::apply_distilled (distilled chunks and edges). Returns the
// number of items, those the store already held included, or the first
// store error; the items before it stay written (there is no transaction).
Result<std::size_t> store_distilled_items(const store::CausalStore& store,
                                          std::span<const store::DistilledItem> items);

// The UTC calendar date ("YYYY-MM-DD") of the earliest logged turn of the
// session. Returns `fallback` unchanged when the session has no turns, the
// store cannot be read, or the date is out of range. Never fails.
std::string load_session_date(const store::CausalStore& store, std::int64_t session_id, std::string_view fallback);

}  // namespace quorvane::distill
