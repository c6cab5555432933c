#include "core/embed/cached.h"

#include <memory>
#include <mutex>

#include "core/embed/embedding_cache.h"
#include "core/util/text.h"
#include "core/settings/env.h"

namespace quorvane::embed {
namespace {

struct Slot {
  std::mutex mu;  // held for a whole cached call, network wait included
  std::optional<Embedder> embedder;
};

struct Global {
  std::mutex init_mu;  // guards creation of `slot` and `cache`
  std::shared_ptr<Slot> slot;
  std::chrono::milliseconds timeout = kEmbedTimeout;

  std::mutex cache_mu;
  std::unique_ptr<EmbeddingCache> cache;
};

Global& global() {
  static Global* g = new Global();  // lives until the process ends
  return *g;
}

std::shared_ptr<Slot> slot() {
  Global& g = global();
  std::lock_guard lock(g.init_mu);
  if (!g.slot) {
    g.slot = std::make_shared<Slot>();
    if (auto cfg = EmbedConfig::from_env()) g.slot->embedder.emplace(std::move(*cfg), g.timeout);
  }
  return g.slot;
}

// The cache, created on first use; call with the slot's mutex held.
EmbeddingCache& cache_locked(std::unique_lock<std::mutex>& lock) {
  Global& g = global();
  lock = std::unique_lock(g.cache_mu);
  if (!g.cache) g.cache = std::make_unique<EmbeddingCache>();
  return *g.cache;
}

}  // namespace

const Embedder* global_embedder() {
  auto s = slot();
  std::lock_guard lock(s->mu);
  return s->embedder ? &*s->embedder : nullptr;
}

EmbedOutcome embed_text_cached(std::string_view text) {
  std::shared_ptr<Slot> s = slot();
  if (!s->embedder) return std::nullopt;
  std::lock_guard slot_lock(s->mu);
  {
    std::unique_lock<std::mutex> cache_lock;
    if (auto hit = cache_locked(cache_lock).get(text)) return std::move(*hit);
  }
  auto vec = s->embedder->embed(text);
  if (!vec.ok()) return std::move(vec).error();
  {
    std::unique_lock<std::mutex> cache_lock;
    cache_locked(cache_lock).put(text, *vec);
  }
  return std::move(*vec);
}

bool query_prefix_enabled() {
  auto v = settings::env_var("QUORVANE_QUERY_PREFIX");
  if (!v) return true;
  std::string value(trim(*v));
  for (auto& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return !(value == "0" || value == "no" || value == "off" || value == "false");
}

EmbedOutcome embed_query(std::string_view text) {
  // The setting is read so that it can switch a query prefix; none is
  // defined, so both states embed the query as it is.
  (void)query_prefix_enabled();
  return embed_text_cached(text);
}

void reset_for_testing(std::chrono::milliseconds timeout) {
  Global& g = global();
  {
    std::lock_guard lock(g.init_mu);
    g.slot.reset();
    g.timeout = timeout;
  }
  std::lock_guard lock(g.cache_mu);
  g.cache.reset();
}

std::size_t cache_size_for_testing() {
  Global& g = global();
  std::lock_guard lock(g.cache_mu);
  return g.cache ? g.cache->size() : 0;
}

}  // namespace quorvane::embed
