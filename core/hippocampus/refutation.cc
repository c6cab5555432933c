/*
 * Grades one CSR edge X -> Y by five structural checks and turns their verdicts into a letter.
 * refute_edge finds the edge's owner and target and runs: confounder (overlap of neighbour sets),
 * corroboration (other paths of up to four edges avoiding the slot), placebo (whether nodes of
 * similar out-degree reach Y within three hops), backdoor (connection in the moralised ancestral
 * graph without the slot) and temporal (created_at order). refutation_grade counts the passes and
 * fails. The path, reach and degree walks here read only enabled CSR slots.
 */
#include "core/hippocampus/refutation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

namespace quorvane::hippocampus {

namespace {

// Paths of at most four edges count as corroboration.
constexpr std::uint32_t kCorroborationDepth = 4;
// At most five placebo nodes are tested.
constexpr std::uint32_t kPlaceboSamples = 5;

RefutationTest make_test(std::string_view name, std::string detail, float score, RefutationVerdict verdict) {
  return RefutationTest{std::string(name), std::move(detail), score, verdict};
}

// Counts only slots whose flag is exactly 1 in v's CSR row; overflow edges add nothing.
std::uint32_t enabled_out_degree(const ActivationGraph& g, std::uint32_t v) {
  const auto row_ptr = g.row_ptr();
  const auto enabled = g.enabled();
  std::uint32_t d = 0;
  for (std::uint32_t s = row_ptr[v]; s < row_ptr[v + 1]; ++s) d += enabled[s] == 1 ? 1 : 0;
  return d;
}

// Do X and Y share context: Jaccard overlap of their neighbourhoods.
RefutationTest confounder_test(const ActivationGraph& g, std::uint32_t x, std::uint32_t y) {
  // Each end is removed from the other's set, so the direct link between them is not counted as
  // shared context.
  auto a = g.neighbour_set(x);  // sorted
  auto b = g.neighbour_set(y);
  std::erase(a, y);
  std::erase(b, x);
  std::size_t shared = 0;
  // A merge over two sorted lists counting equal values; it stops when either list ends.
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++shared, ++i, ++j;
    }
  }
  // Union size: a {1, 2, 3} and b {2, 3, 4, 5} share 2, so all is 5 and J is 0.4, a pass.
  const std::size_t all = a.size() + b.size() - shared;
  // A union under four nodes is too small to judge and scores a fixed 0.5.
  if (all < 4) {
    return make_test("confounder", fmt::format("Only {} shared neighbors — too sparse to judge overlap", all), 0.5f,
                     RefutationVerdict::kInconclusive);
  }
  const float j = static_cast<float>(shared) / static_cast<float>(all);
  if (j >= 0.15f) {
    return make_test("confounder", fmt::format("High neighbor overlap (J={:.3f}): shared context", j), j,
                     RefutationVerdict::kPass);
  }
  if (j < 0.03f) {
    return make_test("confounder", fmt::format("No neighbor overlap (J={:.3f}): likely spurious", j), j,
                     RefutationVerdict::kFail);
  }
  return make_test("confounder", fmt::format("Moderate overlap (J={:.3f})", j), j, RefutationVerdict::kInconclusive);
}

// Is there another route from X to Y.
RefutationTest corroboration_test(const ActivationGraph& g, std::uint32_t x, std::uint32_t y, std::uint32_t e) {
  // The path starts with x so no route loops back through it.
  std::vector<std::uint32_t> path{x};
  std::uint64_t n = 0;
  count_alternative_paths(g, x, y, e, kCorroborationDepth, path, n);
  if (n > 0) {
    return make_test("corroboration", fmt::format("{} alternative paths found", n), static_cast<float>(n),
                     RefutationVerdict::kPass);
  }
  return make_test("corroboration", "No alternative path — direct edge not structurally corroborated", 0.0f,
                   RefutationVerdict::kInconclusive);
}

