#include "cli/commands/refute.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "cli/commands/report_text.h"
#include "core/hippocampus/load.h"
#include "core/hippocampus/refutation.h"
#include "core/hippocampus/relation.h"
#include "core/memory/open_memory.h"
#include "core/store/edge_repairs.h"

namespace quorvane::cli {
namespace {

using hippocampus::ActivationGraph;
using hippocampus::RefutationTest;
using hippocampus::RefutationVerdict;

constexpr std::array<char, 5> kGrades = {'A', 'B', 'C', 'D', 'F'};
constexpr std::array<char, 4> kSampledGrades = {'A', 'B', 'D', 'F'};  // C is never sampled
constexpr std::size_t kSamples = 3;
constexpr std::size_t kSampleTextBytes = 40;
constexpr int kBarWidth = 40;

std::string_view verdict_symbol(RefutationVerdict v) {
  switch (v) {
    case RefutationVerdict::kPass: return "✓";
    case RefutationVerdict::kFail: return "✗";
    case RefutationVerdict::kInconclusive: break;
  }
  return "?";
}

std::string_view verdict_word(RefutationVerdict v) {
  switch (v) {
    case RefutationVerdict::kPass: return "robust";
    case RefutationVerdict::kFail: return "refuted";
    case RefutationVerdict::kInconclusive: break;
  }
  return "inconclusive";
}

// The stored detail: one object per test in battery order, keys sorted,
// written compactly; "" when it cannot be written (text that is not UTF-8).
std::string detail_json(const std::array<RefutationTest, 5>& tests) {
  nlohmann::json array = nlohmann::json::array();
  for (const RefutationTest& t : tests) {
    nlohmann::json item;  // std::map underneath: keys in byte order
    item["detail"] = t.detail;
    item["name"] = t.name;
    item["result"] = verdict_word(t.verdict);
    const double score = static_cast<double>(t.score);
    item["score"] = std::isfinite(score) ? nlohmann::json(score) : nlohmann::json(nullptr);
    array.push_back(std::move(item));
  }
  try {
    return array.dump();
  } catch (const nlohmann::json::exception&) {
    return "";
  }
}

// One graded link.
struct Graded {
  std::uint32_t slot = 0;
  char grade = 'C';
  std::string symbols;  // five verdict symbols in test order
  std::string detail;   // the stored detail, filled only when storing
};

void print_report(const ActivationGraph& g, const std::vector<Graded>& graded, std::FILE* out) {
  const std::size_t total = graded.size();
  std::map<char, std::size_t> counts;
  for (const Graded& e : graded) ++counts[e.grade];
  fmt::print(out, "\n=== Refutation Report ===\n");
  fmt::print(out, "  Total edges graded: {}\n", total);
  fmt::print(out, "\n  Grade distribution:\n");
  for (char letter : kGrades) {
    const std::size_t count = counts[letter];
    const double share = total == 0 ? 0.0 : static_cast<double>(count) * 100.0 / static_cast<double>(total);
    std::string bar;
    const std::size_t width = count * kBarWidth / std::max<std::size_t>(total, 1);
    for (std::size_t i = 0; i < width; ++i) bar += "█";
    fmt::print(out, "    {}: {:>4} ({:>5.1f}%) {}\n", letter, count, share, bar);
  }
  fmt::print(out, "\n  Sample edges by grade:\n");
  for (char letter : kSampledGrades) {
    std::size_t shown = 0;
    for (const Graded& e : graded) {
      if (e.grade != letter) continue;
      if (shown == 0) fmt::print(out, "\n    Grade {}:\n", letter);
      const std::uint32_t from = g.slot_owner(e.slot);
      const std::uint32_t to = g.targets()[e.slot];
      fmt::print(out, "      [{}] {} → {}\n", e.symbols, cut_at_bytes(g.text(from), kSampleTextBytes),
                 cut_at_bytes(g.text(to), kSampleTextBytes));
      if (++shown == kSamples) break;
    }
  }
}

// Writes the grades of the causal slots; returns the number of rows updated.
Result<std::int64_t> store_grades(const store::CausalStore& store, const ActivationGraph& g, std::int64_t max_edge_id,
                                  const std::vector<Graded>& graded) {
  {
    QV_ASSIGN(store::PooledConn conn, store.conn());
    // On a later run the columns exist and the first statement fails: nothing
    // to do then.
    (void)store::add_refutation_columns(conn.get());
  }
  QV_ASSIGN(store::PooledConn conn, store.conn());
  QV_ASSIGN(std::vector<std::int64_t> edge_of, causal_edge_of_slots(conn.get(), g, max_edge_id));
  std::vector<store::RefutationGrade> grades;
  for (const Graded& e : graded) {
    const std::int64_t id = edge_of[e.slot];
    if (id == 0) continue;  // a fact, scope, meta or co-occurrence link: no row of its own
    grades.push_back({id, e.grade, e.detail});
  }
  return store::write_refutation_grades(conn.get(), grades);
}

Status refute(const std::string& path, bool store_grades_too, std::FILE* out, std::FILE* err) {
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(path));
  const std::int64_t edges = store.count_edges().value_or(0);
  fmt::print(err, "Loading graph from {} ({} edges)...\n", path, edges);
  std::fflush(err);
  QV_ASSIGN(hippocampus::LoadedGraph loaded, hippocampus::load_activation_graph(store));
  const ActivationGraph& g = loaded.graph;
  const auto enabled = g.enabled();
  const auto valid = static_cast<std::size_t>(std::count(enabled.begin(), enabled.end(), std::uint8_t{1}));
  fmt::print(err, "Graph: {} nodes, {} edges ({} valid)\n", g.node_count(), g.edge_count(), valid);
  std::fflush(err);

