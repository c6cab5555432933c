// Random sequences of live mutations and learning spreads against a plain
// reference model (adjacency lists, brute-force fact links, a dense
// hop-by-hop spread); the graph's CSR invariants are checked after each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "core/hippocampus/fact_links.h"
#include "core/hippocampus/graph.h"
#include "core/text/tokenizer.h"
#include "core/util/text.h"

namespace quorvane::hippocampus {
namespace {

// Expected state of one CSR slot from the initial build. The learning step changes base, while
// rev_weight keeps the effective weight from build time, because check_invariants expects the
// reverse weights never to be refreshed.
struct RefCsrEdge {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  float base = 0.0f;
  float rev_weight = 0.0f;  // effective weight at the build
  std::uint8_t kind = 0;
  bool enabled = true;
};

// Expected state of one edge linked after the build, keyed by (from, to) in Model::overflow so
// that a repeated link overwrites the entry instead of adding one.
struct RefOverflow {
  float weight = 0.0f;
  std::uint8_t kind = 0;
  bool enabled = true;
};

std::set<std::string> distinct_terms(std::string_view text) {
  auto tokens = tokenize(text, false);
  return {tokens.begin(), tokens.end()};
}

// Reference model of the graph: node rows by index, a key map in which a later row takes over a
// key, the build's edges, later links and the retired set.
struct Model {
  std::vector<GraphNodeRow> nodes;
  std::map<std::string, std::uint32_t> keys;
  // Node count at build time; nodes appended afterwards must have empty forward CSR rows.
  std::uint32_t built = 0;
  std::vector<RefCsrEdge> csr;  // edges of the build in edge-row order
  std::map<std::pair<std::uint32_t, std::uint32_t>, RefOverflow> overflow;
  // link() erases both endpoints from this set, so linking a retired fact node revives it.
  std::set<std::uint32_t> retired;

  // Returns the existing index for a known key and leaves that row untouched; otherwise it appends
  // the row. With 30 nodes, for example, a new key gets index 30.
  std::uint32_t get_or_insert(GraphNodeRow row) {
    if (auto it = keys.find(row.key); it != keys.end()) return it->second;
    const auto v = static_cast<std::uint32_t>(nodes.size());
    keys[row.key] = v;
    nodes.push_back(std::move(row));
    return v;
  }

  float link(std::uint32_t a, std::uint32_t b, std::uint8_t kind, float weight) {
    // Stores and returns the effective weight, for example 1.0 of kind prevented gives -0.3, so
    // the caller can compare it with the graph's return value.
    const float w = weight * relation_factor(kind);
    retired.erase(a);
    retired.erase(b);
    // For an existing pair only the weight and enabled flag change; the kind of the first link is
    // kept.
    auto [it, inserted] = overflow.try_emplace({a, b}, RefOverflow{w, kind, true});
    if (!inserted) {
      it->second.weight = w;
      it->second.enabled = true;
    }
    return w;
  }

  std::uint64_t disable(const std::string& from, const std::string& to) {
    auto f = keys.find(from), t = keys.find(to);
    // Unknown keys disable nothing and count 0.
    if (f == keys.end() || t == keys.end()) return 0;
    std::uint64_t n = 0;
    // Each enabled build slot for the pair counts once, so duplicate edges add one apiece; slots
    // that are already disabled are not counted again.
    for (auto& e : csr) {
      if (e.from == f->second && e.to == t->second && e.enabled) {
        e.enabled = false;
        ++n;
      }
    }
    if (auto it = overflow.find({f->second, t->second}); it != overflow.end() && it->second.enabled) {
      it->second.enabled = false;
      n += 2;  // listed under both ends
    }
    return n;
  }