// Do comparable nodes reach Y as easily as X does. Samples are taken from
// evenly spaced node indices with an out-degree close to X's.
RefutationTest placebo_test(const ActivationGraph& g, std::uint32_t x, std::uint32_t y) {
  const bool reach_x = reaches_within_three_hops(g, x, y);
  const std::uint32_t dx = enabled_out_degree(g, x);
  // Only built nodes are sampled, so appended nodes are never placebos.
  const std::uint32_t n = g.built_node_count();
  // One in twenty indices: n = 100 gives step 5 and tries 0, 5, 10 and on until five samples pass;
  // n under 20 gives step 1.
  const std::uint32_t step = std::max<std::uint32_t>(1, n / 20);
  // dx = 4 gives tolerance 3, accepting degrees 1 to 7.
  const double tolerance = 0.5 * dx + 1.0;
  std::uint32_t samples = 0, hits = 0;
  for (std::uint64_t c = 0; c < n && samples < kPlaceboSamples; c += step) {
    const auto v = static_cast<std::uint32_t>(c);
    if (v == x || v == y) continue;
    const std::uint32_t d = enabled_out_degree(g, v);
    // Nodes with no enabled out-edge cannot reach Y and are skipped.
    if (d == 0 || std::fabs(static_cast<double>(d) - static_cast<double>(dx)) > tolerance) continue;
    ++samples;
    if (reaches_within_three_hops(g, v, y)) ++hits;
  }
  // With no samples the rate is 1. Specificity 1 / (rate + 0.1): rate 0 gives 10, rate 0.4 gives 2
  // (a pass), rate 0.5 gives 1.67 (moderate); an X that does not reach Y scores 0.
  const float rate = samples == 0 ? 1.0f : static_cast<float>(hits) / static_cast<float>(samples);
  const float specificity = reach_x ? 1.0f / (rate + 0.1f) : 0.0f;
  // The checks run in this order; since a rate over 0.8 returns first, specificity below 1 arises
  // here only when X itself does not reach Y.
  if (samples < 3) {
    return make_test("placebo", fmt::format("Only {} placebo samples", samples), specificity,
                     RefutationVerdict::kInconclusive);
  }
  if (rate > 0.8f) {
    return make_test(
        "placebo",
        fmt::format("Y is ubiquitously reachable ({:.0f}% of random nodes) — specificity uninformative", rate * 100.0f),
        specificity, RefutationVerdict::kInconclusive);
  }
  if (specificity >= 2.0f) {
    return make_test("placebo", fmt::format("Specificity {:.1f}x: X reaches Y but random nodes rarely do", specificity),
                     specificity, RefutationVerdict::kPass);
  }
  if (specificity < 1.0f) {
    return make_test("placebo", fmt::format("Specificity {:.1f}x: random nodes reach Y just as easily", specificity),
                     specificity, RefutationVerdict::kFail);
  }
  return make_test("placebo", fmt::format("Specificity {:.1f}x: moderate", specificity), specificity,
                   RefutationVerdict::kInconclusive);
}

