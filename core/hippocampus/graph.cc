/*
 * Stores the activation graph: per-node data and edge arrays. Node keys and texts are packed into
 * blobs with offset arrays, beside a lower-cased copy with one gram signature per node, interned
 * tag and scope labels, a key table and a term index of chunk nodes. Edges live in forward and
 * reverse CSR arrays. GraphBuilder collects nodes and pending edges; a repeated key takes over its
 * old node's edges, and edges given by unknown keys wait until finish. finish then indexes terms,
 * builds the CSR and keeps room for later appends. memory_bytes estimates the heap use of all of
 * it.
 */
#include "core/hippocampus/graph.h"

#include <algorithm>

#include "core/hippocampus/fact_links.h"
#include "core/util/buffer_room.h"
#include "core/util/text.h"

namespace quorvane::hippocampus {

// Nodes with these key prefixes are facts or scopes, which term_index and build_fact_links keep
// out of the term index.
bool is_fact_or_scope_key(std::string_view key) { return key.starts_with("fact:") || key.starts_with("scope:"); }

GraphNodeRow GraphNodeRow::for_chunk(std::string key, std::string text, std::int64_t created_at,
                                     std::optional<std::string> tag) {
  // Chunk rows carry no scope and start at q 0.5.
  return GraphNodeRow{.key = std::move(key),
                      .text = std::move(text),
                      .tag = std::move(tag),
                      .scope = std::nullopt,
                      .created_at = created_at,
                      .q = 0.5f};
}

// Each offset array starts with a 0, so node v's bytes run from offsets[v] to offsets[v+1]. The
// row pointers likewise start with a 0, which gives an empty graph valid row bounds.
ActivationGraph::ActivationGraph()
    : key_offsets_{0}, text_offsets_{0}, lower_offsets_{0}, row_ptr_{0}, row_ptr_rev_{0} {}

namespace {

// Appends the full lower-case mapping of `text`; ASCII is lowered in place.
void append_lower(std::string& out, std::string_view text) {
  // Any byte of 0x80 or above sends the text through to_lower for the full mapping; pure ASCII is
  // lowered byte by byte at the same length.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    out += to_lower(text);
    return;
  }
  const std::size_t at = out.size();
  out += text;
  for (std::size_t i = at; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
}

}  // namespace

std::uint32_t ActivationGraph::intern(const std::optional<std::string_view>& label) {
  // Id 0 stands for no label. The first distinct label gets 1, the next 2, so a nonzero id minus
  // one indexes labels_.
  if (!label) return 0;
  if (auto it = label_ids_.find(*label); it != label_ids_.end()) return it->second;
  labels_.emplace_back(*label);
  const auto id = static_cast<std::uint32_t>(labels_.size());
  label_ids_.emplace(labels_.back(), id);
  return id;
}

std::optional<std::uint32_t> ActivationGraph::append_node(std::string_view key, std::string_view text,
                                                          std::optional<std::string_view> tag,
                                                          std::optional<std::string_view> scope,
                                                          std::int64_t created_at, float q) {
  // The new node's index is the current count; every per-node array below grows by exactly one,
  // keeping them in step.
  const auto v = static_cast<std::uint32_t>(q_.size());
  key_blob_ += key;
  key_offsets_.push_back(key_blob_.size());
  text_blob_ += text;
  text_offsets_.push_back(text_blob_.size());
  append_lower(lower_blob_, text);
  lower_offsets_.push_back(lower_blob_.size());
  // The signature is taken from the lower text just appended, so signature v belongs to node v.
  gram_signatures_.add(lower_text(v));
  q_.push_back(q);
  created_at_.push_back(created_at);
  tag_ids_.push_back(intern(tag));
  scope_ids_.push_back(intern(scope));
  // A returned value is the node that held this key before; the key now maps to v, and
  // GraphBuilder::add_node moves that node's edges to v.
  return key_table_.assign(key, v, [this](std::uint32_t u) { return this->key(u); });
}

std::optional<std::uint32_t> ActivationGraph::find(std::string_view key) const {
  return key_table_.find(key, [this](std::uint32_t u) { return this->key(u); });
}

void ActivationGraph::index_node_terms(std::uint32_t v) { term_index_.add_text(text(v), v); }

namespace {

// Bytes to keep free in a buffer of `bytes` for the texts of `room` more
// nodes, at the graph's bytes per node with slack for longer texts.
std::size_t room_bytes(std::size_t bytes, std::size_t nodes, std::size_t room) {
  // For example, a 1000-byte blob over 100 nodes averages 10 bytes, so 5 more nodes get 5 × (2 ×
  // 10 + 16) = 180 bytes. The max avoids dividing by zero on an empty graph.
  return room * (2 * (bytes / std::max<std::size_t>(nodes, 1)) + 16);
}

}  // namespace

void ActivationGraph::fit_for_appends(std::size_t nodes) {
  // The builder reserved this room already; a buffer is moved only when its
  // reservation was short or far too long.
  auto bytes = [&](const std::string& blob) { return room_bytes(blob.size(), node_count(), nodes); };
  keep_room(key_blob_, bytes(key_blob_));
  keep_room(text_blob_, bytes(text_blob_));
  keep_room(lower_blob_, bytes(lower_blob_));
  keep_room(key_offsets_, nodes);
  keep_room(text_offsets_, nodes);
  keep_room(lower_offsets_, nodes);
  gram_signatures_.fit(nodes);
  keep_room(q_, nodes);
  keep_room(created_at_, nodes);
  keep_room(tag_ids_, nodes);
  keep_room(scope_ids_, nodes);
  keep_room(row_ptr_, nodes);
  keep_room(row_ptr_rev_, nodes);
  key_table_.reserve(node_count() + nodes, [this](std::uint32_t u) { return key(u); });
  term_index_.fit_for_appends(nodes);
}

// Counting sort by source. For example, out counts 2, 0 and 1 give row_ptr 0, 2, 2, 3, and each
// source's edges fill its range in input order.
void ActivationGraph::build_csr(std::span<const PendingEdge> edges) {
  const auto n = static_cast<std::uint32_t>(q_.size());
  const std::size_t m = edges.size();

  // Forward CSR: each source's edges in the order given (a stable bucket fill).
  std::vector<std::uint32_t> out_count(n, 0), in_count(n, 0);
  for (const auto& e : edges) {
    ++out_count[e.from];
    ++in_count[e.to];
  }
  // The extra capacity covers later appends, so growing the row pointers need not move them.
  row_ptr_.reserve(std::size_t{n} + 1 + append_room(n));
  row_ptr_.assign(std::size_t{n} + 1, 0);
  for (std::uint32_t v = 0; v < n; ++v) row_ptr_[v + 1] = row_ptr_[v] + out_count[v];
  targets_.resize(m);
  weights_.resize(m);
  base_weights_.resize(m);
  kinds_.resize(m);
  enabled_.resize(m);
  std::vector<std::uint32_t> cursor(row_ptr_.begin(), row_ptr_.end() - 1);
  for (const auto& e : edges) {
    const std::uint32_t s = cursor[e.from]++;
    targets_[s] = e.to;
    base_weights_[s] = e.weight;
    // weights_ holds the weight scaled by its kind's relation factor; base_weights_ keeps the
    // weight as given.
    weights_[s] = e.weight * relation_factor(e.kind);
    kinds_[s] = e.kind;
    enabled_[s] = e.enabled;
  }
  cooccurrence_slots_.clear();
  cooccurrence_owners_.clear();
  // Cooccurrence edges are listed in ascending slot order, each beside the node that owns it.
  for (std::uint32_t v = 0; v < n; ++v) {
    for (std::uint32_t s = row_ptr_[v]; s < row_ptr_[v + 1]; ++s) {
      if (kinds_[s] != kCooccurrence) continue;
      cooccurrence_slots_.push_back(s);
      cooccurrence_owners_.push_back(v);
    }
  }

  // Reverse CSR: a target's in-edges by source index, then slot.
  row_ptr_rev_.reserve(std::size_t{n} + 1 + append_room(n));
  row_ptr_rev_.assign(std::size_t{n} + 1, 0);
  for (std::uint32_t v = 0; v < n; ++v) row_ptr_rev_[v + 1] = row_ptr_rev_[v] + in_count[v];
  rev_sources_.resize(m);
  rev_weights_.resize(m);
  rev_slots_.resize(m);
  cursor.assign(row_ptr_rev_.begin(), row_ptr_rev_.end() - 1);
  // Walking sources in ascending order puts each target's in-edges in order by source, then slot.
  // rev_slots_ leads back to the forward slot, where enabled_ is read.
  for (std::uint32_t v = 0; v < n; ++v) {
    for (std::uint32_t s = row_ptr_[v]; s < row_ptr_[v + 1]; ++s) {
      const std::uint32_t r = cursor[targets_[s]]++;
      rev_sources_[r] = v;
      rev_weights_[r] = weights_[s];
      rev_slots_[r] = s;
    }
  }
}

ActivationGraph ActivationGraph::build(const std::vector<GraphNodeRow>& nodes, const std::vector<GraphEdgeRow>& edges) {
  GraphBuilder b;
  std::size_t key_bytes = 0, text_bytes = 0;
  for (const auto& row : nodes) {
    key_bytes += row.key.size();
    text_bytes += row.text.size();
  }
  // The byte totals let every blob be reserved once, with append room, before any node is added.
  b.reserve(nodes.size(), edges.size(), key_bytes, text_bytes);
  for (const auto& row : nodes) b.add_node(row);
  // Edges resolve against the final keys; rows naming an unknown node are dropped.
  for (const auto& e : edges) {
    const auto from = b.find(e.from);
    if (!from) continue;
    const auto to = b.find(e.to);
    if (!to) continue;
    // Keys are looked up after all nodes are added, so a key given by several rows resolves to its
    // last node.
    b.add_edge(*from, *to, e.weight, e.enabled, e.kind);
  }
  return std::move(b).finish();
}

std::span<const std::uint32_t> ActivationGraph::term_postings(std::string_view term) const {
  return term_index_.postings(term);
}

std::uint32_t ActivationGraph::slot_owner(std::uint32_t slot) const {
  // The last node whose range starts at or before the slot; nodes with empty
  // ranges before it share its start and are skipped by upper_bound.
  auto it = std::upper_bound(row_ptr_.begin(), row_ptr_.end(), slot);
  // For example, with row_ptr 0, 2, 2, 3, slot 2 finds the value 3 at index 3 and returns node 2;
  // node 1's empty range is skipped.
  return static_cast<std::uint32_t>(it - row_ptr_.begin() - 1);
}

namespace {
// A shared empty vector gives nodes without overflow a span with lasting storage.
const std::vector<OverflowEdge> kNoOverflow;

std::span<const OverflowEdge> overflow_of(const std::unordered_map<std::uint32_t, std::vector<OverflowEdge>>& map,
                                          std::uint32_t v) {
  // With no overflow at all, the hash lookup is skipped.
  if (map.empty()) return kNoOverflow;
  auto it = map.find(v);
  return it == map.end() ? std::span<const OverflowEdge>(kNoOverflow) : std::span<const OverflowEdge>(it->second);
}
}  // namespace

std::span<const OverflowEdge> ActivationGraph::overflow_out(std::uint32_t v) const {
  return overflow_of(overflow_out_, v);
}
std::span<const OverflowEdge> ActivationGraph::overflow_in(std::uint32_t v) const {
  return overflow_of(overflow_in_, v);
}

// Only CSR edges count here; the overflow lists are not read.
std::vector<std::uint32_t> ActivationGraph::neighbour_set(std::uint32_t v) const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t s = row_ptr_[v]; s < row_ptr_[v + 1]; ++s) out.push_back(targets_[s]);
  for (std::uint32_t r = row_ptr_rev_[v]; r < row_ptr_rev_[v + 1]; ++r) out.push_back(rev_sources_[r]);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::uint32_t> ActivationGraph::enabled_predecessors(std::uint32_t v) const {
  std::vector<std::uint32_t> out;
  // A source with several enabled edges into v appears once per edge, in reverse-CSR order.
  for (std::uint32_t r = row_ptr_rev_[v]; r < row_ptr_rev_[v + 1]; ++r) {
    if (enabled_[rev_slots_[r]]) out.push_back(rev_sources_[r]);
  }
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ActivationGraph::forward_slots(std::uint32_t v) const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  out.reserve(row_ptr_[v + 1] - row_ptr_[v]);
  // Each pair is (target, forward slot).
  for (std::uint32_t s = row_ptr_[v]; s < row_ptr_[v + 1]; ++s) out.emplace_back(targets_[s], s);
  return out;
}

