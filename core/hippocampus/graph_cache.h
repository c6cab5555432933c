// GraphCache: the live activation graph of one database and the bookkeeping
// kept around it. It holds the graph slot (never built, build failed, built)
// with the snapshot marks the graph was read from, the build lock and the
// counters that pace rebuilds, the probe that notices rows written through
// other connections (catch-up), the write-through of this process's own
// writes, and the buffer of co-occurrence pairs waiting to be written.
//
// Every method may be called from several threads at once. Locks, always
// taken in this order: the build lock (only ever try-locked), the probe
// mutex, the graph mutex, the co-occurrence mutex. No store lock is held
// while one of these is taken. Builds never block a reader: a thread that
// finds the build lock taken goes on with the installed graph, and a
// rebuild found due by a recall runs on a background thread of the cache
// ("graph-rebuild", one at a time) while recalls go on with the installed
// graph, which the write-through and the catch-up keep current (the
// background load runs without the build lock; only its install takes it,
// the one place where a thread waits for that lock). Recalls
// spread under the graph mutex held for reading, each on a scratch of its
// own thread, and take it for writing only for the short learning step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/hippocampus/graph.h"
#include "core/hippocampus/graph_delta.h"
#include "core/store/store.h"
#include "core/util/rw_mutex.h"

namespace quorvane::hippocampus {

// Two node keys returned together by one recall, in the recall's order.
using CooccurrencePair = std::pair<std::string, std::string>;

class GraphCache {
 public:
  static constexpr std::size_t COOCCURRENCE_BUFFER_CAP = 4000;
  static constexpr std::uint64_t GRAPH_REBUILD_WRITES = 512;
  // A large graph takes the nodes of the writes between two rebuilds (two
  // chunks each, and a fact or two) without moving its buffers.
  static_assert(ActivationGraph::kAppendRoom >= 4 * GRAPH_REBUILD_WRITES);
  static constexpr std::int64_t GRAPH_REBUILD_AGE_SECS = 900;
  // A first build that failed is tried again at a later call after this long.
  static constexpr std::int64_t GRAPH_RETRY_AFTER_FAILURE_SECS = 30;
  static constexpr int kWriteThroughAttempts = 4;

  // A cache over `store` with no graph yet. `label` ("core", "mcp-stdio",
  // "mcp-http") is the "server" field of its log events; the text it views
  // must outlive the cache.
  GraphCache(store::CausalStore store, std::string_view label) : store_(std::move(store)), label_(label) {}
  // Waits for a background rebuild under way, flushes the pending
  // co-occurrence pairs (failures are not reported); then the probe
  // connection closes and the graph goes.
  ~GraphCache();
  GraphCache(const GraphCache&) = delete;
  GraphCache& operator=(const GraphCache&) = delete;

  // ---- builds ----
  // Builds the graph when none was ever built (or a failed first build is
  // due a retry). Returns at once when another thread is building.
  void ensure_graph_built();
  // Starts a background rebuild of a present graph after 512 absorbed
  // writes, or after 900 s with at least one; returns at once.
  void maybe_rebuild_graph();
  // Rebuilds at once, on the calling thread, when the build lock is free
  // and a graph is present.
  void rebuild_graph_now();
  // When a built graph lacks one of `keys` (a row written after its build):
  // catches up with rows committed through other connections, and when a
  // key is still lacking starts a background rebuild. Returns without
  // waiting for a load.
  void rebuild_graph_if_lacking(std::span<const std::string_view> keys);
  // Blocks until no background rebuild runs (tests, benchmarks, shutdown).
  void wait_for_background_rebuild();

  bool graph_missing() const;  // never built (a failed build is not missing)
  bool graph_present() const;  // built
  std::uint64_t graph_node_count() const;
  bool graph_has_node(std::string_view key) const;

  // Runs `f(graph)` under the graph mutex when a graph is built; returns
  // false (without calling f) otherwise. f may mutate the graph (spreading
  // with learning does) but must not bump the generation: use mutate_graph
  // for changes that must survive a concurrent rebuild. f may call
  // record_cooccurrence (its mutex comes after the graph mutex).
  template <class F>
  bool with_graph(F&& f) {
    std::lock_guard lock(graph_mu_);
    if (!graph_) return false;
    f(*graph_);
    return true;
  }
  // Runs `f(graph, builds)` holding the graph mutex for reading, so that
  // several threads may run at once; `builds` names the graph installed
  // (see learn_from). Returns false (without calling f) when no graph is built.
  template <class F>
  bool with_graph_shared(F&& f) const {
    std::shared_lock lock(graph_mu_);
    if (!graph_) return false;
    f(static_cast<const ActivationGraph&>(*graph_), graph_builds_.load());
    return true;
  }
  // The learning step of a spread made under with_graph_shared on the graph
  // `builds` named: applied when that graph is still the installed one (a
  // rebuild discards learned weights anyway).
  void learn_from(std::span<const ActivatedNode> results, std::uint64_t builds);

  // ---- co-occurrence buffer ----
  // Queues every pair of `keys` (i < j); the buffer keeps at most 4000 pairs.
  void record_cooccurrence(std::span<const std::string> keys);
  // Writes the queued pairs of chunk nodes to cooccurrence_edges in one
  // transaction. Best effort: store failures drop the batch silently.
  void flush_cooccurrence();
  std::size_t pending_cooccurrence_count() const;