  // The fact-link rule by brute force over every chunk node's text.
  std::vector<FactLink> fact_links(std::uint32_t fact) const {
    const auto& row = nodes[fact];
    std::optional<std::string> required;
    // A scope with a colon restricts links to chunks tagged with its last segment, so task:t1
    // requires tag t1; user or agent require nothing.
    if (row.scope && row.scope->find(':') != std::string::npos) required = row.scope->substr(row.scope->rfind(':') + 1);
    std::map<std::uint32_t, std::uint32_t> count;
    for (const auto& term : distinct_terms(row.text)) {
      if (is_generic_term(term)) continue;
      std::vector<std::uint32_t> holders;
      // Fact and scope nodes are never holders, so facts cannot link to each other through shared
      // terms.
      for (std::uint32_t v = 0; v < nodes.size(); ++v) {
        if (!is_fact_or_scope_key(nodes[v].key) && distinct_terms(nodes[v].text).contains(term)) holders.push_back(v);
      }
      // Over-common terms are skipped before the tag filter, so untagged holders still count
      // toward the limit.
      if (holders.size() > kMaxTermChunks) continue;
      for (auto v : holders) {
        if (!required || (nodes[v].tag && *nodes[v].tag == *required)) ++count[v];
      }
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cands;
    for (auto [v, c] : count) {
      // Pairs are (count, node), and the map yields nodes in ascending order, so the stable sort
      // by count keeps ties in index order.
      if (c >= kMinSharedTerms) cands.emplace_back(c, v);
    }
    std::stable_sort(cands.begin(), cands.end(), [](auto& a, auto& b) { return a.first > b.first; });
    if (cands.size() > kMaxLinksPerFact) cands.resize(kMaxLinksPerFact);
    std::vector<FactLink> out;
    for (auto [c, v] : cands) out.push_back({v, fact_link_weight(c)});
    return out;
  }
};

// Spreading exactly as the algorithm reads: every node scanned at every hop.
std::vector<ActivatedNode> reference_spread(const ActivationGraph& g, std::span<const std::uint32_t> seeds,
                                            std::uint8_t direction) {
  const std::size_t n = g.node_count();
  const float thr = g.threshold();
  std::vector<float> act(n, 0.0f);
  // 255 marks a node not yet reached; seeds start at hop 0.
  std::vector<std::uint8_t> hop(n, 255);
  std::vector<SpreadOrigin> origin(n);
  for (auto s : seeds) {
    // Seed activation is 0.5·q + 0.5, so q = 0.5 gives 0.75; a seed listed twice is simply set
    // again.
    act[s] = 0.5f * g.q(s) + 0.5f;
    hop[s] = 0;
  }
  // Fact and co-occurrence edges divide the sender's activation among themselves; other kinds pass
  // it on whole.
  auto split = [](std::uint8_t k) { return k == kFact || k == kCooccurrence; };
  for (std::uint64_t h = 1; h <= g.max_hops(); ++h) {
    std::vector<float> next(n, 0.0f);
    std::vector<SpreadOrigin> next_origin(n);
    // Contributions to a target are summed. Its origin keeps the single largest-magnitude
    // contribution, and on a tie it keeps the first one offered, which comes from the lowest
    // sender index in this scan.
    auto offer = [&](std::uint32_t t, float c, std::uint32_t u, std::uint8_t kind) {
      next[t] += c;
      if (next_origin[t].kind == kNoKind || std::fabs(c) > std::fabs(next_origin[t].contribution)) {
        next_origin[t] = {u, c, kind};
      }
    };
    for (std::uint32_t u = 0; u < n; ++u) {
      const float w = act[u];
      // The negated >= skips NaN too. Every node above threshold sends again at every hop, not
      // only newly reached ones.
      if (!(std::fabs(w) >= thr)) continue;
      if (direction == kForward) {
        std::uint32_t k = 0;
        for (auto s = g.row_ptr()[u]; s < g.row_ptr()[u + 1]; ++s) k += g.enabled()[s] == 1 && split(g.kinds()[s]);
        // For example, w = 0.6 with three enabled split edges sends 0.2 along each before weight
        // and decay, while a caused edge from the same node carries the full 0.6.
        const float share = k > 0 ? w / static_cast<float>(k) : w;
        for (auto s = g.row_ptr()[u]; s < g.row_ptr()[u + 1]; ++s) {
          if (g.enabled()[s] == 1)
            offer(g.targets()[s], (split(g.kinds()[s]) ? share : w) * g.weights()[s] * g.decay(), u, g.kinds()[s]);
        }
        // Overflow edges carry the full activation even for split kinds, using their stored
        // effective weight.
        for (const auto& e : g.overflow_out(u)) {
          if (e.enabled == 1) offer(e.node, e.weight * w * g.decay(), u, e.kind);
        }
      } else {
        std::uint32_t k = 0;
        // The reverse pass walks in-edges through the reverse CSR. It reads enabled and kind via
        // the slot map but takes the weight from rev_weights.
        for (auto r = g.row_ptr_rev()[u]; r < g.row_ptr_rev()[u + 1]; ++r) {
          const auto s = g.rev_slots()[r];
          k += g.enabled()[s] == 1 && split(g.kinds()[s]);
        }
        const float share = k > 0 ? w / static_cast<float>(k) : w;
        for (auto r = g.row_ptr_rev()[u]; r < g.row_ptr_rev()[u + 1]; ++r) {
          const auto s = g.rev_slots()[r];
          if (g.enabled()[s] == 1)
            offer(g.rev_sources()[r], (split(g.kinds()[s]) ? share : w) * g.rev_weights()[r] * g.decay(), u,
                  g.kinds()[s]);
        }
        for (const auto& e : g.overflow_in(u)) {
          if (e.enabled == 1) offer(e.node, e.weight * w * g.decay(), u, e.kind);
        }
      }
    }
    // Sums are clamped to [-1, 1] before comparison, so many strong senders cannot push a node
    // past 1.
    for (auto& x : next) x = std::clamp(x, -1.0f, 1.0f);
    bool changed = false;
    for (std::uint32_t v = 0; v < n; ++v) {
      if (!(std::fabs(next[v]) >= thr)) continue;
      // Only a node crossing the threshold for the first time keeps the loop going; stronger
      // values for nodes already active still update below.
      if (std::fabs(act[v]) < thr) changed = true;
      // A node keeps its earliest hop and origin unless a later hop brings a larger magnitude.
      if (std::fabs(next[v]) > std::fabs(act[v])) {
        act[v] = next[v];
        hop[v] = static_cast<std::uint8_t>(h);
        origin[v] = next_origin[v];
      }
    }
    if (!changed) break;
  }
  std::vector<ActivatedNode> out;
  for (std::uint32_t v = 0; v < n; ++v) {
    // Retired nodes still spread activation but are left out of the result.
    if (std::fabs(act[v]) >= thr && !g.is_retired(v)) {
      const auto tag = g.tag(v);
      out.push_back({std::string(g.text(v)), tag ? std::optional<std::string>(*tag) : std::nullopt, origin[v], v,
                     act[v], hop[v]});
    }
  }
  // By magnitude, strongest first; NaN (never expected here) sorts last.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (std::isnan(a.activation)) return false;
    if (std::isnan(b.activation)) return true;
    return std::fabs(a.activation) > std::fabs(b.activation);
  });
  return out;
}

// Compares every array of g with the model: node fields, key lookup, forward CSR, reverse CSR as a
// permutation of forward slots, mirrored overflow lists, the retired set and the term index. Its
// ASSERTs return early from a void function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void check_invariants(const ActivationGraph& g, const Model& m) {
  const std::size_t n = m.nodes.size();
  ASSERT_EQ(g.node_count(), n);
  ASSERT_EQ(g.built_node_count(), m.built);
  for (std::uint32_t v = 0; v < n; ++v) {
    const auto& r = m.nodes[v];
    ASSERT_EQ(g.key(v), r.key);
    ASSERT_EQ(g.text(v), r.text);
    ASSERT_EQ(g.tag(v), r.tag);
    ASSERT_EQ(g.scope(v), r.scope);
    ASSERT_EQ(g.created_at(v), r.created_at);
    ASSERT_EQ(g.q(v), r.q);
  }
  ASSERT_EQ(g.key_count(), m.keys.size());
  for (const auto& [key, v] : m.keys) ASSERT_EQ(g.find(key), std::optional<std::uint32_t>(v)) << key;