// ---- GraphBuilder ----

void GraphBuilder::reserve(std::size_t nodes, std::size_t edges, std::size_t key_bytes, std::size_t text_bytes) {
  // With the room a built graph keeps for appends (fit_for_appends), so that
  // finishing it moves nothing.
  const std::size_t room = ActivationGraph::append_room(nodes);
  // Each buffer holds the current contents plus the append room that fit_for_appends later keeps,
  // so finish moves nothing.
  g_.key_blob_.reserve(key_bytes + room_bytes(key_bytes, nodes, room));
  // The offset arrays need one entry more than the node count, for the leading 0.
  g_.key_offsets_.reserve(nodes + 1 + room);
  g_.text_offsets_.reserve(nodes + 1 + room);
  g_.lower_offsets_.reserve(nodes + 1 + room);
  g_.gram_signatures_.reserve(nodes + room);
  g_.text_blob_.reserve(text_bytes + room_bytes(text_bytes, nodes, room));
  // The lower blob is reserved at text size; ASCII lowering keeps the length.
  g_.lower_blob_.reserve(text_bytes + room_bytes(text_bytes, nodes, room));
  g_.q_.reserve(nodes + room);
  g_.created_at_.reserve(nodes + room);
  g_.tag_ids_.reserve(nodes + room);
  g_.scope_ids_.reserve(nodes + room);
  g_.key_table_.reserve(nodes + room, [this](std::uint32_t u) { return g_.key(u); });
  edges_.reserve(edges);
}

