/*
 * Unit tests for refute_edge and refutation_grade. Each test builds a small ActivationGraph from
 * node and edge rows, finds the CSR slot of the edge to judge, and checks the score, verdict and
 * detail text of one named test in the report. Slots are found by scanning the source node's row
 * through row_ptr and targets. The grade test feeds hand-made verdict arrays, and the last test
 * checks that a report's grade agrees with refutation_grade over its own tests.
 */
#include "core/hippocampus/refutation.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/hippocampus/graph_test_util.h"

namespace quorvane::hippocampus {
namespace {

using test::edge;
using test::n;
using test::node;
using test::numbered_nodes;
using V = RefutationVerdict;

// The slot of the first CSR edge from -> to.
std::uint32_t slot_of(const ActivationGraph& g, const std::string& from, const std::string& to) {
  // Both keys must exist in the graph. The row of f spans row_ptr[f] up to row_ptr[f + 1], and the
  // lowest slot whose target is t wins when several edges join the same pair.
  const auto f = *g.find(from), t = *g.find(to);
  for (auto s = g.row_ptr()[f]; s < g.row_ptr()[f + 1]; ++s) {
    if (g.targets()[s] == t) return s;
  }
  // A missing edge records a non-fatal failure and falls back to slot 0, so the test keeps running
  // and reports on whatever edge sits in that slot.
  ADD_FAILURE() << "no edge " << from << " -> " << to;
  return 0;
}

const RefutationTest& test_named(const RefutationReport& r, std::string_view name) {
  for (const auto& t : r.tests) {
    if (t.name == name) return t;
  }
  // Reached only for a name outside the five; the exception fails the running test.
  throw std::logic_error("no such test");
}

// The defaults judge x -> y. Pass other keys to judge a different edge, as the self-loop case does
// with x -> x.
RefutationReport judge(const std::vector<GraphNodeRow>& nodes, const std::vector<GraphEdgeRow>& edges,
                       const std::string& from = "x", const std::string& to = "y") {
  const auto g = ActivationGraph::build(nodes, edges);
  return refute_edge(g, slot_of(g, from, to));
}

// Rows with default fields, in the order the keys are given.
std::vector<GraphNodeRow> named(std::initializer_list<const char*> keys) {
  std::vector<GraphNodeRow> out;
  for (const char* k : keys) out.push_back(node(k));
  return out;
}

TEST(RefutationTest, ReportListsFiveTestsInOrder) {
  const auto r = judge(named({"x", "y"}), {edge("x", "y")});
  std::vector<std::string> names;
  for (const auto& t : r.tests) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"confounder", "corroboration", "placebo", "backdoor", "temporal"}));
}

TEST(RefutationTest, Confounder) {
  {
    // The neighbours of x other than y are {a}, and those of y other than x are {b, c}. That makes
    // three distinct nodes in all, which the test treats as too sparse: it gives a score of 0.5
    // and an inconclusive verdict.
    const auto t = test_named(
        judge(named({"x", "y", "a", "b", "c"}), {edge("x", "y"), edge("x", "a"), edge("b", "y"), edge("y", "c")}),
        "confounder");
    EXPECT_EQ(t.verdict, V::kInconclusive);
    EXPECT_EQ(t.score, 0.5f);
    EXPECT_EQ(t.detail, "Only 3 shared neighbors — too sparse to judge overlap");
  }
  {
    // A = {a, b, c, d}, B = {c, d, e, f}; disabled edges count as neighbours.
    const auto t = test_named(
        judge(named({"x", "y", "a", "b", "c", "d", "e", "f"}),
              {edge("x", "y"), edge("x", "a"), edge("b", "x"), edge("x", "c"), edge("x", "d", kCaused, 1.0f, false),
               edge("y", "c"), edge("d", "y"), edge("y", "e"), edge("f", "y")}),
        "confounder");
    EXPECT_EQ(t.verdict, V::kPass);
    EXPECT_EQ(t.score, 2.0f / 6.0f);
    EXPECT_EQ(t.detail, "High neighbor overlap (J=0.333): shared context");
  }
  // Union of 40 sharing 1: J = 0.025; of 10 sharing 1: J = 0.1.
  for (int others : {39, 9}) {
    // The extra nodes join x and y in turn, so the union has others + 1 members with the one
    // shared node. That gives J = 1/40, a fail, and J = 1/10, inconclusive.
    std::vector<GraphNodeRow> nodes = named({"x", "y", "shared"});
    std::vector<GraphEdgeRow> edges = {edge("x", "y"), edge("x", "shared"), edge("y", "shared")};
    for (int i = 0; i < others; ++i) {
      nodes.push_back(node("o" + std::to_string(i)));
      edges.push_back(edge(i % 2 ? "x" : "y", "o" + std::to_string(i)));
    }
    const auto t = test_named(judge(nodes, edges), "confounder");
    EXPECT_EQ(t.score, 1.0f / static_cast<float>(others + 1));
    if (others == 39) {
      EXPECT_EQ(t.verdict, V::kFail);
      EXPECT_EQ(t.detail, "No neighbor overlap (J=0.025): likely spurious");
    } else {
      EXPECT_EQ(t.verdict, V::kInconclusive);
      EXPECT_EQ(t.detail, "Moderate overlap (J=0.100)");
    }
  }
}

