// Live mutation of a built graph: appended nodes, overflow edges, disabled
// edges, facts written through and retired. None of it touches the CSR
// arrays beyond appending empty ranges and clearing enabled flags.
#include <fmt/format.h>

#include <algorithm>

#include "core/hippocampus/fact_links.h"
#include "core/hippocampus/graph.h"

namespace quorvane::hippocampus {

namespace {

// Adds (node, w, kind) to a list, or refreshes the entry for `node`: a
// refresh sets the weight and enables the edge but keeps its first kind.
void upsert_overflow(std::vector<OverflowEdge>& list, std::uint32_t node, float w, std::uint8_t kind) {
  // A linear scan keeps at most one entry per neighbour, so a list is never longer than the number
  // of distinct nodes linked through it.
  for (OverflowEdge& e : list) {
    if (e.node == node) {
      e.weight = w;
      e.enabled = 1;
      return;
    }
  }
  // A new entry starts enabled; the last field is the enabled flag the other methods clear.
  list.push_back(OverflowEdge{node, w, kind, 1});
}

}  // namespace

// A new node's index is the old node count; its text, tag, scope, time and q come from the row,
// and its CSR ranges are empty, so any edge it later gets lives in the overflow lists.
std::uint32_t ActivationGraph::node_index_for_key(GraphNodeRow row) {
  // An existing key wins and the row is dropped whole, so a node's text, tag, time and q never
  // change once it exists.
  if (auto v = find(row.key)) return *v;
  const auto v = static_cast<std::uint32_t>(node_count());
  append_node(row.key, row.text, row.tag, row.scope, row.created_at, row.q);
  // Repeating the last offset gives the new node an empty forward range: row_ptr {0, 1, 1} becomes
  // {0, 1, 1, 1}, so every CSR loop over it runs zero times. The reverse offsets get the same
  // treatment.
  row_ptr_.push_back(row_ptr_.back());
  row_ptr_rev_.push_back(row_ptr_rev_.back());
  // Fact and scope nodes stay out of the term postings; only other keys are indexed by their
  // words.
  if (!is_fact_or_scope_key(row.key)) index_node_terms(v);
  return v;
}

float ActivationGraph::link_nodes(std::uint32_t from, std::uint32_t to, std::uint8_t kind, float weight) {
  // Out-of-range indices return weight 0 and change nothing, not even the retired set.
  if (from >= node_count() || to >= node_count()) return 0.0f;
  // Linking un-retires both ends; add_link alone does not, which is how link_fact_node leaves
  // retired chunks retired.
  retired_.erase(from);
  retired_.erase(to);
  return add_link(from, to, kind, weight);
}

float ActivationGraph::add_link(std::uint32_t from, std::uint32_t to, std::uint8_t kind, float weight) {
  // The same scaled weight goes into from's out list and to's in list, so the two entries mirror
  // each other. A refresh keeps the first kind but stores the weight scaled by the new kind's
  // factor.
  const float w = weight * relation_factor(kind);
  upsert_overflow(overflow_out_[from], to, w, kind);
  upsert_overflow(overflow_in_[to], from, w, kind);
  return w;
}

// Keys without a node are ignored; the retired set makes a repeat call harmless.
void ActivationGraph::retire_chunk_node(std::string_view key) {
  if (auto v = find(key)) retired_.insert(*v);
}

// Counts every switched-off link in each place it is stored: each parallel CSR slot from -> to of
// any kind, plus an overflow edge once in the out list and once in the in list. Only enabled links
// are counted, so a repeat call returns 0; to -> from links are left alone.
std::uint64_t ActivationGraph::disable_edges_between(std::string_view from_key, std::string_view to_key) {
  const auto from = find(from_key);
  const auto to = find(to_key);
  if (!from || !to) return 0;
  const std::uint32_t f = *from, t = *to;
  std::uint64_t n = 0;
  for (std::uint32_t s = row_ptr_[f]; s < row_ptr_[f + 1]; ++s) {
    if (targets_[s] == t && enabled_[s] != 0) {
      enabled_[s] = 0;
      ++n;
    }
  }
  // find rather than operator[] keeps a node with no overflow edges from getting an empty list.
  if (auto it = overflow_out_.find(f); it != overflow_out_.end()) {
    for (OverflowEdge& e : it->second) {
      if (e.node == t && e.enabled != 0) {
        e.enabled = 0;
        ++n;
      }
    }
  }
  if (auto it = overflow_in_.find(t); it != overflow_in_.end()) {
    for (OverflowEdge& e : it->second) {
      if (e.node == f && e.enabled != 0) {
        e.enabled = 0;
        ++n;
      }
    }
  }
  return n;
}

// Switches off enabled from -> to links of one kind until at most `keep` remain. The overflow edge
// goes first, then CSR slots from the end of the row: two caused slots plus an overflow edge with
// keep 2 turn off the overflow edge; keep 1 then turns off the later slot.
std::uint64_t ActivationGraph::trim_edges_of_kind(std::string_view from_key, std::string_view to_key,
                                                  std::uint8_t kind, std::uint64_t keep) {
  const auto from = find(from_key);
  const auto to = find(to_key);
  if (!from || !to) return 0;
  const std::uint32_t f = *from, t = *to;
  std::vector<std::uint32_t> slots;
  for (std::uint32_t s = row_ptr_[f]; s < row_ptr_[f + 1]; ++s) {
    if (targets_[s] == t && kinds_[s] == kind && enabled_[s] != 0) slots.push_back(s);
  }
  OverflowEdge* out = nullptr;
  if (auto it = overflow_out_.find(f); it != overflow_out_.end()) {
    for (OverflowEdge& e : it->second) {
      // The upsert keeps at most one out entry per target, so at most one entry can match here.
      if (e.node == t && e.kind == kind && e.enabled != 0) out = &e;
    }
  }
  std::uint64_t enabled = slots.size() + (out ? 1 : 0);
  std::uint64_t n = 0;
  if (enabled > keep && out) {
    out->enabled = 0;
    if (auto it = overflow_in_.find(t); it != overflow_in_.end()) {
      for (OverflowEdge& e : it->second) {
        // The mirrored in-list entry goes off with the out entry but is counted once, unlike
        // disable_edges_between, which counts both.
        if (e.node == f) e.enabled = 0;
      }
    }
    --enabled;
    ++n;
  }
  while (enabled > keep && !slots.empty()) {
    enabled_[slots.back()] = 0;
    slots.pop_back();
    --enabled;
    ++n;
  }
  return n;
}

// The scope node is found or made first, then the fact node keyed by id. The scope -> fact link's
// weight is the confidence scaled by the kNoEffect factor. Chunks that fact_links_for picks get
// links in both directions, and a repeat call only refreshes those entries.
void ActivationGraph::link_fact_node(std::int64_t id, std::string_view fact_key, std::string_view value,
                                     float confidence, std::string_view scope_text) {
  const std::uint32_t scope_node = node_index_for_key(GraphNodeRow{.key = fmt::format("scope:{}", scope_text),
                                                                   .text = fmt::format("[{} scope]", scope_text),
                                                                   .tag = std::nullopt,
                                                                   .scope = std::string(scope_text),
                                                                   .created_at = 0,
                                                                   .q = 0.5f});
  const std::uint32_t fact_node = node_index_for_key(GraphNodeRow{.key = fmt::format("fact:{}", id),
                                                                  .text = fmt::format("{}: {}", fact_key, value),
                                                                  .tag = std::string(fact_key),
                                                                  .scope = std::string(scope_text),
                                                                  .created_at = 0,
                                                                  .q = confidence});
  // link_nodes un-retires both nodes, so writing a fact again brings back a fact node retired
  // earlier.
  link_nodes(scope_node, fact_node, kNoEffect, confidence);

  // The rule reads the fact as the graph holds it, which for a node that
  // already existed may differ from the arguments.
  auto tag_of = [this](std::uint32_t v) { return tag(v); };
  // A chunk the fact shares words with stays retired: a fact is no lesson.
  const auto links = fact_links_for(text(fact_node), scope(fact_node), term_index_, tag_of);
  for (const FactLink& link : links) {
    add_link(fact_node, link.chunk, kFact, link.weight);
    add_link(link.chunk, fact_node, kFact, link.weight);
  }
}

// Ids without a node are skipped, and an empty span retires nothing.
void ActivationGraph::retire_fact_nodes(std::span<const std::int64_t> ids) {
  for (std::int64_t id : ids) {
    if (auto v = find(fmt::format("fact:{}", id))) retired_.insert(*v);
  }
}

// The cause takes the edge's task tag and the effect none; both take event_time as created_at when
// new. An existing node keeps its text and tag. The result is the confidence scaled by the
// relation's factor, and both ends are un-retired.
float ActivationGraph::link_causal_edge(const store::CausalEdge& edge) {
  const std::uint32_t cause =
      node_index_for_key(GraphNodeRow::for_chunk(edge.from_id, edge.from_text, edge.event_time, edge.task_tag));
  const std::uint32_t effect =
      node_index_for_key(GraphNodeRow::for_chunk(edge.to_id, edge.to_text, edge.event_time, std::nullopt));
  return link_nodes(cause, effect, Relation::parse_code(edge.relation), static_cast<float>(edge.confidence));
}

}  // namespace quorvane::hippocampus
