// ActivationGraph: the in-memory graph over which recall spreads activation.
//
// Nodes are chunks, facts and one node per fact scope; edges are causal
// edges, fact-scope and fact-chunk links, meta edges and co-occurrence edges.
// Edges of the build live in a forward CSR and a reverse CSR over the same
// edges (the reverse side reads the forward `enabled` flag, so one flag
// switches an edge off in both directions). Nodes and edges added after the
// build never touch the CSR: nodes are appended with empty CSR ranges and
// edges go to per-node overflow lists.
//
// Node keys and texts are kept end to end in contiguous buffers; the views
// that accessors return stay valid until the next node is added.
//
// Not thread-safe: a graph has no lock of its own. Concurrent const calls are
// fine; every mutating call (including spreading with learning on) needs
// exclusive access, which the engine's graph mutex provides for a live graph.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/hippocampus/gram_signatures.h"
#include "core/hippocampus/key_table.h"
#include "core/hippocampus/relation.h"
#include "core/hippocampus/term_index.h"
#include "core/store/records.h"

namespace quorvane::hippocampus {

// One node to create.
struct GraphNodeRow {
  std::string key;
  std::string text;
  std::optional<std::string> tag;
  std::optional<std::string> scope;
  std::int64_t created_at = 0;
  float q = 0.5f;

  // A chunk node: no scope, q 0.5.
  static GraphNodeRow for_chunk(std::string key, std::string text, std::int64_t created_at,
                                std::optional<std::string> tag);
};

// One edge to create between two node keys; `weight` is the base weight.
struct GraphEdgeRow {
  std::string from;
  std::string to;
  float weight = 0.0f;
  bool enabled = true;
  std::uint8_t kind = kNoEffect;
};

// An edge added after the build. Listed under its source in the out lists
// (`node` = target) and under its target in the in lists (`node` = source).
struct OverflowEdge {
  std::uint32_t node = 0;
  float weight = 0.0f;  // effective weight
  std::uint8_t kind = kNoEffect;
  std::uint8_t enabled = 1;
};

// Where a node's activation came from; kind kNoKind means nowhere (a seed,
// or a node no edge reached), and then the other fields mean nothing.
struct SpreadOrigin {
  std::uint32_t predecessor = 0;
  float contribution = 0.0f;
  std::uint8_t kind = kNoKind;
};

// One result of spreading.
struct ActivatedNode {
  std::string text;
  std::optional<std::string> tag;
  SpreadOrigin origin;
  std::uint32_t node = 0;
  float activation = 0.0f;
  std::uint8_t hop = 0;  // 0 for a seed that kept its initial activation
};

inline constexpr std::uint8_t kForward = 0;
inline constexpr std::uint8_t kReverse = 1;

// Hash for string-keyed maps that accept string_view lookups.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// True for keys of fact and scope nodes; every other node is a chunk.
bool is_fact_or_scope_key(std::string_view key);

// An edge of the build, resolved to node indices; `weight` is the base weight.
struct PendingEdge {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  float weight = 0.0f;
  std::uint8_t kind = kNoEffect;
  std::uint8_t enabled = 1;
};

class ActivationGraph {
 public:
  static constexpr std::uint64_t kMaxHops = 5;
  static constexpr float kDecay = 0.7f;
  static constexpr float kThreshold = 0.1f;

  // An empty graph (no nodes, row_ptr and row_ptr_rev [0]).
  ActivationGraph();

  // Builds a graph from node rows and edge rows. Duplicate keys give two
  // nodes, the later one owning the key; edges naming an unknown key are
  // dropped. Never fails.
  static ActivationGraph build(const std::vector<GraphNodeRow>& nodes, const std::vector<GraphEdgeRow>& edges);
  // Nodes a built graph of `nodes` nodes takes in without moving its
  // buffers: at 4096 more than the writes between two rebuilds add; an
  // eighth of a smaller graph, whose buffers move quickly.
  static constexpr std::size_t kAppendRoom = 4096;
  static constexpr std::size_t append_room(std::size_t nodes) {
    return std::clamp<std::size_t>(nodes / 8, 256, kAppendRoom);
  }

  // The fact-chunk links of the facts at `fact_positions` (both directions,
  // kind "fact"), to be appended to the edges before `build`.
  static std::vector<GraphEdgeRow> build_fact_links(const std::vector<GraphNodeRow>& nodes,
                                                    const std::vector<std::size_t>& fact_positions);

