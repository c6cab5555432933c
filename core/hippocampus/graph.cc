#include "core/hippocampus/graph.h"

#include <algorithm>

#include "core/patterns/tokenizer.h"
#include "core/util/text.h"

namespace quorvane::hippocampus {

bool is_fact_or_scope_key(std::string_view key) {
  return key.starts_with("fact:") || key.starts_with("scope:");
}

GraphNodeRow GraphNodeRow::for_chunk(std::string key, std::string text, std::int64_t created_at,
                                     std::optional<std::string> tag) {
  return GraphNodeRow{.key = std::move(key),
                      .text = std::move(text),
                      .tag = std::move(tag),
                      .scope = std::nullopt,
                      .created_at = created_at,
                      .q = 0.5f};
}

ActivationGraph::ActivationGraph() : lower_offsets_{0}, row_ptr_{0}, row_ptr_rev_{0} {}

namespace {

// The distinct tokens of a text, as the term index counts them.
std::vector<std::string> distinct_terms(std::string_view text) {
  std::vector<std::string> tokens = tokenize(text, false);
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

void add_terms(TermIndex& index, std::string_view text, std::uint32_t v) {
  for (auto& term : distinct_terms(text)) {
    if (auto it = index.find(std::string_view(term)); it != index.end()) {
      it->second.push_back(v);
    } else {
      index.emplace(std::move(term), std::vector<std::uint32_t>{v});
    }
  }
}

}  // namespace

TermIndex ActivationGraph::index_terms(const std::vector<GraphNodeRow>& nodes) {
  TermIndex index;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!is_fact_or_scope_key(nodes[i].key)) add_terms(index, nodes[i].text, static_cast<std::uint32_t>(i));
  }
  return index;
}

ActivationGraph ActivationGraph::build(const std::vector<GraphNodeRow>& nodes,
                                       const std::vector<GraphEdgeRow>& edges) {
  return build(nodes, edges, index_terms(nodes));
}

ActivationGraph ActivationGraph::build(const std::vector<GraphNodeRow>& nodes, const std::vector<GraphEdgeRow>& edges,
                                       TermIndex terms) {
  ActivationGraph g;
  const auto n = static_cast<std::uint32_t>(nodes.size());

  // Nodes; a later row takes over a key from an earlier one.
  g.key_index_.reserve(n);
  g.keys_.reserve(n);
  g.texts_.reserve(n);
  g.q_.reserve(n);
  g.created_at_.reserve(n);
  g.tags_.reserve(n);
  g.scopes_.reserve(n);
  g.lower_offsets_.reserve(std::size_t{n} + 1);
  std::size_t text_bytes = 0;
  for (const auto& row : nodes) text_bytes += row.text.size();
  g.lower_texts_.reserve(text_bytes);
  for (std::uint32_t i = 0; i < n; ++i) {
    const GraphNodeRow& row = nodes[i];
    g.key_index_.insert_or_assign(row.key, i);
    g.keys_.push_back(row.key);
    g.texts_.push_back(row.text);
    g.q_.push_back(row.q);
    g.created_at_.push_back(row.created_at);
    g.tags_.push_back(row.tag);
    g.scopes_.push_back(row.scope);
    g.append_lower_text(row.text);
  }
  g.built_node_count_ = n;

  // Resolve the edge rows; rows naming an unknown node are dropped.
  struct Resolved {
    std::uint32_t from;
    std::uint32_t to;
    float base;
    std::uint8_t kind;
    std::uint8_t enabled;
  };
  std::vector<Resolved> resolved;
  resolved.reserve(edges.size());
  std::vector<std::uint32_t> out_count(n, 0);
  for (const auto& e : edges) {
    auto from = g.key_index_.find(std::string_view(e.from));
    if (from == g.key_index_.end()) continue;
    auto to = g.key_index_.find(std::string_view(e.to));
    if (to == g.key_index_.end()) continue;
    resolved.push_back({from->second, to->second, e.weight, e.kind, static_cast<std::uint8_t>(e.enabled ? 1 : 0)});
    ++out_count[from->second];
  }
  const std::size_t m = resolved.size();

  // Forward CSR: each source's edges in edge-row order (a stable bucket fill).
  g.row_ptr_.assign(std::size_t{n} + 1, 0);
  for (std::uint32_t v = 0; v < n; ++v) g.row_ptr_[v + 1] = g.row_ptr_[v] + out_count[v];
  g.targets_.resize(m);
  g.weights_.resize(m);
  g.base_weights_.resize(m);
  g.kinds_.resize(m);
  g.enabled_.resize(m);
  std::vector<std::uint32_t> cursor(g.row_ptr_.begin(), g.row_ptr_.end() - 1);
  std::vector<std::uint32_t> in_count(n, 0);
  for (const auto& e : resolved) {
    const std::uint32_t s = cursor[e.from]++;
    g.targets_[s] = e.to;
    g.base_weights_[s] = e.base;
    g.weights_[s] = e.base * relation_factor(e.kind);
    g.kinds_[s] = e.kind;
    g.enabled_[s] = e.enabled;
    ++in_count[e.to];
  }

  // Reverse CSR: a target's in-edges by source index, then slot.
  g.row_ptr_rev_.assign(std::size_t{n} + 1, 0);
  for (std::uint32_t v = 0; v < n; ++v) g.row_ptr_rev_[v + 1] = g.row_ptr_rev_[v] + in_count[v];
  g.rev_sources_.resize(m);
  g.rev_weights_.resize(m);
  g.rev_slots_.resize(m);
  cursor.assign(g.row_ptr_rev_.begin(), g.row_ptr_rev_.end() - 1);
  for (std::uint32_t v = 0; v < n; ++v) {
    for (std::uint32_t s = g.row_ptr_[v]; s < g.row_ptr_[v + 1]; ++s) {
      const std::uint32_t r = cursor[g.targets_[s]]++;
      g.rev_sources_[r] = v;
      g.rev_weights_[r] = g.weights_[s];
      g.rev_slots_[r] = s;
    }
  }

  g.term_index_ = std::move(terms);
  return g;
}

