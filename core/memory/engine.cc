// The engine record and the thread that builds its graph ahead of the first recall.
#include "core/memory/engine.h"

#include <pthread.h>

#include <system_error>
#include <thread>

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
  pthread_setname_np(pthread_self(), "memory-prewarm");
  engine->graph_cache_.ensure_graph_built();
  log::debug(kTarget, "graph prewarm finished",
             {{"server", engine->label_}, {"nodes", engine->graph_cache_.graph_node_count()}});
  // Releasing the handle here may be the engine's last release.
}

}  // namespace quorvane::memory