  // Forward CSR.
  const auto row_ptr = g.row_ptr();
  const std::size_t slots = g.edge_count();
  ASSERT_EQ(row_ptr.size(), n + 1);
  ASSERT_EQ(row_ptr[0], 0u);
  ASSERT_EQ(row_ptr[n], slots);
  for (std::size_t v = 0; v < n; ++v) {
    ASSERT_LE(row_ptr[v], row_ptr[v + 1]);
    // Nodes appended after the build get empty forward rows; their edges live only in overflow.
    if (v >= m.built) {
      ASSERT_EQ(row_ptr[v], row_ptr[v + 1]);
    }
  }
  ASSERT_EQ(g.weights().size(), slots);
  ASSERT_EQ(g.base_weights().size(), slots);
  ASSERT_EQ(g.kinds().size(), slots);
  ASSERT_EQ(g.enabled().size(), slots);
  ASSERT_EQ(m.csr.size(), slots);
  std::vector<std::vector<const RefCsrEdge*>> by_source(n);
  // Model edges are grouped by source in their original order, so the build must place each
  // source's slots in edge-row order.
  for (const auto& e : m.csr) by_source[e.from].push_back(&e);
  for (std::uint32_t v = 0; v < n; ++v) {
    ASSERT_EQ(row_ptr[v + 1] - row_ptr[v], by_source[v].size());
    for (std::uint32_t i = 0; i < by_source[v].size(); ++i) {
      const std::uint32_t s = row_ptr[v] + i;
      const RefCsrEdge& e = *by_source[v][i];
      ASSERT_EQ(g.targets()[s], e.to);
      ASSERT_LT(g.targets()[s], n);
      ASSERT_EQ(g.base_weights()[s], e.base);
      // The effective weight follows the current base, which learning changes, times the relation
      // factor.
      ASSERT_EQ(g.weights()[s], e.base * relation_factor(e.kind));
      ASSERT_EQ(g.kinds()[s], e.kind);
      ASSERT_EQ(g.enabled()[s], e.enabled ? 1 : 0);
      ASSERT_EQ(g.slot_owner(s), v);
    }
  }