void ActivationGraph::append_lower_text(std::string_view text) {
  lower_texts_ += to_lower(text);
  lower_offsets_.push_back(lower_texts_.size());
}

void ActivationGraph::index_node_terms(std::uint32_t v) { add_terms(term_index_, texts_[v], v); }

std::optional<std::uint32_t> ActivationGraph::find(std::string_view key) const {
  auto it = key_index_.find(key);
  if (it == key_index_.end()) return std::nullopt;
  return it->second;
}

std::span<const std::uint32_t> ActivationGraph::term_postings(std::string_view term) const {
  auto it = term_index_.find(term);
  if (it == term_index_.end()) return {};
  return it->second;
}

std::uint32_t ActivationGraph::slot_owner(std::uint32_t slot) const {
  // The last node whose range starts at or before the slot; nodes with empty
  // ranges before it share its start and are skipped by upper_bound.
  auto it = std::upper_bound(row_ptr_.begin(), row_ptr_.end(), slot);
  return static_cast<std::uint32_t>(it - row_ptr_.begin() - 1);
}

namespace {
const std::vector<OverflowEdge> kNoOverflow;

std::span<const OverflowEdge> overflow_of(const std::unordered_map<std::uint32_t, std::vector<OverflowEdge>>& map,
                                          std::uint32_t v) {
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
  for (std::uint32_t r = row_ptr_rev_[v]; r < row_ptr_rev_[v + 1]; ++r) {
    if (enabled_[rev_slots_[r]]) out.push_back(rev_sources_[r]);
  }
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ActivationGraph::forward_slots(std::uint32_t v) const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  out.reserve(row_ptr_[v + 1] - row_ptr_[v]);
  for (std::uint32_t s = row_ptr_[v]; s < row_ptr_[v + 1]; ++s) out.emplace_back(targets_[s], s);
  return out;
}

namespace {

// Heap bytes of one allocation of `n` bytes under glibc malloc: 8 bytes of
// header, rounded up to 16, at least 32.
std::size_t heap_block(std::size_t n) {
  if (n == 0) return 0;
  return std::max<std::size_t>(32, (n + 8 + 15) / 16 * 16);
}

// Heap bytes of a string's buffer beyond the object itself (short strings
// live inside the object).
std::size_t string_heap(const std::string& s) {
  constexpr std::size_t kInline = 15;
  return s.capacity() > kInline ? heap_block(s.capacity() + 1) : 0;
}

template <class T>
std::size_t vector_heap(const std::vector<T>& v) {
  return heap_block(v.capacity() * sizeof(T));
}

// One hash-table node holds the value, a next pointer and (for string keys)
// the cached hash; plus the bucket array.
template <class Map>
std::size_t table_heap(const Map& map, std::size_t node_bytes) {
  return heap_block(map.bucket_count() * sizeof(void*)) + map.size() * heap_block(node_bytes);
}

}  // namespace

std::size_t ActivationGraph::memory_bytes() const {
  std::size_t bytes = sizeof(*this);
  bytes += vector_heap(keys_) + vector_heap(texts_) + vector_heap(q_) + vector_heap(created_at_) +
           vector_heap(tags_) + vector_heap(scopes_) + vector_heap(lower_offsets_);
  bytes += string_heap(lower_texts_);
  for (const auto& s : keys_) bytes += string_heap(s);
  for (const auto& s : texts_) bytes += string_heap(s);
  for (const auto& s : tags_) bytes += s ? string_heap(*s) : 0;
  for (const auto& s : scopes_) bytes += s ? string_heap(*s) : 0;

  bytes += vector_heap(row_ptr_) + vector_heap(targets_) + vector_heap(weights_) + vector_heap(base_weights_) +
           vector_heap(kinds_) + vector_heap(enabled_);
  bytes += vector_heap(row_ptr_rev_) + vector_heap(rev_sources_) + vector_heap(rev_weights_) +
           vector_heap(rev_slots_);

  for (const auto* lists : {&overflow_out_, &overflow_in_}) {
    bytes += table_heap(*lists, sizeof(void*) + sizeof(std::pair<const std::uint32_t, std::vector<OverflowEdge>>));
    for (const auto& [v, list] : *lists) bytes += vector_heap(list);
  }
  bytes += table_heap(key_index_, sizeof(void*) + sizeof(KeyIndex::value_type) + sizeof(std::size_t));
  for (const auto& [key, v] : key_index_) bytes += string_heap(key);
  bytes += table_heap(term_index_, sizeof(void*) + sizeof(TermIndex::value_type) + sizeof(std::size_t));
  for (const auto& [term, list] : term_index_) bytes += string_heap(term) + vector_heap(list);
  bytes += table_heap(retired_, sizeof(void*) + sizeof(std::uint32_t));
  return bytes;
}

}  // namespace quorvane::hippocampus