std::uint32_t GraphBuilder::add_node(std::string_view key, std::string_view text, std::optional<std::string_view> tag,
                                     std::optional<std::string_view> scope, std::int64_t created_at, float q) {
  const auto v = static_cast<std::uint32_t>(g_.node_count());
  if (auto old = g_.append_node(key, text, tag, scope, created_at, q)) {
    // Edges already given to the old node follow its key to the new one.
    if (taken_over_.empty()) {
      taken_over_.resize(v);
      for (std::uint32_t u = 0; u < v; ++u) taken_over_[u] = u;
    }
    taken_over_[*old] = v;
  }
  // Once the table exists, every new node appends itself as its own owner.
  if (!taken_over_.empty()) taken_over_.push_back(v);
  return v;
}

std::uint32_t GraphBuilder::add_node(const GraphNodeRow& row) {
  return add_node(row.key, row.text, row.tag, row.scope, row.created_at, row.q);
}

void GraphBuilder::add_edge(std::uint32_t from, std::uint32_t to, float weight, bool enabled, std::uint8_t kind) {
  // enabled is stored as a 0 or 1 byte.
  edges_.push_back(PendingEdge{from, to, weight, kind, static_cast<std::uint8_t>(enabled ? 1 : 0)});
}

void GraphBuilder::add_edge(std::string_view from, std::string_view to, float weight, bool enabled, std::uint8_t kind) {
  const auto f = find(from);
  const auto t = find(to);
  if (f && t) {
    add_edge(*f, *t, weight, enabled, kind);
    return;
  }
  // When either key is not known yet, a 0→0 placeholder holds this edge's place, and its index is
  // kept so finish can resolve it by key.
  deferred_.push_back(Deferred{edges_.size(), std::string(from), std::string(to)});
  add_edge(0, 0, weight, enabled, kind);
}