  // ---- nodes ----
  std::uint64_t node_count() const { return q_.size(); }
  // Nodes present at the build; later nodes have empty CSR ranges.
  std::uint32_t built_node_count() const { return built_node_count_; }
  std::string_view key(std::uint32_t v) const { return slice(key_blob_, key_offsets_, v); }
  std::string_view text(std::uint32_t v) const { return slice(text_blob_, text_offsets_, v); }
  // The text lower-cased with the full Unicode mapping, as seeding compares it.
  std::string_view lower_text(std::uint32_t v) const { return slice(lower_blob_, lower_offsets_, v); }
  float q(std::uint32_t v) const { return q_[v]; }
  void set_q(std::uint32_t v, float q) { q_[v] = q; }
  std::int64_t created_at(std::uint32_t v) const { return created_at_[v]; }
  std::optional<std::string_view> tag(std::uint32_t v) const { return label(tag_ids_[v]); }
  std::optional<std::string_view> scope(std::uint32_t v) const { return label(scope_ids_[v]); }
  // The node owning `key`, if any (retired nodes included): the latest node
  // created with that key.
  std::optional<std::uint32_t> find(std::string_view key) const;
  bool has_node(std::string_view key) const { return find(key).has_value(); }
  // Number of distinct keys; below node_count() only when build rows repeated a key.
  std::size_t key_count() const { return key_table_.size(); }
  bool is_retired(std::uint32_t v) const { return !retired_.empty() && retired_.contains(v); }
  const std::unordered_set<std::uint32_t>& retired() const { return retired_; }
  const TermIndex& term_index() const { return term_index_; }
  // The chunk nodes holding `term` (empty when none).
  std::span<const std::uint32_t> term_postings(std::string_view term) const;

  // ---- edges ----
  std::span<const std::uint32_t> row_ptr() const { return row_ptr_; }
  std::span<const std::uint32_t> targets() const { return targets_; }
  std::span<const float> weights() const { return weights_; }
  std::span<const float> base_weights() const { return base_weights_; }
  std::span<const std::uint8_t> kinds() const { return kinds_; }
  std::span<const std::uint8_t> enabled() const { return enabled_; }
  std::span<const std::uint32_t> row_ptr_rev() const { return row_ptr_rev_; }
  std::span<const std::uint32_t> rev_sources() const { return rev_sources_; }
  std::span<const float> rev_weights() const { return rev_weights_; }
  std::span<const std::uint32_t> rev_slots() const { return rev_slots_; }
  // Number of forward CSR slots (edges of the build).
  std::size_t edge_count() const { return targets_.size(); }
  // The node whose forward range holds `slot` (slot < edge_count()).
  std::uint32_t slot_owner(std::uint32_t slot) const;
  std::span<const OverflowEdge> overflow_out(std::uint32_t v) const;
  std::span<const OverflowEdge> overflow_in(std::uint32_t v) const;
  const std::unordered_map<std::uint32_t, std::vector<OverflowEdge>>& overflow_out_lists() const {
    return overflow_out_;
  }
  const std::unordered_map<std::uint32_t, std::vector<OverflowEdge>>& overflow_in_lists() const { return overflow_in_; }

  // ---- parameters ----
  std::uint64_t max_hops() const { return max_hops_; }
  float decay() const { return decay_; }
  float threshold() const { return threshold_; }

  // ---- seeding and spreading (spread.cc) ----
  // Nodes, ascending, that are not retired, carry exactly `task_tag` when one
  // is given, and whose lower-cased text contains the lower-cased query. A
  // query that is blank after lower-casing gives none.
  std::vector<std::uint32_t> seed_nodes(std::string_view query, const std::optional<std::string>& task_tag) const;
  // Spreads from `seeds` (node indices below node_count) forward when
  // `direction` is kForward, in reverse otherwise. Returns every node that is
  // not retired and reached the threshold, strongest first (stable). With
  // `learn`, rewrites the weights of co-occurrence edges of the CSR afterwards.
  std::vector<ActivatedNode> spread_activation(std::span<const std::uint32_t> seeds, std::uint8_t direction,
                                               bool learn);

  // Working arrays of a spread, sized to the node count and kept between
  // calls in their neutral state (0, hop 255, no origin); a call resets only
  // the entries it touched. One scratch serves any graph, one call at a time.
  struct SpreadScratch {
    std::vector<float> act, next;
    std::vector<std::uint8_t> hop, touched, returned;
    std::vector<SpreadOrigin> origin, next_origin;
    std::vector<std::uint32_t> touched_list, newly;
  };
  // spread_activation without learning, on the caller's scratch: it changes
  // nothing of the graph, so threads holding the graph for reading may
  // spread at once, each with its own scratch.
  std::vector<ActivatedNode> spread_only(std::span<const std::uint32_t> seeds, std::uint8_t direction,
                                         SpreadScratch& scratch) const;
  // The learning step of spread_activation after a spread that returned
  // `results`: rewrites the weights of the co-occurrence edges of the CSR.
  // It may run beside spread_only calls (their reads and its writes of a
  // weight are atomic), but not beside another learn_from or a mutation.
  void learn_from(std::span<const ActivatedNode> results);
  // False when learning can change nothing: the CSR holds no co-occurrence edge.
  bool learns() const { return !cooccurrence_slots_.empty(); }

