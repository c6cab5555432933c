// The process-wide embedding path of the library: one Embedder built from
// the settings on first use, requests serialised by one mutex (held across
// the network wait, so at most one embedding request is in flight in the
// process), and one 256-entry LRU cache keyed by the exact text.
//
// All functions are thread-safe. Lock order: the embedder's mutex, then the
// cache's; no other lock is taken while either is held.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "core/embed/embedder.h"
#include "core/util/error.h"

namespace quorvane::embed {

// A vector; nullopt when embeddings are not configured (not an error); or an error.
using EmbedOutcome = Result<std::optional<std::vector<float>>>;

// The process-wide Embedder, built once from EmbedConfig::from_env() on the
// first call; nullptr when that gave no settings (the process then stays
// without embeddings; later changes of the settings are not seen).
const Embedder* global_embedder();

// The vector of `text`: from the cache when present, else one request whose
// result is cached (errors are not). Waits for any embedding call in
// progress elsewhere in the process, including for a text in the cache.
EmbedOutcome embed_text_cached(std::string_view text);

// The vector of a search query. Queries and documents share cache entries:
// no query prefix is applied whatever QUORVANE_QUERY_PREFIX says.
EmbedOutcome embed_query(std::string_view text);

// QUORVANE_QUERY_PREFIX (environment only), trimmed and ASCII-lower-cased:
// false for "0", "no", "off" and "false", true otherwise or when unset.
bool query_prefix_enabled();

// Test hooks. Must not race with calls in progress: drops the process-wide
// Embedder and cache, so the next call reads the settings again and builds
// an Embedder with `timeout`.
void reset_for_testing(std::chrono::milliseconds timeout = kEmbedTimeout);
std::size_t cache_size_for_testing();

}  // namespace quorvane::embed