const TermIndex& GraphBuilder::term_index() {
  const auto n = static_cast<std::uint32_t>(g_.node_count());
  // indexed_ counts the nodes already indexed, so repeated calls index only nodes added since;
  // fact and scope nodes are skipped.
  for (; indexed_ < n; ++indexed_) {
    if (!is_fact_or_scope_key(g_.key(indexed_))) g_.index_node_terms(indexed_);
  }
  return g_.term_index_;
}

ActivationGraph GraphBuilder::finish() && {
  if (!taken_over_.empty()) {
    // A key taken over again and again ends at its last node.
    auto owner = [this](std::uint32_t v) {
      while (taken_over_[v] != v) v = taken_over_[v];
      return v;
    };
    for (auto& e : edges_) {
      e.from = owner(e.from);
      e.to = owner(e.to);
    }
  }
  // Deferred keys are resolved only after the redirects, so they land on each key's last node.
  // Edges that still name an unknown key are dropped.
  if (!deferred_.empty()) {
    std::vector<bool> dropped(edges_.size(), false);
    for (const auto& d : deferred_) {
      const auto f = find(d.from);
      const auto t = find(d.to);
      if (f && t) {
        edges_[d.edge].from = *f;
        edges_[d.edge].to = *t;
      } else {
        dropped[d.edge] = true;
      }
    }
    std::size_t keep = 0;
    // The compaction keeps edge order, which the stable fill in build_csr carries into each row.
    for (std::size_t i = 0; i < edges_.size(); ++i) {
      if (!dropped[i]) edges_[keep++] = edges_[i];
    }
    edges_.resize(keep);
  }
  // The indexing must finish before the graph is moved out.
  term_index();
  g_.build_csr(edges_);
  g_.fit_for_appends(ActivationGraph::append_room(g_.node_count()));
  g_.built_node_count_ = static_cast<std::uint32_t>(g_.node_count());
  return std::move(g_);
}