  // ---- live mutation (mutation.cc); the caller holds the graph mutex ----
  // The node keyed `row.key`, created from the row when there is none; an
  // existing node is left as it is.
  std::uint32_t node_index_for_key(GraphNodeRow row);
  // Adds or refreshes the overflow edge from -> to (a refresh keeps the first
  // kind) and takes both nodes out of the retired set. Returns the effective
  // weight. Indices outside the graph change nothing and give 0.
  float link_nodes(std::uint32_t from, std::uint32_t to, std::uint8_t kind, float weight);
  // Hides the chunk node of `key` from seeding and results, as a chunk whose
  // causal edges are all closed: what it says is no live finding. Linking a
  // causal edge to it again brings it back; a fact sharing its words does
  // not. An unknown key changes nothing.
  void retire_chunk_node(std::string_view key);
  // Switches off every edge from `from_key` to `to_key` (CSR and overflow);
  // returns how many it switched off, 0 when either key is unknown.
  std::uint64_t disable_edges_between(std::string_view from_key, std::string_view to_key);
  // Switches off enabled edges from `from_key` to `to_key` of `kind` until
  // at most `keep` of them stay enabled: the overflow edge first, then CSR
  // slots from the last. Edges of other kinds are left alone. Returns how
  // many it switched off (0 when either key is unknown).
  std::uint64_t trim_edges_of_kind(std::string_view from_key, std::string_view to_key, std::uint8_t kind,
                                   std::uint64_t keep);
  // Writes one recorded fact through: its scope node, its node, the
  // scope-to-fact link and its links to chunks sharing words with it. The
  // fact's node leaves the retired set; the chunks' retirement is kept.
  void link_fact_node(std::int64_t id, std::string_view fact_key, std::string_view value, float confidence,
                      std::string_view scope_text);
  // Hides the nodes of these fact ids from seeding and results; unknown ids
  // are ignored.
  void retire_fact_nodes(std::span<const std::int64_t> ids);
  // Writes one recorded causal edge through: both chunk nodes (the cause
  // tagged with the edge's task tag) and an overflow edge of its relation,
  // weighted by its confidence. Returns the effective weight.
  float link_causal_edge(const store::CausalEdge& edge);

  // ---- structure queries ----
  // Distinct forward targets and reverse sources of v's CSR slots, enabled or not.
  std::vector<std::uint32_t> neighbour_set(std::uint32_t v) const;
  // Sources of the enabled CSR edges into v, in reverse-slot order.
  std::vector<std::uint32_t> enabled_predecessors(std::uint32_t v) const;
  // (target, slot) of every forward CSR slot of v, in slot order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> forward_slots(std::uint32_t v) const;

  // Heap bytes of the gram signatures seeding filters nodes by.
  std::size_t gram_signature_bytes() const { return gram_signatures_.capacity_bytes(); }

  // Bytes held by the graph's containers (capacities, string buffers and
  // hash-table nodes; allocator overhead estimated), spreading's working
  // arrays included.
  std::size_t memory_bytes() const;
  // The part of memory_bytes() that spreading's working arrays take; 0
  // before the first spread.
  std::size_t scratch_bytes() const;

 private:
  friend class GraphBuilder;

  static std::string_view slice(const std::string& blob, const std::vector<std::uint64_t>& offsets, std::uint32_t v) {
    return std::string_view(blob).substr(offsets[v], offsets[v + 1] - offsets[v]);
  }
  std::optional<std::string_view> label(std::uint32_t id) const {
    if (id == 0) return std::nullopt;
    return std::string_view(labels_[id - 1]);
  }
  std::uint32_t intern(const std::optional<std::string_view>& label);
  // link_nodes without touching the retired set (both indices in range).
  float add_link(std::uint32_t from, std::uint32_t to, std::uint8_t kind, float weight);
  // Appends a node; its key now names it. Returns the node it took the key
  // from, if any.
  std::optional<std::uint32_t> append_node(std::string_view key, std::string_view text,
                                           std::optional<std::string_view> tag, std::optional<std::string_view> scope,
                                           std::int64_t created_at, float q);
  void index_node_terms(std::uint32_t v);
  void build_csr(std::span<const PendingEdge> edges);
  // Gives every per-node buffer and index room for `nodes` appended nodes
  // (and no more than an eighth beyond that), so that the appends of the
  // graph's life (write-through, catch-up) do not move its buffers while
  // they hold the recalls back.
  void fit_for_appends(std::size_t nodes);