TEST(RefutationTest, Corroboration) {
  const auto nodes = named({"x", "y", "m", "p", "q"});
  {
    // x -> m -> y is the only other path. A single path already scores 1.0 and passes.
    const auto t = test_named(judge(nodes, {edge("x", "y"), edge("x", "m"), edge("m", "y")}), "corroboration");
    EXPECT_EQ(t.verdict, V::kPass);
    EXPECT_EQ(t.score, 1.0f);
    EXPECT_EQ(t.detail, "1 alternative paths found");
  }
  {
    // A parallel edge is a path; a path through a disabled edge is not.
    const auto t = test_named(
        judge(nodes, {edge("x", "y"), edge("x", "y", kEnabled), edge("x", "p"), edge("p", "y", kCaused, 1.0f, false)}),
        "corroboration");
    EXPECT_EQ(t.score, 1.0f);
  }
  {
    // y -> x leads back to x, not on to y, so the judged edge is x's only way to y.
    const auto t = test_named(judge(nodes, {edge("x", "y"), edge("y", "x")}), "corroboration");
    EXPECT_EQ(t.verdict, V::kInconclusive);
    EXPECT_EQ(t.score, 0.0f);
    EXPECT_EQ(t.detail, "No alternative path — direct edge not structurally corroborated");
  }
  // Chains of four and five edges from x to y.
  for (int length : {4, 5}) {
    auto chain = numbered_nodes(length + 1);  // n0 = x ... n{length} = y
    // The direct edge plus a chain. Four edges is the longest alternative that still counts, so
    // the chain of five scores 0.
    std::vector<GraphEdgeRow> edges = {edge(n(0), n(length))};
    for (int i = 0; i < length; ++i) edges.push_back(edge(n(i), n(i + 1)));
    const auto g = ActivationGraph::build(chain, edges);
    const auto r = refute_edge(g, slot_of(g, n(0), n(length)));
    EXPECT_EQ(test_named(r, "corroboration").score, length == 4 ? 1.0f : 0.0f) << length;
  }
}

// Ten nodes: x = n0, y = n1, x -> y; n2..n6 each have one edge, to y when
// they should reach it, else to the sink n9.
RefutationTest placebo_with_reaching(int reaching, bool disable_tested = false) {
  auto nodes = numbered_nodes(10);
  // The judged edge is n0's only edge, so it sits at slot 0 and refute_edge(g, 0) below judges it.
  // Setting disable_tested turns it off and cuts X from Y.
  std::vector<GraphEdgeRow> edges = {edge(n(0), n(1), kCaused, 1.0f, !disable_tested)};
  // The first `reaching` of n2..n6 point at y, and the rest point at n9.
  for (int i = 2; i <= 6; ++i) edges.push_back(edge(n(i), i - 2 < reaching ? n(1) : n(9)));
  const auto g = ActivationGraph::build(nodes, edges);
  return test_named(refute_edge(g, 0), "placebo");
}