// ---- memory ----

namespace {

// Heap bytes of one allocation of `n` bytes under glibc malloc: 8 bytes of
// header, rounded up to 16, at least 32.
std::size_t heap_block(std::size_t n) {
  if (n == 0) return 0;
  // For example, 20 bytes become 32, and 40 bytes give (40 + 8 + 15) / 16 × 16 = 48.
  return std::max<std::size_t>(32, (n + 8 + 15) / 16 * 16);
}

// Heap bytes of a string's buffer beyond the object itself (short strings
// live inside the object).
std::size_t string_heap(const std::string& s) {
  constexpr std::size_t kInline = 15;
  // Up to 15 characters sit inside the string object; the +1 covers the terminator.
  return s.capacity() > kInline ? heap_block(s.capacity() + 1) : 0;
}

template <class T>
std::size_t vector_heap(const std::vector<T>& v) {
  return heap_block(v.capacity() * sizeof(T));
}

// The bucket array plus one heap node per entry (value, next pointer and,
// for string keys, the cached hash).
template <class Map>
std::size_t table_heap(const Map& map, std::size_t node_bytes) {
  // The bucket array is counted as one pointer per bucket.
  return heap_block(map.bucket_count() * sizeof(void*)) + map.size() * heap_block(node_bytes);
}

}  // namespace

std::size_t ActivationGraph::memory_bytes() const {
  std::size_t bytes = sizeof(*this);
  bytes += string_heap(key_blob_) + string_heap(text_blob_) + string_heap(lower_blob_);
  bytes += vector_heap(key_offsets_) + vector_heap(text_offsets_) + vector_heap(lower_offsets_);
  // The signatures are counted as one block.
  bytes += heap_block(gram_signatures_.capacity_bytes());
  bytes += vector_heap(q_) + vector_heap(created_at_) + vector_heap(tag_ids_) + vector_heap(scope_ids_);
  bytes += labels_.size() * sizeof(std::string) + 512;  // deque blocks, roughly
  for (const auto& s : labels_) bytes += string_heap(s);
  // Each node holds a next pointer, the key and id pair, and 8 bytes for the cached hash.
  bytes += table_heap(label_ids_, sizeof(void*) + sizeof(std::pair<const std::string, std::uint32_t>) + 8);
  for (const auto& [label, id] : label_ids_) bytes += string_heap(label);
  bytes += heap_block(key_table_.capacity_bytes());

  bytes += vector_heap(row_ptr_) + vector_heap(targets_) + vector_heap(weights_) + vector_heap(base_weights_) +
           vector_heap(kinds_) + vector_heap(enabled_) + vector_heap(cooccurrence_slots_) +
           vector_heap(cooccurrence_owners_);
  bytes += vector_heap(row_ptr_rev_) + vector_heap(rev_sources_) + vector_heap(rev_weights_) + vector_heap(rev_slots_);

  // Both overflow maps count their table and each node's list buffer.
  for (const auto* lists : {&overflow_out_, &overflow_in_}) {
    bytes += table_heap(*lists, sizeof(void*) + sizeof(std::pair<const std::uint32_t, std::vector<OverflowEdge>>));
    for (const auto& [v, list] : *lists) bytes += vector_heap(list);
  }
  bytes += term_index_.memory_bytes();
  bytes += table_heap(retired_, sizeof(void*) + sizeof(std::uint32_t));
  // The scratch buffers used for spreading count too.
  bytes += scratch_bytes();
  return bytes;
}

std::size_t ActivationGraph::scratch_bytes() const {
  const SpreadScratch& w = scratch_;
  return vector_heap(w.act) + vector_heap(w.next) + vector_heap(w.hop) + vector_heap(w.touched) +
         vector_heap(w.returned) + vector_heap(w.origin) + vector_heap(w.next_origin) + vector_heap(w.touched_list) +
         vector_heap(w.newly);
}

}  // namespace quorvane::hippocampus
