// The bridge through which synchronous memory operations drive model and
// embedding calls. The model clients block on the calling thread already, so
// the bridge runs the computation in place and returns its result unchanged.
#pragma once

#include <string_view>
#include <utility>

#include "core/embed/cached.h"
#include "core/util/text.h"

namespace quorvane::memory {

// Runs `computation` to completion on the calling thread; returns its result.
template <class F>
decltype(auto) block_on_sync(F&& computation) {
  return std::forward<F>(computation)();
}

// The vector of a stored text, exactly as given (no prefix, no trimming):
// a vector, nullopt when no embedding service is configured, or an error.
inline embed::EmbedOutcome embed_document_blocking(std::string_view text) {
  return block_on_sync([&] { return embed::embed_text_cached(text); });
}

// The vector of a query; queries and stored texts share cache entries.
inline embed::EmbedOutcome embed_query_blocking(std::string_view query) {
  return block_on_sync([&] { return embed::embed_query(query); });
}

using quorvane::truncate_chars;

}  // namespace quorvane::memory