TEST(RefutationTest, PlaceboSpecificity) {
  {
    // While X reaches Y, the score is 1 over the placebo reach rate plus 0.1. A rate of 0.8 gives
    // 1/0.9, about 1.1, which counts only as moderate.
    const auto t = placebo_with_reaching(4);
    EXPECT_EQ(t.verdict, V::kInconclusive);
    EXPECT_EQ(t.score, 1.0f / (0.8f + 0.1f));
    EXPECT_EQ(t.detail, "Specificity 1.1x: moderate");
  }
  {
    // When every sample reaches Y the ratio carries no signal, so the verdict is inconclusive
    // rather than a fail.
    const auto t = placebo_with_reaching(5);
    EXPECT_EQ(t.verdict, V::kInconclusive);
    EXPECT_EQ(t.detail, "Y is ubiquitously reachable (100% of random nodes) — specificity uninformative");
  }
  {
    // No sample reaches Y: 1/0.1 = 10, a pass.
    const auto t = placebo_with_reaching(0);
    EXPECT_EQ(t.verdict, V::kPass);
    EXPECT_EQ(t.score, 1.0f / 0.1f);
    EXPECT_EQ(t.detail, "Specificity 10.0x: X reaches Y but random nodes rarely do");
  }
  {
    // X does not reach Y when the judged edge is off.
    const auto t = placebo_with_reaching(1, /*disable_tested=*/true);
    // With X cut off the numerator is 0, so the test fails even though only one sample reaches Y.
    EXPECT_EQ(t.verdict, V::kFail);
    EXPECT_EQ(t.score, 0.0f);
    EXPECT_EQ(t.detail, "Specificity 0.0x: random nodes reach Y just as easily");
  }
}

TEST(RefutationTest, PlaceboCandidatesAreEvenlySpacedAndDegreeMatched) {
  // 45 built nodes: step 2, candidates 0, 2, ..., 44. x = n1 -> y = n3.
  auto nodes = numbered_nodes(45);
  // x = n1 has one outgoing edge; no even node has any edge yet.
  std::vector<GraphEdgeRow> edges = {edge(n(1), n(3))};
  for (int i = 5; i < 45; i += 2) edges.push_back(edge(n(i), n(3)));  // odd nodes are never candidates
  {
    const auto g = ActivationGraph::build(nodes, edges);
    const auto t = test_named(refute_edge(g, 0), "placebo");
    // No even node matches the degree of x yet, so no sample is drawn.
    EXPECT_EQ(t.detail, "Only 0 placebo samples");
    EXPECT_EQ(t.verdict, V::kInconclusive);
    EXPECT_EQ(t.score, 1.0f / 1.1f);  // no sample: rate 1
  }
  // Two even nodes of matching degree; a third has degree 3 > 1 + 0.5 + 1.
  edges.push_back(edge(n(4), n(3)));
  edges.push_back(edge(n(8), n(0)));
  edges.push_back(edge(n(8), n(2)));
  for (int i = 0; i < 3; ++i) edges.push_back(edge(n(10), n(20 + i)));
  const auto g = ActivationGraph::build(nodes, edges);
  const auto t = test_named(refute_edge(g, 0), "placebo");
  EXPECT_EQ(t.detail, "Only 2 placebo samples");
  EXPECT_EQ(t.verdict, V::kInconclusive);
  // Nodes added after the build are never sampled.
  auto live = g;
  for (int i = 0; i < 30; ++i) live.node_index_for_key(node("late" + std::to_string(i)));
  EXPECT_EQ(test_named(refute_edge(live, 0), "placebo").detail, "Only 2 placebo samples");
}

TEST(RefutationTest, Backdoor) {
  {
    // x - z - y joins the two ends without the judged edge, giving a score of 1 and a fail.
    const auto t =
        test_named(judge(named({"x", "y", "z"}), {edge("x", "y"), edge("z", "x"), edge("z", "y")}), "backdoor");
    EXPECT_EQ(t.verdict, V::kFail);
    EXPECT_EQ(t.score, 1.0f);
    EXPECT_EQ(t.detail, "Backdoor path exists: association likely confounded, not causal");
  }
  {
    // p and q hang off y only. Nothing links them to x, so the score is 0 and the test passes.
    const auto t =
        test_named(judge(named({"x", "y", "p", "q"}), {edge("x", "y"), edge("p", "y"), edge("q", "p")}), "backdoor");
    EXPECT_EQ(t.verdict, V::kPass);
    EXPECT_EQ(t.score, 0.0f);
    EXPECT_EQ(t.detail, "No backdoor path: edge is structurally necessary");
  }
  // A second parent of y that shares an ancestor with x; a disabled link breaks it.
  EXPECT_EQ(
      test_named(judge(named({"x", "y", "p", "z"}), {edge("x", "y"), edge("p", "y"), edge("z", "p"), edge("z", "x")}),
                 "backdoor")
          .verdict,
      V::kFail);
  // Turning off z -> x removes the only link from x to p's side, so the verdict flips to a pass.
  EXPECT_EQ(test_named(judge(named({"x", "y", "p", "z"}),
                             {edge("x", "y"), edge("p", "y"), edge("z", "p"), edge("z", "x", kCaused, 1.0f, false)}),
                       "backdoor")
                .verdict,
            V::kPass);
  // A parallel edge x -> y is itself a path outside the tested edge.
  EXPECT_EQ(test_named(judge(named({"x", "y"}), {edge("x", "y"), edge("x", "y")}), "backdoor").verdict, V::kFail);
  EXPECT_EQ(test_named(judge(named({"x"}), {edge("x", "x")}, "x", "x"), "backdoor").verdict, V::kFail);
}

