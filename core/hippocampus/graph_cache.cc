// The graph slot, its builds and rebuilds, and the co-occurrence buffer.
#include "core/hippocampus/graph_cache.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "core/hippocampus/load.h"
#include "core/store/graph_writes.h"
#include "core/util/clock.h"
#include "core/util/log.h"

namespace quorvane::hippocampus {
namespace {
constexpr std::string_view kTarget = "quorvane::memory";
}  // namespace

GraphCache::~GraphCache() {
  // The rebuild thread uses every member: it ends before any goes.
  wait_for_background_rebuild();
  // The store is still held here; failures of this last flush are not reported.
  flush_cooccurrence();
  // Members go in reverse order: the probe connection closes, then the graph,
  // and the store handle last.
}

void GraphCache::warn(std::string_view message, std::string_view error) const {
  log::warn(kTarget, message, {{"error", error}, {"server", label_}});
}

// ---- slot queries -----------------------------------------------------------

bool GraphCache::graph_missing() const { return slot_state_.load() == SlotState::kNeverBuilt; }

bool GraphCache::graph_present() const { return slot_state_.load() == SlotState::kBuilt; }

std::uint64_t GraphCache::graph_node_count() const {
  std::shared_lock lock(graph_mu_);
  return graph_ ? graph_->node_count() : 0;
}

bool GraphCache::graph_has_node(std::string_view key) const {
  std::shared_lock lock(graph_mu_);
  return graph_ && graph_->has_node(key);
}

// A never-built slot is due a build; so is a failed first build once its
// back-off has passed, so that one transient error at start-up does not
// leave a long-running engine without a graph.
bool GraphCache::build_due() const {
  const SlotState state = slot_state_.load();
  if (state == SlotState::kNeverBuilt) return true;
  return state == SlotState::kBuildFailed && unix_now() - build_failed_at_.load() >= GRAPH_RETRY_AFTER_FAILURE_SECS;
}

void GraphCache::learn_from(std::span<const ActivatedNode> results, std::uint64_t builds) {
  // Learning rewrites co-occurrence weights only, which spreads read
  // atomically: it runs beside them, one learner at a time, instead of
  // waiting for every spread under way and holding back the ones to come.
  std::shared_lock lock(graph_mu_);
  std::lock_guard learning(learn_mu_);
  if (graph_ && graph_builds_.load() == builds) graph_->learn_from(results);
}

// ---- builds -----------------------------------------------------------------

void GraphCache::ensure_graph_built() {
  if (!build_due()) return;
  std::unique_lock lock(build_lock_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another thread is building
  if (build_due()) rebuild_graph();
}

void GraphCache::rebuild_graph(bool caller_holds_build_lock) {
  const std::uint64_t seen_writes = writes_since_build_.load();
  const std::uint64_t seen_generation = graph_generation_.load();

  // The probe's data version before the snapshot: any commit after it is
  // either in the new graph or seen as a change at the next refresh.
  std::optional<std::int64_t> version_before;
  {
    std::lock_guard probe_lock(probe_mu_);
    if (delta_probe_) {
      if (auto v = store::read_data_version(delta_probe_->conn); v.ok()) version_before = *v;
    }
  }

  if (before_load_hook_) before_load_hook_();
  auto loaded = load_activation_graph(store_);
  if (loaded.ok() && after_load_hook_) after_load_hook_();
  // A background rebuild loads without the build lock, so that recalls go
  // on catching up with the installed graph; the install and the catch-up
  // from the new snapshot run under it. Waiting for it here costs at most
  // one catch-up, on this thread alone.
  std::unique_lock<std::mutex> install_lock;
  if (!caller_holds_build_lock) install_lock = std::unique_lock(build_lock_);

  if (!loaded.ok()) {
    warn("graph build failed", loaded.error().what());
    std::lock_guard lock(graph_mu_);
    if (slot_state_ != SlotState::kBuilt) {
      build_failed_at_ = unix_now();  // before the state that makes it read
      slot_state_ = SlotState::kBuildFailed;
    }
  } else {
    // The loaded graph is always installed. Writes that landed in place
    // during the load (the generation moved) may be missing from it; they
    // are rows committed after the snapshot, so the catch-up delta from the
    // snapshot's marks brings the new graph current. Throwing the load away
    // instead would, under steady writes, discard every rebuild and leave
    // the write counter high, so that every later call paid for a full load.
    const bool changed_during_load = graph_generation_.load() != seen_generation;
    // The old graph is freed after the graph mutex is let go: freeing a
    // large graph takes long enough to hold up the recalls waiting on it.
    std::optional<ActivationGraph> old_graph;
    {
      std::lock_guard probe_lock(probe_mu_);
      {
        std::lock_guard lock(graph_mu_);
        old_graph = std::move(graph_);
        graph_.emplace(std::move(loaded->graph));
        slot_state_ = SlotState::kBuilt;
        graph_marks_ = {loaded->max_edge_id, loaded->max_fact_id, loaded->load_time};
        graph_builds_.fetch_add(1);
      }
      if (delta_probe_) {
        // The probe now describes the installed snapshot. Without a version
        // from before the load, force one catch-up read at the next refresh.
        delta_probe_->max_edge_id = loaded->max_edge_id;
        delta_probe_->max_fact_id = loaded->max_fact_id;
        delta_probe_->last_delta_at = loaded->load_time;
        delta_probe_->data_version = changed_during_load ? -1 : version_before.value_or(-1);
      }
    }
    old_graph.reset();
    last_build_at_.store(loaded->load_time);
    // Writes counted during the load still count towards the next rebuild.
    std::uint64_t cur = writes_since_build_.load();
    while (!writes_since_build_.compare_exchange_weak(cur, cur > seen_writes ? cur - seen_writes : 0)) {
    }
    if (changed_during_load) catch_up_from_snapshot(loaded->max_edge_id, loaded->max_fact_id, loaded->load_time);
  }
  flush_cooccurrence();
}

void GraphCache::catch_up_from_snapshot(std::int64_t max_edge_id, std::int64_t max_fact_id, std::int64_t load_time) {
  auto delta = store::read_graph_changes(store_, load_time, max_edge_id, max_fact_id);
  if (!delta.ok()) {
    // The rows are still read at the next refresh (the probe was reset above).
    warn("graph catch-up after rebuild failed", delta.error().what());
    return;
  }
  {
    std::lock_guard probe_lock(probe_mu_);
    if (delta_probe_) {
      delta_probe_->max_edge_id = delta->max_edge_id;
      delta_probe_->max_fact_id = delta->max_fact_id;
      delta_probe_->last_delta_at = delta->read_at;
    }
  }
  // Applying is idempotent: an edge or fact already written through is linked once.
  if (!delta->empty()) apply_graph_delta(*delta);
}

bool GraphCache::rebuild_due() const {
  if (!graph_present()) return false;
  const std::uint64_t writes = writes_since_build_.load();
  if (writes == 0) return false;
  return writes >= GRAPH_REBUILD_WRITES || unix_now() - last_build_at_.load() >= GRAPH_REBUILD_AGE_SECS;
}

void GraphCache::maybe_rebuild_graph() {
  if (rebuild_due()) start_background_rebuild([this] { return rebuild_due(); });
}

void GraphCache::start_background_rebuild(std::function<bool()> still_due) {
  if (rebuild_running_.exchange(true)) return;  // one is under way
  std::lock_guard thread_lock(rebuild_thread_mu_);
  // The previous thread has done its work (it cleared the flag): joining
  // it only waits for it to return.
  if (rebuild_thread_.joinable()) rebuild_thread_.join();
  auto body = [this, still_due = std::move(still_due)] {
    pthread_setname_np(pthread_self(), "graph-rebuild");
    // Checked again: the previous rebuild may have made this one needless.
    if (still_due()) rebuild_graph(/*caller_holds_build_lock=*/false);
    rebuild_running_.store(false);
  };
  try {
    rebuild_thread_ = std::thread(body);
  } catch (const std::system_error& e) {
    // No thread to be had: the rebuild waits for a later call.
    rebuild_running_.store(false);
    warn("graph rebuild thread failed", e.what());
  }
}

void GraphCache::wait_for_background_rebuild() {
  std::lock_guard thread_lock(rebuild_thread_mu_);
  if (rebuild_thread_.joinable()) rebuild_thread_.join();
}

void GraphCache::rebuild_graph_now() {
  if (rebuild_running_.load()) return;  // a rebuild is under way
  std::unique_lock lock(build_lock_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (graph_present()) rebuild_graph();
}

bool GraphCache::lacks_any(std::span<const std::string_view> keys) const {
  std::shared_lock lock(graph_mu_);
  if (!graph_ || keys.empty()) return false;
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return !graph_->has_node(k); });
}

void GraphCache::rebuild_graph_if_lacking(std::span<const std::string_view> keys) {
  if (!lacks_any(keys)) return;
  {
    // Most often the rows were committed since this recall's refresh: the
    // catch-up brings them without a load.
    std::unique_lock build(build_lock_, std::try_to_lock);
    if (build.owns_lock()) catch_up();
  }
  if (!lacks_any(keys)) return;
  std::vector<std::string> owned(keys.begin(), keys.end());
  start_background_rebuild([this, owned = std::move(owned)] {
    std::vector<std::string_view> views(owned.begin(), owned.end());
    return lacks_any(views);
  });
}

// ---- co-occurrence ----------------------------------------------------------

void GraphCache::record_cooccurrence(std::span<const std::string> keys) {
  if (keys.size() < 2) return;
  std::lock_guard lock(cooccurrence_mu_);
  for (std::size_t i = 0; i < keys.size() && cooccurrence_pending_.size() < COOCCURRENCE_BUFFER_CAP; ++i) {
    for (std::size_t j = i + 1; j < keys.size() && cooccurrence_pending_.size() < COOCCURRENCE_BUFFER_CAP; ++j) {
      cooccurrence_pending_.emplace_back(keys[i], keys[j]);
    }
  }
}

std::size_t GraphCache::pending_cooccurrence_count() const {
  std::lock_guard lock(cooccurrence_mu_);
  return cooccurrence_pending_.size();
}

void GraphCache::flush_cooccurrence() {
  std::vector<CooccurrencePair> pairs;
  {
    std::lock_guard lock(cooccurrence_mu_);
    pairs.swap(cooccurrence_pending_);
  }
  if (pairs.empty()) return;
  // Only pairs of chunk nodes can be stored: the table's keys reference
  // chunks. A pair that still fails (a chunk deleted since) is skipped and
  // counted; the others are written in the one transaction.
  std::uint64_t skipped = 0;
  std::vector<store::ChunkPair> chunk_pairs;
  chunk_pairs.reserve(pairs.size());
  for (const auto& [a, b] : pairs) {
    if (a == b) continue;
    if (is_fact_or_scope_key(a) || is_fact_or_scope_key(b)) {
      ++skipped;
      continue;
    }
    chunk_pairs.emplace_back(a, b);
  }
  auto failed = store::add_cooccurrences(store_, chunk_pairs);
  if (!failed.ok()) return;
  skipped += *failed;
  if (skipped) log::debug(kTarget, "co-occurrence pairs skipped", {{"server", label_}, {"count", skipped}});
}

}  // namespace quorvane::hippocampus