// Are X and Y connected, without the edge, in the moral graph of their
// ancestral set (d-connected, so the association may be confounded).
bool backdoor_exists(const ActivationGraph& g, std::uint32_t x, std::uint32_t y, std::uint32_t e) {
  // A self-loop counts as connected without further search.
  if (x == y) return true;
  const auto row_ptr = g.row_ptr();
  const auto targets = g.targets();
  const auto enabled = g.enabled();
  const auto row_ptr_rev = g.row_ptr_rev();
  const auto rev_sources = g.rev_sources();
  const auto rev_slots = g.rev_slots();

  // X, Y and all their ancestors over enabled edges.
  std::unordered_set<std::uint32_t> ancestral;
  // Depth-first from both ends: each node is expanded once, as the insert into ancestral succeeds
  // only the first time.
  std::vector<std::uint32_t> stack{x, y};
  while (!stack.empty()) {
    const std::uint32_t v = stack.back();
    stack.pop_back();
    if (!ancestral.insert(v).second) continue;
    for (std::uint32_t p : g.enabled_predecessors(v)) {
      if (!ancestral.contains(p)) stack.push_back(p);
    }
  }

  // Undirected adjacency; connect adds both directions, and repeated pairs only repeat entries the
  // search skips as visited.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> moral;
  auto connect = [&moral](std::uint32_t a, std::uint32_t b) {
    moral[a].push_back(b);
    moral[b].push_back(a);
  };
  std::vector<std::uint32_t> parents;
  for (std::uint32_t v : ancestral) {
    // Skeleton: the enabled edges inside the set, the tested one excepted.
    for (std::uint32_t s = row_ptr[v]; s < row_ptr[v + 1]; ++s) {
      // Slot e, the edge under test, is left out, so only other routes between X and Y can connect
      // them.
      if (s != e && enabled[s] == 1 && ancestral.contains(targets[s])) connect(v, targets[s]);
    }
    // Married parents.
    parents.clear();
    for (std::uint32_t r = row_ptr_rev[v]; r < row_ptr_rev[v + 1]; ++r) {
      // rev_slots maps a reverse entry to its forward slot, so the tested slot and the enabled
      // flags are checked by forward slot.
      const std::uint32_t s = rev_slots[r];
      if (s != e && enabled[s] == 1 && ancestral.contains(rev_sources[r])) parents.push_back(rev_sources[r]);
    }
    // Every pair of parents is joined: parents p, q, r give p-q, p-r and q-r.
    for (std::size_t i = 0; i < parents.size(); ++i) {
      for (std::size_t j = i + 1; j < parents.size(); ++j) connect(parents[i], parents[j]);
    }
  }
  // An end with no moral edge is isolated, so no path can exist.
  if (moral.empty() || !moral.contains(x) || !moral.contains(y)) return false;

  std::unordered_set<std::uint32_t> visited{x};
  std::deque<std::uint32_t> queue{x};
  while (!queue.empty()) {
    const std::uint32_t u = queue.front();
    queue.pop_front();
    for (std::uint32_t w : moral[u]) {
      // Breadth-first from x; the first touch of y ends the search.
      if (w == y) return true;
      if (visited.insert(w).second) queue.push_back(w);
    }
  }
  return false;
}

RefutationTest backdoor_test(const ActivationGraph& g, std::uint32_t x, std::uint32_t y, std::uint32_t e) {
  // A connection fails the edge with score 1; none passes it with score 0.
  if (backdoor_exists(g, x, y, e)) {
    return make_test("backdoor", "Backdoor path exists: association likely confounded, not causal", 1.0f,
                     RefutationVerdict::kFail);
  }
  return make_test("backdoor", "No backdoor path: edge is structurally necessary", 0.0f, RefutationVerdict::kPass);
}

// Does the cause come first.
RefutationTest temporal_test(const ActivationGraph& g, std::uint32_t x, std::uint32_t y) {
  const std::int64_t tc = g.created_at(x);
  const std::int64_t te = g.created_at(y);
  // Differences of real timestamps are exact in double; this also keeps
  // absurd values from overflowing.
  const auto score = static_cast<float>(static_cast<double>(te) - static_cast<double>(tc));
  // A zero time counts as missing, and is checked before any order comparison.
  if (tc == 0 || te == 0) {
    return make_test("temporal", "No temporal data on one or both endpoints", score, RefutationVerdict::kInconclusive);
  }
  if (tc > te) {
    return make_test("temporal",
                     fmt::format("Effect precedes cause (t_cause={} > t_effect={}): temporally impossible", tc, te),
                     score, RefutationVerdict::kFail);
  }
  if (tc == te) {
    return make_test("temporal", fmt::format("Simultaneous timestamps (t={}): temporal order unresolvable", tc), score,
                     RefutationVerdict::kInconclusive);
  }
  return make_test("temporal", fmt::format("Cause precedes effect (t_cause={} < t_effect={})", tc, te), score,
                   RefutationVerdict::kPass);
}

}  // namespace

