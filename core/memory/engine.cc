// The engine record, the thread that builds its graph ahead of the first
// recall, and the recall entry points over its store and graph cache.
#include "core/memory/engine.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "core/retrieval/retrieve.h"
#include "core/retrieval/unified_recall.h"
#include "core/store/index/bm25_docs.h"
#include "core/store/index/vector_mirror.h"
#include "core/util/log.h"

namespace quorvane::memory {
namespace {
constexpr std::string_view kTarget = "quorvane::memory";
}  // namespace

std::shared_ptr<MemoryEngine> MemoryEngine::create(store::CausalStore store, std::string_view label) {
  return std::shared_ptr<MemoryEngine>(new MemoryEngine(std::move(store), label));
}

void MemoryEngine::spawn_graph_prewarm(const std::shared_ptr<MemoryEngine>& engine) {
  if (engine->store_.in_memory()) return;
  try {
    std::thread(graph_prewarm_thread, engine).detach();
  } catch (const std::system_error& e) {
    log::warn(kTarget, "graph prewarm thread failed", {{"error", e.what()}, {"server", engine->label_}});
  }
}

void MemoryEngine::graph_prewarm_thread(std::shared_ptr<MemoryEngine> engine) {
  // The BM25 statistics and the stored vectors load beside the graph build,
  // so that the first search that scores every live row (by its words or by
  // its vector) finds them ready. A store without vectors loads nothing.
  auto bm25 = [&engine] {
    if (Status s = engine->store_.bm25_docs().prewarm(*engine->store_.pool()); !s.ok()) {
      log::debug(kTarget, "bm25 prewarm failed", {{"error", s.error().what()}, {"server", engine->label_}});
    }
    if (Status s = engine->store_.vector_mirror().prewarm(*engine->store_.pool()); !s.ok()) {
      log::debug(kTarget, "vector prewarm failed", {{"error", s.error().what()}, {"server", engine->label_}});
    }
  };
  std::thread bm25_thread;
  try {
    bm25_thread = std::thread([&bm25] {
      pthread_setname_np(pthread_self(), "bm25-prewarm");
      bm25();
    });
  } catch (const std::system_error&) {
    bm25();
  }
  // Named only now: a thread starts with its creator's name, and the BM25
  // thread must never show as a second "memory-prewarm".
  pthread_setname_np(pthread_self(), "memory-prewarm");
  engine->graph_cache_.ensure_graph_built();
  if (bm25_thread.joinable()) bm25_thread.join();
  log::debug(kTarget, "graph prewarm finished",
             {{"server", engine->label_}, {"nodes", engine->graph_cache_.graph_node_count()}});
  // Releasing the handle here may be the engine's last release.
}

std::optional<std::string> MemoryEngine::hippocampus_recall(const HippocampusRecallOptions& options) {
  return retrieval::hippocampus_recall(graph_cache_, options);
}

std::optional<SpreadRecall> MemoryEngine::retrieve(std::string_view query, const std::optional<std::string>& task_tag,
                                                   const std::optional<std::string>& scope, std::uint64_t limit) {
  return retrieval::retrieve(store_, graph_cache_, query, task_tag, scope, limit);
}

UnifiedRecall MemoryEngine::unified_recall(std::string_view query, const std::optional<std::string>& task_tag,
                                           const std::optional<std::string>& scope, std::uint64_t limit) {
  return retrieval::unified_recall(store_, graph_cache_, label_, query, task_tag, scope, limit);
}

}  // namespace quorvane::memory