  // Reverse CSR: a permutation of the slots, grouped by target, ordered by (source, slot).
  const auto row_ptr_rev = g.row_ptr_rev();
  ASSERT_EQ(row_ptr_rev.size(), n + 1);
  ASSERT_EQ(row_ptr_rev[0], 0u);
  ASSERT_EQ(row_ptr_rev[n], slots);
  ASSERT_EQ(g.rev_sources().size(), slots);
  ASSERT_EQ(g.rev_weights().size(), slots);
  ASSERT_EQ(g.rev_slots().size(), slots);
  std::vector<bool> seen(slots, false);
  for (std::uint32_t t = 0; t < n; ++t) {
    ASSERT_LE(row_ptr_rev[t], row_ptr_rev[t + 1]);
    for (auto r = row_ptr_rev[t]; r < row_ptr_rev[t + 1]; ++r) {
      const auto s = g.rev_slots()[r];
      ASSERT_LT(s, slots);
      ASSERT_FALSE(seen[s]);
      seen[s] = true;
      ASSERT_EQ(g.targets()[s], t);
      ASSERT_EQ(g.slot_owner(s), g.rev_sources()[r]);
      if (r > row_ptr_rev[t]) {
        ASSERT_LT(g.rev_slots()[r - 1], s);  // slots ascend, so sources do too
      }
    }
  }
  std::vector<float> rev_by_slot(slots);
  // Scatters the reverse weights back into slot order so they can be matched, source by source,
  // with the model's build-time weights.
  for (std::size_t r = 0; r < slots; ++r) rev_by_slot[g.rev_slots()[r]] = g.rev_weights()[r];
  for (std::uint32_t v = 0, s = 0; v < n; ++v) {
    for (const RefCsrEdge* e : by_source[v]) ASSERT_EQ(rev_by_slot[s++], e->rev_weight);
  }

  // Overflow lists mirror each other and match the model.
  std::map<std::pair<std::uint32_t, std::uint32_t>, RefOverflow> out_edges, in_edges;
  // Each overflow edge must appear exactly once in its source's out list and once in its target's
  // in list, with the same weight, kind and flag.
  for (const auto& [a, list] : g.overflow_out_lists()) {
    ASSERT_LT(a, n);
    for (const auto& e : list) {
      ASSERT_LT(e.node, n);
      ASSERT_TRUE(out_edges.emplace(std::pair{a, e.node}, RefOverflow{e.weight, e.kind, e.enabled == 1}).second);
    }
  }
  for (const auto& [b, list] : g.overflow_in_lists()) {
    ASSERT_LT(b, n);
    for (const auto& e : list) {
      ASSERT_TRUE(in_edges.emplace(std::pair{e.node, b}, RefOverflow{e.weight, e.kind, e.enabled == 1}).second);
    }
  }
  ASSERT_EQ(out_edges.size(), m.overflow.size());
  ASSERT_EQ(in_edges.size(), m.overflow.size());
  for (const auto& [pair, ref] : m.overflow) {
    for (const auto* edges : {&out_edges, &in_edges}) {
      const auto it = edges->find(pair);
      ASSERT_NE(it, edges->end());
      ASSERT_EQ(it->second.weight, ref.weight);
      ASSERT_EQ(it->second.kind, ref.kind);
      ASSERT_EQ(it->second.enabled, ref.enabled);
    }
  }
  ASSERT_EQ(std::set<std::uint32_t>(g.retired().begin(), g.retired().end()), m.retired);