// Depth-first count of paths from `from` to `goal` using at most `depth` edges, skipping slot
// `avoid` and disabled slots. `path` holds the nodes of the current branch, so no node repeats on
// one path; reaching goal counts a path and does not continue past it. Paths, not nodes, are
// counted: x -> a -> y and x -> b -> y give 2, and a parallel x -> y slot other than `avoid`
// counts as one.
void count_alternative_paths(const ActivationGraph& graph, std::uint32_t from, std::uint32_t goal, std::uint32_t avoid,
                             std::uint32_t depth, std::vector<std::uint32_t>& path, std::uint64_t& count) {
  if (depth == 0) return;
  const auto row_ptr = graph.row_ptr();
  const auto targets = graph.targets();
  const auto enabled = graph.enabled();
  for (std::uint32_t s = row_ptr[from]; s < row_ptr[from + 1]; ++s) {
    if (s == avoid || enabled[s] != 1) continue;
    const std::uint32_t t = targets[s];
    if (t == goal) {
      ++count;
    } else if (std::find(path.begin(), path.end(), t) == path.end()) {
      path.push_back(t);
      count_alternative_paths(graph, t, goal, avoid, depth - 1, path, count);
      path.pop_back();
    }
  }
}

// Level-by-level search over enabled CSR slots, at most three edges deep; it returns as soon as
// any slot points at goal, and visited keeps each node in at most one frontier.
bool reaches_within_three_hops(const ActivationGraph& graph, std::uint32_t start, std::uint32_t goal) {
  if (start == goal) return true;
  const auto row_ptr = graph.row_ptr();
  const auto targets = graph.targets();
  const auto enabled = graph.enabled();
  std::unordered_set<std::uint32_t> visited{start};
  std::vector<std::uint32_t> frontier{start}, next;
  for (int level = 0; level < 3 && !frontier.empty(); ++level) {
    next.clear();
    for (std::uint32_t u : frontier) {
      for (std::uint32_t s = row_ptr[u]; s < row_ptr[u + 1]; ++s) {
        if (enabled[s] != 1) continue;
        const std::uint32_t t = targets[s];
        if (t == goal) return true;
        if (visited.insert(t).second) next.push_back(t);
      }
    }
    frontier.swap(next);
  }
  return false;
}

// Five passes give A; no fail gives B with four passes and C otherwise; one fail gives D and more
// give F. Example: three passes and two inconclusive give C.
char refutation_grade(const std::array<RefutationTest, 5>& tests) {
  int pass = 0, fail = 0;
  for (const auto& t : tests) {
    pass += t.verdict == RefutationVerdict::kPass ? 1 : 0;
    fail += t.verdict == RefutationVerdict::kFail ? 1 : 0;
  }
  if (pass == 5) return 'A';
  if (fail == 0) return pass == 4 ? 'B' : 'C';
  return fail == 1 ? 'D' : 'F';
}

RefutationReport refute_edge(const ActivationGraph& graph, std::uint32_t edge) {
  // `edge` is a forward CSR slot: its owner is X and its target Y, and the same slot is the one
  // the corroboration and backdoor checks leave out.
  const std::uint32_t x = graph.slot_owner(edge);
  const std::uint32_t y = graph.targets()[edge];
  RefutationReport report{.tests = {confounder_test(graph, x, y), corroboration_test(graph, x, y, edge),
                                    placebo_test(graph, x, y), backdoor_test(graph, x, y, edge),
                                    temporal_test(graph, x, y)}};
  // The grade reads the five tests in the order placed in the array.
  report.grade = refutation_grade(report.tests);
  return report;
}

}  // namespace quorvane::hippocampus
