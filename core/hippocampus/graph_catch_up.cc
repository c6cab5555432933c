// Keeping the live graph in step with the database: write-through of this
// process's writes and catch-up with rows committed through other connections.
#include <fmt/format.h>

#include "core/hippocampus/graph_cache.h"
#include "core/hippocampus/pair_links.h"
#include "core/hippocampus/relation.h"
#include "core/util/log.h"

namespace quorvane::hippocampus {
namespace {

constexpr std::string_view kTarget = "quorvane::memory";

// Same flags as the pool's connections; no pragmas: it only reads data_version.
constexpr int kProbeFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

}  // namespace

bool GraphCache::probe_open() const {
  std::lock_guard lock(probe_mu_);
  return delta_probe_.has_value();
}

bool GraphCache::mutate_graph(const std::function<void(ActivationGraph&)>& f) {
  bool found = false;
  for (int attempt = 0; attempt < kWriteThroughAttempts; ++attempt) {
    const std::uint64_t builds = graph_builds_.load();
    {
      std::lock_guard lock(graph_mu_);
      if (!graph_) return false;  // reaches the graph at the next build
      f(*graph_);
      graph_generation_.fetch_add(1);
      found = true;
    }
    // A rebuild installed a new graph meanwhile: apply the change to it too.
    if (graph_builds_.load() == builds) break;
  }
  return found;
}

void GraphCache::add_graph_edge(const store::CausalEdge& edge) {
  mutate_graph([&](ActivationGraph& g) { g.link_causal_edge(edge); });
}

void GraphCache::add_fact_node(std::int64_t id, std::string_view key, std::string_view value, double confidence,
                               std::string_view scope) {
  const float c = static_cast<float>(confidence);
  mutate_graph([&](ActivationGraph& g) { g.link_fact_node(id, key, value, c, scope); });
}

void GraphCache::retire_fact_nodes(std::span<const std::int64_t> ids) {
  if (ids.empty()) return;
  mutate_graph([&](ActivationGraph& g) { g.retire_fact_nodes(ids); });
}

std::uint64_t GraphCache::disable_graph_edges(std::string_view from_key, std::string_view to_key) {
  std::uint64_t disabled = 0;
  mutate_graph([&](ActivationGraph& g) { disabled = g.disable_edges_between(from_key, to_key); });
  return disabled;
}

void GraphCache::apply_graph_delta(const GraphDelta& delta) {
  std::uint64_t absorbed = 0;
  for (const auto& edge : delta.new_edges) {
    if (!graph_has_node(edge.from_id) || !graph_has_node(edge.to_id)) ++absorbed;
    add_graph_edge(edge);
  }
  for (const auto& [from, to] : delta.invalidated_pairs) {
    // Only the links of closed rows go: other live edges between the same
    // two chunks (another relation, a co-occurrence) keep theirs.
    auto counts = read_pair_link_counts(store_, from, to);
    std::uint64_t disabled = 0;
    if (counts.ok()) {
      mutate_graph([&](ActivationGraph& g) {
        disabled = settle_pair_links(g, from, to, *counts, {kCaused, kEnabled, kPrevented, kNoEffect, kCooccurrence});
      });
    } else {
      disabled = disable_graph_edges(from, to);
    }
    if (disabled > 0) ++absorbed;
  }
  for (const auto& fact : delta.new_facts) {
    if (!graph_has_node(fmt::format("fact:{}", fact.id))) ++absorbed;
    add_fact_node(fact.id, fact.key, fact.value, fact.confidence, fact.scope);
  }
  for (std::int64_t id : delta.retired_fact_ids) {
    if (graph_has_node(fmt::format("fact:{}", id))) ++absorbed;
  }
  retire_fact_nodes(delta.retired_fact_ids);
  writes_since_build_.fetch_add(absorbed);
}

void GraphCache::open_probe_if_needed() {
  if (probe_opened_.load(std::memory_order_acquire) || store_.in_memory()) return;
  std::lock_guard lock(probe_mu_);
  if (delta_probe_ || store_.in_memory()) return;
  auto conn = store::Connection::open(*store_.pool()->path(), kProbeFlags);
  if (!conn.ok()) {
    warn("bypass-write probe unavailable; graph will only refresh on rebuild", conn.error().what());
    return;
  }
  DeltaProbe probe;
  // Marks of the installed graph's own snapshot, when there is one: rows
  // committed between that load and now are then caught up, not missed.
  bool have_graph_marks = false;
  {
    std::lock_guard graph_lock(graph_mu_);
    if (graph_) {
      probe.max_edge_id = graph_marks_.max_edge_id;
      probe.max_fact_id = graph_marks_.max_fact_id;
      probe.last_delta_at = graph_marks_.load_time;
      have_graph_marks = true;
    }
  }
  if (!have_graph_marks) {
    // No graph yet: its build will reset the marks from its own snapshot.
    if (auto c = store_.conn(); c.ok()) {
      if (auto marks = store::read_high_water_marks(c->get()); marks.ok()) {
        probe.max_edge_id = marks->max_edge_id;
        probe.max_fact_id = marks->max_fact_id;
      }
    }
  }
  auto version = store::read_data_version(*conn);
  if (!version.ok()) {
    warn("bypass-write probe: data_version unreadable", version.error().what());
    return;
  }
  // With a graph already installed nobody knows the version its snapshot
  // saw, so the next refresh reads a delta once.
  probe.data_version = have_graph_marks ? -1 : *version;
  probe.conn = std::move(*conn);
  delta_probe_ = std::move(probe);
  probe_opened_.store(true, std::memory_order_release);
}

void GraphCache::refresh_graph() {
  open_probe_if_needed();
  ensure_graph_built();
  if (!graph_present()) return;
  std::unique_lock build(build_lock_, std::try_to_lock);
  if (!build.owns_lock()) return;  // the holder is building or catching up
  catch_up();
}

void GraphCache::catch_up() {
  std::lock_guard lock(probe_mu_);
  if (!delta_probe_) return;
  auto version = store::read_data_version(delta_probe_->conn);
  if (!version.ok() || *version == delta_probe_->data_version) return;
  const std::int64_t since = std::max(delta_probe_->last_delta_at, last_build_at_.load());
  auto delta = store::read_graph_changes(store_, since, delta_probe_->max_edge_id, delta_probe_->max_fact_id);
  if (!delta.ok()) {
    warn("bypass-write delta read failed", delta.error().what());
    return;
  }
  delta_probe_->data_version = *version;
  delta_probe_->last_delta_at = delta->read_at;
  delta_probe_->max_edge_id = delta->max_edge_id;
  delta_probe_->max_fact_id = delta->max_fact_id;
  if (delta->empty()) return;
  log::debug(kTarget, "bypass-write delta applied",
             {{"server", label_},
              {"edges", delta->new_edges.size()},
              {"retired_edges", delta->invalidated_pairs.size()},
              {"facts", delta->new_facts.size()},
              {"retired_facts", delta->retired_fact_ids.size()}});
  apply_graph_delta(*delta);
}

}  // namespace quorvane::hippocampus