  // Term index: every chunk node under each of its distinct terms, once, in index order.
  std::size_t postings = 0;
  const TermIndex& terms = g.term_index();
  for (std::size_t id = 0; id < terms.size(); ++id) {
    const std::string term(terms.term(id));
    const auto list = terms.postings_at(id);
    postings += list.size();
    for (std::size_t i = 0; i < list.size(); ++i) {
      ASSERT_LT(list[i], n);
      if (i > 0) {
        ASSERT_LT(list[i - 1], list[i]);
      }
      ASSERT_FALSE(is_fact_or_scope_key(g.key(list[i])));
      ASSERT_TRUE(distinct_terms(g.text(list[i])).contains(term));
    }
  }
  std::size_t expected_postings = 0;
  for (const auto& node : m.nodes) {
    // Each chunk node contributes one posting per distinct term, so the text redis redis cache
    // adds two.
    if (!is_fact_or_scope_key(node.key)) expected_postings += distinct_terms(node.text).size();
  }
  ASSERT_EQ(postings, expected_postings);
}

// Sixteen words, so random texts overlap often enough to form fact links; two are capitalised and
// one is non-ASCII, which exercises case folding in seeding.
constexpr std::array<const char*, 16> kWords = {"redis",   "cache", "deploy",  "rollback", "Postgres", "schema",
                                                "timeout", "retry", "queue",   "worker",   "tokens",   "index",
                                                "Ärger",   "build", "latency", "shard"};

class GraphPropertyTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(GraphPropertyTest, RandomMutationsKeepInvariantsAndMatchTheModel) {
  std::mt19937 rng(GetParam());
  auto pick = [&](std::size_t bound) { return static_cast<std::size_t>(rng() % bound); };
  auto text_of = [&](std::size_t words) {
    std::string out;
    for (std::size_t i = 0; i < words; ++i)
      out += std::string(kWords[pick(kWords.size())]) + (i + 1 < words ? " " : "");
    return out;
  };
  // Weights in eighths from 0 to 1.5; a draw of 12 gives 1.5.
  auto weight = [&] { return static_cast<float>(pick(13)) / 8.0f; };
  const std::array<std::string, 4> scopes = {"user", "agent", "task:t1", "task:t2"};
  // Half the draws give chunk keys c0 to c59, a quarter give fact keys and a quarter give scope
  // keys.
  auto key_pool = [&] {
    switch (pick(4)) {
      case 0:
        return "fact:" + std::to_string(pick(10));
      case 1:
        return "scope:" + scopes[pick(scopes.size())];
      default:
        return "c" + std::to_string(pick(60));
    }
  };