  std::vector<Graded> graded;
  graded.reserve(valid);
  for (std::uint32_t slot = 0; slot < g.edge_count(); ++slot) {
    if (!enabled[slot]) continue;
    const hippocampus::RefutationReport report = hippocampus::refute_edge(g, slot);
    Graded e{slot, report.grade, {}, {}};
    for (const RefutationTest& t : report.tests) e.symbols += verdict_symbol(t.verdict);
    if (store_grades_too) e.detail = detail_json(report.tests);
    graded.push_back(std::move(e));
  }
  print_report(g, graded, out);
  std::fflush(out);
  if (!store_grades_too) return {};

  fmt::print(err, "\n  Storing grades in DB...\n");
  std::fflush(err);
  QV_ASSIGN(std::int64_t updated, store_grades(store, g, loaded.max_edge_id, graded));
  fmt::print(err, "  Stored grades for {} edges\n", updated);
  return {};
}

}  // namespace

Result<std::vector<std::int64_t>> causal_edge_of_slots(store::Connection& conn, const ActivationGraph& g,
                                                       std::int64_t max_edge_id) {
  // Edges by (from chunk, to chunk, relation code), live and closed apart,
  // each list in the order the graph load took them: by event time, ties by
  // id. A live edge always stands behind an enabled slot and a closed one
  // behind a disabled slot, so two edges of one key that tie in event time
  // but differ in state never trade places.
  using Key = std::tuple<std::string, std::string, std::uint8_t>;
  struct Edges {
    std::deque<std::int64_t> live, closed;
  };
  std::map<Key, Edges> edges;
  QV_TRY(store::for_each_edge_in_load_order(conn, max_edge_id, [&](store::EdgeEnds&& e) {
    Edges& of_key = edges[Key{std::move(e.from_id), std::move(e.to_id), hippocampus::Relation::parse_code(e.relation)}];
    (e.live ? of_key.live : of_key.closed).push_back(e.id);
  }));
  // Within a source node the graph lays out its causal edges first, in the
  // order read, before any fact, meta or co-occurrence link: taking the
  // matching edges front to back pairs every causal slot with its own edge.
  std::vector<std::int64_t> out(g.edge_count(), 0);
  const auto row_ptr = g.row_ptr();
  const auto targets = g.targets();
  const auto kinds = g.kinds();
  const auto enabled = g.enabled();
  Key key;
  for (std::uint32_t v = 0; v + 1 < row_ptr.size(); ++v) {
    for (std::uint32_t s = row_ptr[v]; s < row_ptr[v + 1]; ++s) {
      key = Key{std::string(g.key(v)), std::string(g.key(targets[s])), kinds[s]};
      auto it = edges.find(key);
      if (it == edges.end()) continue;
      std::deque<std::int64_t>& ids = enabled[s] ? it->second.live : it->second.closed;
      if (ids.empty()) continue;
      if (enabled[s]) out[s] = ids.front();
      ids.pop_front();
    }
  }
  return out;
}

Status run_refute(const std::string& db_path, const CommandArgs& args, std::FILE* out, std::FILE* err) {
  const bool store = std::find(args.begin(), args.end(), "--store") != args.end();
  Status done = refute(db_path, store, out, err);
  std::fflush(out);
  std::fflush(err);
  return done;
}

Status cmd_refute(const CommandArgs& args) { return run_refute(memory::default_db_path(), args, stdout, stderr); }

}  // namespace quorvane::cli