  // ---- write-through and catch-up (graph_catch_up.cc) ----
  // The write-through pattern: up to 4 attempts of { read graph_builds; lock
  // the graph; f(graph); bump graph_generation; unlock } until no rebuild
  // installed a new graph meanwhile. Does nothing when no graph is built:
  // the change reaches the graph at its build. Returns whether the last
  // attempt found a graph.
  bool mutate_graph(const std::function<void(ActivationGraph&)>& f);
  void add_graph_edge(const store::CausalEdge& edge);
  void add_fact_node(std::int64_t id, std::string_view key, std::string_view value, double confidence,
                     std::string_view scope);
  void retire_fact_nodes(std::span<const std::int64_t> ids);
  // Switches off the live graph's edges from -> to; returns how many.
  std::uint64_t disable_graph_edges(std::string_view from_key, std::string_view to_key);
  // Applies rows written through other connections; each one the graph did
  // not hold yet counts as an absorbed write.
  void apply_graph_delta(const GraphDelta& delta);
  // Opens the probe (file databases only), builds a missing graph and
  // applies the rows written through other connections since the last look.
  void refresh_graph();
  bool probe_open() const;

  // ---- counters ----
  std::uint64_t graph_builds() const { return graph_builds_.load(); }
  std::uint64_t graph_generation() const { return graph_generation_.load(); }
  std::uint64_t writes_since_build() const { return writes_since_build_.load(); }
  std::int64_t last_build_at() const { return last_build_at_.load(); }
  // Counts writes towards the next rebuild (one per write of the memory core).
  void note_write(std::uint64_t n = 1) { writes_since_build_.fetch_add(n); }

  // Test hooks: called by every rebuild right before the graph load, and
  // right after a successful load, before the new graph is installed.
  void set_before_load_hook_for_testing(std::function<void()> hook) { before_load_hook_ = std::move(hook); }
  void set_after_load_hook_for_testing(std::function<void()> hook) { after_load_hook_ = std::move(hook); }

 private:
  // High-water marks and time of the snapshot the installed graph was read from.
  struct SnapshotMarks {
    std::int64_t max_edge_id = 0;
    std::int64_t max_fact_id = 0;
    std::int64_t load_time = 0;
  };
  struct DeltaProbe {
    std::int64_t data_version = 0;
    std::int64_t max_edge_id = 0;
    std::int64_t max_fact_id = 0;
    std::int64_t last_delta_at = 0;
    store::Connection conn;
  };
  enum class SlotState { kNeverBuilt, kBuildFailed, kBuilt };

  // Loads a fresh graph and installs it. The caller holds build_lock_, or,
  // for the background rebuild, leaves it to this call to take it (waiting)
  // once the load is done: catch-ups go on during the load.
  void rebuild_graph(bool caller_holds_build_lock = true);
  bool build_due() const;
  bool rebuild_due() const;  // writes and age of a present graph
  // Unless a background rebuild runs already, starts one that rebuilds when
  // `still_due` holds under the build lock.
  void start_background_rebuild(std::function<bool()> still_due);
  bool lacks_any(std::span<const std::string_view> keys) const;  // a built graph lacks one
  void open_probe_if_needed();
  void catch_up();  // caller holds build_lock_
  // Applies the rows committed after a just-installed graph's snapshot
  // (caller holds build_lock_).
  void catch_up_from_snapshot(std::int64_t max_edge_id, std::int64_t max_fact_id, std::int64_t load_time);
  void warn(std::string_view message, std::string_view error) const;

  store::CausalStore store_;
  std::string_view label_;

  mutable RwMutex graph_mu_;
  // Written under graph_mu_, read without it: the slot queries a recall
  // asks must not queue behind a writer waiting for the graph.
  std::atomic<SlotState> slot_state_{SlotState::kNeverBuilt};
  std::optional<ActivationGraph> graph_;
  SnapshotMarks graph_marks_;
  std::atomic<std::int64_t> build_failed_at_{0};

  std::atomic<std::uint64_t> graph_builds_{0};
  std::atomic<std::uint64_t> graph_generation_{0};
  std::atomic<std::uint64_t> writes_since_build_{0};
  std::atomic<std::int64_t> last_build_at_{0};
  std::mutex build_lock_;

  std::mutex learn_mu_;  // one learner at a time, beside the spreads (learn_from)

  mutable std::mutex cooccurrence_mu_;
  std::vector<CooccurrencePair> cooccurrence_pending_;

  mutable std::mutex probe_mu_;
  std::optional<DeltaProbe> delta_probe_;
  // Set once delta_probe_ is open (it is never closed), so that a recall
  // does not queue on probe_mu_ behind a catch-up to learn it.
  std::atomic<bool> probe_opened_{false};

  std::function<void()> before_load_hook_;
  std::function<void()> after_load_hook_;

  // The background rebuild: set while its thread has work to do; the thread
  // object is replaced (after a join) only under rebuild_thread_mu_.
  std::atomic<bool> rebuild_running_{false};
  std::mutex rebuild_thread_mu_;
  std::thread rebuild_thread_;
};

}  // namespace quorvane::hippocampus
