// Seeding by substring and spreading activation over the graph.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/hippocampus/graph.h"
#include "core/hippocampus/substring.h"
#include "core/util/text.h"

namespace quorvane::hippocampus {

namespace {

// Learning: every enabled co-occurrence edge of the CSR keeps 99.5% of its
// weight, plus a bonus when both its ends were returned, up to a ceiling.
constexpr float kCoactivationBonus = 0.02f;
constexpr float kRetention = 0.995f;
constexpr float kWeightCeiling = 2.0f;

constexpr bool is_split_kind(std::uint8_t kind) { return kind == kFact || kind == kCooccurrence; }

// Orders results by magnitude, strongest first. NaN is weaker than anything,
// so the order stays strict and weak whatever the values.
bool stronger(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return std::fabs(a) > std::fabs(b);
}

}  // namespace

std::vector<std::uint32_t> ActivationGraph::seed_nodes(std::string_view query,
                                                       const std::optional<std::string>& task_tag) const {
  std::vector<std::uint32_t> seeds;
  const std::string needle = to_lower(query);
  if (trim(needle).empty()) return seeds;

  auto keep = [&](std::uint32_t v) {
    return !is_retired(v) && (!task_tag || tag(v) == std::string_view(*task_tag));
  };

  // A needle of at least one gram: only nodes whose gram signature holds all
  // of the needle's can contain it; each of those is searched alone.
  if (const auto sig = GramSignatures::of_needle(needle)) {
    std::vector<std::uint32_t> candidates;
    gram_signatures_.candidates(*sig, candidates);
    for (const std::uint32_t v : candidates) {
      if (find_bytes(lower_text(v), needle, 0) != std::string_view::npos && keep(v)) seeds.push_back(v);
    }
    return seeds;
  }

  // Shorter needles: one search over all lower-cased texts end to end. A hit
  // that runs past the end of its node's text is no match in that node, and
  // no later hit starting in the same node could be: the search resumes at
  // the next node.
  const std::size_t total = lower_blob_.size();
  std::size_t pos = 0;
  while (pos < total) {
    const std::size_t at = find_bytes(lower_blob_, needle, pos);
    if (at == std::string_view::npos) break;
    auto owner = std::upper_bound(lower_offsets_.begin(), lower_offsets_.end(), at) - 1;
    const auto v = static_cast<std::uint32_t>(owner - lower_offsets_.begin());
    const std::size_t end = lower_offsets_[v + 1];
    if (at + needle.size() <= end && keep(v)) seeds.push_back(v);
    pos = end;
  }
  return seeds;
}

std::vector<ActivatedNode> ActivationGraph::spread_activation(std::span<const std::uint32_t> seeds,
                                                              std::uint8_t direction, bool learn) {
  std::vector<ActivatedNode> results = spread_only(seeds, direction, scratch_);
  if (learn) learn_from(results);
  return results;
}

void ActivationGraph::learn_from(std::span<const ActivatedNode> results) {
  SpreadScratch& w = scratch_;
  if (w.returned.size() < q_.size()) w.returned.resize(q_.size(), 0);
  for (const auto& r : results) w.returned[r.node] = 1;
  for (std::size_t i = 0; i < cooccurrence_slots_.size(); ++i) {
    const std::uint32_t s = cooccurrence_slots_[i];
    if (enabled_[s] != 1) continue;
    const std::uint32_t u = cooccurrence_owners_[i];
    const float bonus = (w.returned[u] && w.returned[targets_[s]]) ? kCoactivationBonus : 0.0f;
    const float x = kRetention * base_weights_[s] + bonus;
    const float weight = x > kWeightCeiling ? kWeightCeiling : x;
    base_weights_[s] = weight;
    std::atomic_ref<float>(weights_[s]).store(weight, std::memory_order_relaxed);
  }
  for (const auto& r : results) w.returned[r.node] = 0;
}

std::vector<ActivatedNode> ActivationGraph::spread_only(std::span<const std::uint32_t> seeds, std::uint8_t direction,
                                                        SpreadScratch& w) const {
  const std::size_t n = q_.size();
  const float thr = threshold_;
  if (w.act.size() != n) {
    w.act.resize(n, 0.0f);
    w.next.resize(n, 0.0f);
    w.hop.resize(n, 255);
    w.touched.resize(n, 0);
    w.returned.resize(n, 0);
    w.origin.resize(n);
    w.next_origin.resize(n);
  }
  auto& act = w.act;
  auto& hop = w.hop;
  auto& origin = w.origin;

  for (std::uint32_t s : seeds) {
    act[s] = 0.5f * q_[s] + 0.5f;
    hop[s] = 0;
  }
  // Nodes at or above the threshold, ascending. Activation only ever grows in
  // magnitude, so this set only grows, and it is exactly the set that fires.
  std::vector<std::uint32_t> active(seeds.begin(), seeds.end());
  std::sort(active.begin(), active.end());
  active.erase(std::unique(active.begin(), active.end()), active.end());
  std::erase_if(active, [&](std::uint32_t v) { return !(std::fabs(act[v]) >= thr); });

  if (max_hops_ > 0 && !active.empty()) {
    auto& next = w.next;
    auto& next_origin = w.next_origin;
    auto& touched = w.touched_list;
    auto& newly = w.newly;
    touched.clear();

    auto deliver = [&](std::uint32_t target, float c, std::uint32_t from, std::uint8_t kind) {
      if (!w.touched[target]) {
        w.touched[target] = 1;
        touched.push_back(target);
      }
      next[target] += c;
      SpreadOrigin& o = next_origin[target];
      if (o.kind == kNoKind || std::fabs(c) > std::fabs(o.contribution)) o = {from, c, kind};
    };

    const bool forward = direction == kForward;
    for (std::uint64_t h = 1; h <= max_hops_; ++h) {
      // Firing: nodes in ascending order, so contributions add up in a fixed order.
      for (std::uint32_t u : active) {
        const float a = act[u];
        if (forward) {
          const std::uint32_t begin = row_ptr_[u], end = row_ptr_[u + 1];
          std::uint32_t k = 0;
          for (std::uint32_t s = begin; s < end; ++s) k += (enabled_[s] == 1 && is_split_kind(kinds_[s])) ? 1 : 0;
          const float share = k > 0 ? a / static_cast<float>(k) : a;
          for (std::uint32_t s = begin; s < end; ++s) {
            if (enabled_[s] != 1) continue;
            // Read atomically: a learner may be rewriting it (learn_from).
            const float weight = std::atomic_ref<float>(const_cast<float&>(weights_[s])).load(std::memory_order_relaxed);
            const float c = (is_split_kind(kinds_[s]) ? share : a) * weight * decay_;
            deliver(targets_[s], c, u, kinds_[s]);
          }
          for (const OverflowEdge& e : overflow_out(u)) {
            if (e.enabled == 1) deliver(e.node, e.weight * a * decay_, u, e.kind);
          }
        } else {
          const std::uint32_t begin = row_ptr_rev_[u], end = row_ptr_rev_[u + 1];
          std::uint32_t k = 0;
          for (std::uint32_t r = begin; r < end; ++r) {
            const std::uint32_t s = rev_slots_[r];
            k += (enabled_[s] == 1 && is_split_kind(kinds_[s])) ? 1 : 0;
          }
          const float share = k > 0 ? a / static_cast<float>(k) : a;
          for (std::uint32_t r = begin; r < end; ++r) {
            const std::uint32_t s = rev_slots_[r];
            if (enabled_[s] != 1) continue;
            const float c = (is_split_kind(kinds_[s]) ? share : a) * rev_weights_[r] * decay_;
            deliver(rev_sources_[r], c, u, kinds_[s]);
          }
          for (const OverflowEdge& e : overflow_in(u)) {
            if (e.enabled == 1) deliver(e.node, e.weight * a * decay_, u, e.kind);
          }
        }
      }

      // Clamp and update; only touched nodes can have reached the threshold.
      // Their working entries go back to neutral for the next hop.
      bool changed = false;
      newly.clear();
      for (std::uint32_t v : touched) {
        const float x = std::clamp(next[v], -1.0f, 1.0f);
        if (std::fabs(x) >= thr) {
          if (std::fabs(act[v]) < thr) {
            changed = true;
            newly.push_back(v);
          }
          if (std::fabs(x) > std::fabs(act[v])) {
            act[v] = x;
            hop[v] = static_cast<std::uint8_t>(h);
            origin[v] = next_origin[v];
          }
        }
        next[v] = 0.0f;
        next_origin[v] = SpreadOrigin{};
        w.touched[v] = 0;
      }
      touched.clear();
      if (!newly.empty()) {
        std::sort(newly.begin(), newly.end());
        const auto middle = static_cast<std::ptrdiff_t>(active.size());
        active.insert(active.end(), newly.begin(), newly.end());
        std::inplace_merge(active.begin(), active.begin() + middle, active.end());
      }
      if (!changed) break;
    }
  }

  // Results: every active node that is not retired, by ascending index, then
  // a stable sort by magnitude.
  std::vector<ActivatedNode> results;
  results.reserve(active.size());
  for (std::uint32_t v : active) {
    if (is_retired(v)) continue;
    const auto t = tag(v);
    results.push_back(ActivatedNode{std::string(text(v)), t ? std::optional<std::string>(*t) : std::nullopt, origin[v],
                                    v, act[v], hop[v]});
  }
  std::stable_sort(results.begin(), results.end(),
                   [](const ActivatedNode& a, const ActivatedNode& b) { return stronger(a.activation, b.activation); });

  // Back to neutral for the next call: every entry written belongs to a seed
  // or to an active node.
  auto reset = [&](std::uint32_t v) {
    act[v] = 0.0f;
    hop[v] = 255;
    origin[v] = SpreadOrigin{};
  };
  for (std::uint32_t v : active) reset(v);
  for (std::uint32_t v : seeds) reset(v);
  return results;
}

}  // namespace quorvane::hippocampus