  // Per node. Keys, texts and lower-cased texts end to end: node v's is
  // [offsets[v], offsets[v + 1]) of its buffer. Seeding searches the
  // lower-cased buffer whole.
  std::string key_blob_;
  std::vector<std::uint64_t> key_offsets_;
  std::string text_blob_;
  std::vector<std::uint64_t> text_offsets_;
  std::string lower_blob_;
  std::vector<std::uint64_t> lower_offsets_;
  // The gram signature of each node's lower-cased text: seeding's filter
  // for needles of at least one gram.
  GramSignatures gram_signatures_;
  std::vector<float> q_;
  std::vector<std::int64_t> created_at_;
  // Tags and scopes as 1-based ids into `labels_`; 0 for none.
  std::vector<std::uint32_t> tag_ids_;
  std::vector<std::uint32_t> scope_ids_;
  std::deque<std::string> labels_;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> label_ids_;
  std::uint32_t built_node_count_ = 0;
  KeyTable key_table_;

  // Forward CSR.
  std::vector<std::uint32_t> row_ptr_;
  std::vector<std::uint32_t> targets_;
  std::vector<float> weights_;
  std::vector<float> base_weights_;
  std::vector<std::uint8_t> kinds_;
  std::vector<std::uint32_t> cooccurrence_slots_;  // CSR slots of co-occurrence edges, ascending
  std::vector<std::uint32_t> cooccurrence_owners_;  // the source node of each of those slots
  std::vector<std::uint8_t> enabled_;
  // Reverse CSR.
  std::vector<std::uint32_t> row_ptr_rev_;
  std::vector<std::uint32_t> rev_sources_;
  std::vector<float> rev_weights_;
  std::vector<std::uint32_t> rev_slots_;

  std::unordered_map<std::uint32_t, std::vector<OverflowEdge>> overflow_out_;
  std::unordered_map<std::uint32_t, std::vector<OverflowEdge>> overflow_in_;

  TermIndex term_index_;
  std::unordered_set<std::uint32_t> retired_;

  // The working arrays of spread_activation.
  SpreadScratch scratch_;

  std::uint64_t max_hops_ = kMaxHops;
  float decay_ = kDecay;
  float threshold_ = kThreshold;
};

// Builds a graph step by step: nodes (a later node with the same key takes
// the key over, and edges given to the earlier one follow the key), edges by
// node index at any time, then finish() lays out the CSR and the term index.
// ActivationGraph::build and the load use it. Not thread-safe.
class GraphBuilder {
 public:
  // Room for this many nodes, edges and bytes of keys and texts, so that
  // nothing grows (and is copied) while the builder fills.
  void reserve(std::size_t nodes, std::size_t edges, std::size_t key_bytes, std::size_t text_bytes);

  std::uint32_t add_node(std::string_view key, std::string_view text, std::optional<std::string_view> tag,
                         std::optional<std::string_view> scope, std::int64_t created_at, float q);
  std::uint32_t add_node(const GraphNodeRow& row);
  void add_edge(std::uint32_t from, std::uint32_t to, float weight, bool enabled, std::uint8_t kind);
  // An edge between two keys. A key that names no node yet is looked up
  // again by finish(), and the edge is dropped there if it still names none.
  void add_edge(std::string_view from, std::string_view to, float weight, bool enabled, std::uint8_t kind);

  // The node data so far (views valid until the next node is added).
  std::optional<std::uint32_t> find(std::string_view key) const { return g_.find(key); }
  std::uint64_t node_count() const { return g_.node_count(); }
  std::string_view key(std::uint32_t v) const { return g_.key(v); }
  std::string_view text(std::uint32_t v) const { return g_.text(v); }
  std::optional<std::string_view> tag(std::uint32_t v) const { return g_.tag(v); }
  std::optional<std::string_view> scope(std::uint32_t v) const { return g_.scope(v); }
  float q(std::uint32_t v) const { return g_.q(v); }
  std::int64_t created_at(std::uint32_t v) const { return g_.created_at(v); }
  void set_tag(std::uint32_t v, std::string_view tag) { g_.tag_ids_[v] = g_.intern(tag); }
  void set_q(std::uint32_t v, float q) { g_.q_[v] = q; }
  // Hides node v from seeding and results in the built graph.
  void retire(std::uint32_t v) { g_.retired_.insert(v); }

  // The term index over the chunk nodes added so far.
  const TermIndex& term_index();

  ActivationGraph finish() &&;

 private:
  ActivationGraph g_;
  std::vector<PendingEdge> edges_;
  // Node -> the node that took its key over; empty while no key was repeated.
  std::vector<std::uint32_t> taken_over_;
  // Edges whose keys resolve at finish(): (position in edges_, from, to).
  struct Deferred {
    std::size_t edge;
    std::string from;
    std::string to;
  };
  std::vector<Deferred> deferred_;
  std::uint32_t indexed_ = 0;  // nodes already in the term index
};

}  // namespace quorvane::hippocampus