  // The build: chunk rows (a duplicate key now and then), a few fact and
  // scope rows, edges of every kind, some naming unknown nodes.
  Model m;
  std::vector<GraphNodeRow> rows;
  const std::size_t node_rows = 20 + pick(30);
  for (std::size_t i = 0; i < node_rows; ++i) {
    // One row in eight takes a pool key, so fact and scope keys also occur among built nodes, and
    // keys repeat.
    std::string key = pick(8) == 0 ? key_pool() : "c" + std::to_string(pick(60));
    std::optional<std::string> tag;
    if (pick(2) == 0) tag = pick(2) == 0 ? "t1" : "t2";
    rows.push_back(GraphNodeRow{.key = key,
                                .text = text_of(2 + pick(5)),
                                .tag = tag,
                                .scope = std::nullopt,
                                .created_at = static_cast<std::int64_t>(pick(5)),
                                .q = weight() / 2.0f});
  }
  // Later rows overwrite earlier entries, matching the build, where a repeated key resolves to its
  // last row.
  for (std::size_t i = 0; i < rows.size(); ++i) m.keys[rows[i].key] = static_cast<std::uint32_t>(i);
  m.nodes = rows;
  m.built = static_cast<std::uint32_t>(rows.size());
  std::vector<GraphEdgeRow> edges;
  for (std::size_t i = 0, count = pick(80); i < count; ++i) {
    // About one edge in ten starts at ghost, which names no node; the build drops such edges, so
    // the model skips them.
    const auto& from = pick(10) == 0 ? std::string("ghost") : rows[pick(rows.size())].key;
    const auto& to = rows[pick(rows.size())].key;
    // Four edges in five start enabled, and the kinds cover all seven codes.
    edges.push_back({from, to, weight(), pick(5) != 0, static_cast<std::uint8_t>(pick(7))});
    if (from == "ghost") continue;
    const auto& e = edges.back();
    const float eff = e.weight * relation_factor(e.kind);
    m.csr.push_back({m.keys[from], m.keys[to], e.weight, eff, e.kind, e.enabled});
  }
  auto g = ActivationGraph::build(rows, edges);
  ASSERT_NO_FATAL_FAILURE(check_invariants(g, m));

  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    const auto n = static_cast<std::uint32_t>(m.nodes.size());
    switch (pick(7)) {
      case 0: {
        GraphNodeRow row{.key = key_pool(),
                         .text = text_of(1 + pick(5)),
                         .tag = std::nullopt,
                         .scope = std::nullopt,
                         .created_at = 3,
                         .q = 0.5f};
        if (pick(2) == 0) row.tag = "t1";
        // Both sides return the node's index, whether it already existed or was just appended.
        ASSERT_EQ(g.node_index_for_key(row), m.get_or_insert(row));
        break;
      }
      case 1: {
        const auto a = static_cast<std::uint32_t>(pick(n)), b = static_cast<std::uint32_t>(pick(n));
        const auto kind = static_cast<std::uint8_t>(pick(7));
        const float w = weight();
        ASSERT_EQ(g.link_nodes(a, b, kind, w), m.link(a, b, kind, w));
        break;
      }
      case 2: {
        // Mostly pairs that have edges, sometimes unknown keys.
        std::string from = key_pool(), to = key_pool();
        // Half the time the step picks an existing build pair, otherwise possibly an overflow
        // pair, otherwise random pool keys that may be unknown.
        if (!m.csr.empty() && pick(2) == 0) {
          const auto& e = m.csr[pick(m.csr.size())];
          from = m.nodes[e.from].key;
          to = m.nodes[e.to].key;
        } else if (!m.overflow.empty() && pick(2) == 0) {
          auto it = m.overflow.begin();
          std::advance(it, static_cast<std::ptrdiff_t>(pick(m.overflow.size())));
          from = m.nodes[it->first.first].key;
          to = m.nodes[it->first.second].key;
        }
        ASSERT_EQ(g.disable_edges_between(from, to), m.disable(from, to));
        break;
      }
      case 3: {
        // Fact ids 0 to 9 repeat, so a later call for the same id reuses the existing nodes,
        // keeping their first text and q, and relinks them with the new confidence.
        const auto id = static_cast<std::int64_t>(pick(10));
        const std::string key = kWords[pick(kWords.size())];
        const std::string value = text_of(2 + pick(4));
        const std::string scope = scopes[pick(scopes.size())];
        const float conf = weight() / 2.0f;
        g.link_fact_node(id, key, value, conf, scope);
        // Mirrors link_fact_node: a scope node, a fact node whose text is key: value, a no-effect
        // link from scope to fact weighted by the confidence, then fact links in both directions.
        const auto sv = m.get_or_insert(GraphNodeRow{.key = "scope:" + scope,
                                                     .text = "[" + scope + " scope]",
                                                     .tag = std::nullopt,
                                                     .scope = scope,
                                                     .created_at = 0,
                                                     .q = 0.5f});
        const auto fv = m.get_or_insert(GraphNodeRow{.key = "fact:" + std::to_string(id),
                                                     .text = key + ": " + value,
                                                     .tag = key,
                                                     .scope = scope,
                                                     .created_at = 0,
                                                     .q = conf});
        m.link(sv, fv, kNoEffect, conf);
        for (const auto& link : m.fact_links(fv)) {
          m.link(fv, link.chunk, kFact, link.weight);
          m.link(link.chunk, fv, kFact, link.weight);
        }
        break;
      }
      case 4: {
        std::vector<std::int64_t> ids;
        // Ids 10 and 11 never have fact nodes, so retiring them must leave the retired set
        // unchanged.
        for (std::size_t i = 0, count = pick(4); i < count; ++i) ids.push_back(static_cast<std::int64_t>(pick(12)));
        g.retire_fact_nodes(ids);
        for (auto id : ids) {
          if (auto it = m.keys.find("fact:" + std::to_string(id)); it != m.keys.end()) m.retired.insert(it->second);
        }
        break;
      }
      case 5: {
        std::vector<std::uint32_t> seeds;
        for (std::size_t i = 0, count = 1 + pick(3); i < count; ++i)
          seeds.push_back(static_cast<std::uint32_t>(pick(n)));
        const std::uint8_t direction = pick(2) == 0 ? kForward : kReverse;
        // The reference runs first because the learning call changes co-occurrence weights.
        const auto expected = reference_spread(g, seeds, direction);
        const auto got = g.spread_activation(seeds, direction, /*learn=*/true);
        ASSERT_EQ(got.size(), expected.size());
        std::set<std::uint32_t> returned;
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(got[i].node, expected[i].node);
          ASSERT_EQ(got[i].activation, expected[i].activation);
          ASSERT_EQ(got[i].hop, expected[i].hop);
          ASSERT_EQ(got[i].origin.kind, expected[i].origin.kind);
          if (got[i].origin.kind != kNoKind) {
            ASSERT_EQ(got[i].origin.predecessor, expected[i].origin.predecessor);
            ASSERT_EQ(got[i].origin.contribution, expected[i].origin.contribution);
          }
          returned.insert(got[i].node);
        }
        // Learning model: enabled build co-occurrence edges decay by 0.995 and gain 0.02 when both
        // ends were returned, capped at 2, so base 1.0 becomes 1.015. Overflow edges are left as
        // they are.
        for (auto& e : m.csr) {
          if (e.kind != kCooccurrence || !e.enabled) continue;
          const float x = 0.995f * e.base + (returned.contains(e.from) && returned.contains(e.to) ? 0.02f : 0.0f);
          e.base = x > 2.0f ? 2.0f : x;
        }
        break;
      }
      case 6: {
        store::CausalEdge e;
        // Keys up to c69 go beyond the build pool's c59, so this step also appends new chunk
        // nodes.
        e.from_id = "c" + std::to_string(pick(70));
        e.from_text = text_of(3);
        e.to_id = "c" + std::to_string(pick(70));
        e.to_text = text_of(3);
        // bogus is no relation name and parses to kNoEffect.
        e.relation = std::array{"caused", "enabled", "prevented", "no_effect", "co_occurrence", "bogus"}[pick(6)];
        e.confidence = weight();
        e.event_time = 42;
        if (pick(2) == 0) e.task_tag = "t2";
        const float got = g.link_causal_edge(e);
        // Only the source chunk takes the task tag.
        const auto a = m.get_or_insert(GraphNodeRow::for_chunk(e.from_id, e.from_text, 42, e.task_tag));
        const auto b = m.get_or_insert(GraphNodeRow::for_chunk(e.to_id, e.to_text, 42, std::nullopt));
        ASSERT_EQ(got, m.link(a, b, Relation::parse_code(e.relation), static_cast<float>(e.confidence)));
        break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(check_invariants(g, m));
    // The lower-cased text cache follows appended nodes.
    const std::string query = pick(2) == 0 ? std::string(kWords[pick(kWords.size())])
                                           : "s " + std::string(kWords[pick(kWords.size())]).substr(0, 2);
    std::vector<std::uint32_t> expected_seeds;
    // Expected seeds are the non-retired nodes whose lower-cased text contains the lower-cased
    // query, in index order.
    for (std::uint32_t v = 0; v < m.nodes.size(); ++v) {
      if (!m.retired.contains(v) && to_lower(m.nodes[v].text).find(to_lower(query)) != std::string::npos) {
        expected_seeds.push_back(v);
      }
    }
    ASSERT_EQ(g.seed_nodes(query, std::nullopt), expected_seeds) << query;
  }
}

// Seeds 1 to 20; the range excludes its end.
INSTANTIATE_TEST_SUITE_P(FixedSeeds, GraphPropertyTest, ::testing::Range(1u, 21u));

}  // namespace
}  // namespace quorvane::hippocampus