TEST(RefutationTest, Temporal) {
  struct Case {
    std::int64_t cause, effect;
    V verdict;
    float score;
    std::string detail;
  };
  // The score is t_effect − t_cause in every case. A zero timestamp on either end counts as no
  // data, while equal nonzero timestamps count as unresolvable.
  const std::vector<Case> cases = {
      {1000, 1600, V::kPass, 600.0f, "Cause precedes effect (t_cause=1000 < t_effect=1600)"},
      {1600, 1000, V::kFail, -600.0f, "Effect precedes cause (t_cause=1600 > t_effect=1000): temporally impossible"},
      {1000, 1000, V::kInconclusive, 0.0f, "Simultaneous timestamps (t=1000): temporal order unresolvable"},
      {0, 1600, V::kInconclusive, 1600.0f, "No temporal data on one or both endpoints"},
      {1000, 0, V::kInconclusive, -1000.0f, "No temporal data on one or both endpoints"},
  };
  for (const auto& c : cases) {
    // The last node argument carries each endpoint's timestamp.
    const auto t =
        test_named(judge({node("x", "", 0.5f, c.cause), node("y", "", 0.5f, c.effect)}, {edge("x", "y")}), "temporal");
    EXPECT_EQ(t.verdict, c.verdict) << c.detail;
    EXPECT_EQ(t.score, c.score) << c.detail;
    EXPECT_EQ(t.detail, c.detail);
  }
}

TEST(RefutationTest, Grades) {
  // Only the verdicts feed the grade; names, scores and details keep their defaults.
  auto tests_with = [](std::vector<V> verdicts) {
    std::array<RefutationTest, 5> tests;
    for (std::size_t i = 0; i < 5; ++i) tests[i].verdict = verdicts[i];
    return tests;
  };
  const V P = V::kPass, I = V::kInconclusive, F = V::kFail;
  EXPECT_EQ(refutation_grade(tests_with({P, P, P, P, P})), 'A');
  EXPECT_EQ(refutation_grade(tests_with({P, P, P, P, I})), 'B');
  // Three passes with no fail drop to C, the same grade as five inconclusive verdicts.
  EXPECT_EQ(refutation_grade(tests_with({P, P, P, I, I})), 'C');
  EXPECT_EQ(refutation_grade(tests_with({I, I, I, I, I})), 'C');
  EXPECT_EQ(refutation_grade(tests_with({P, P, P, P, F})), 'D');
  // A single fail gives D, even with no pass at all.
  EXPECT_EQ(refutation_grade(tests_with({F, I, I, I, I})), 'D');
  EXPECT_EQ(refutation_grade(tests_with({P, F, P, F, P})), 'F');
  EXPECT_EQ(refutation_grade(tests_with({F, F, F, F, F})), 'F');
}

TEST(RefutationTest, WholeReportOnASmallGraph) {
  // z -> x -> y with x -> m -> y beside it: the mediator corroborates the edge,
  // and also joins x and y in the moral graph, which the backdoor test flags.
  const auto r = judge({node("x", "", 0.5f, 100), node("y", "", 0.5f, 200), node("m"), node("z")},
                       {edge("x", "y"), edge("x", "m"), edge("m", "y"), edge("z", "x")});
  EXPECT_EQ(test_named(r, "corroboration").verdict, V::kPass);
  EXPECT_EQ(test_named(r, "temporal").verdict, V::kPass);
  EXPECT_EQ(test_named(r, "backdoor").verdict, V::kFail);  // x - m - y in the skeleton
  // refute_edge grades its report with refutation_grade over the same five tests.
  EXPECT_EQ(r.grade, refutation_grade(r.tests));
}

}  // namespace
}  // namespace quorvane::hippocampus
