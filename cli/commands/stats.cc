/*
 * Implements `stats`. It parses an optional `--db`, records the file size before opening, opens
 * the memory engine, takes one pooled connection and reads a store overview, then prints the
 * report. Grouped counts, fork figures and the prediction ledger are queried during printing, so a
 * failing query ends the report where it stands. Optional sections appear only when their tables
 * or data exist, and output is flushed whether or not the report finished.
 */
#include "cli/commands/stats.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/report_text.h"
#include "cli/lib/options.h"
#include "core/memory/open_memory.h"
#include "core/store/store_stats.h"

namespace quorvane::cli {
namespace {

using store::Connection;

// Every argument error carries this text after a newline.
constexpr std::string_view kUsage = "Usage: quorvane stats [--db <PATH>]";

Result<std::string> parse_stats_args(const CommandArgs& args) {
  std::optional<std::string> db;
  // Reader errors return before any database is touched; when `--db` is repeated, the last path is
  // kept.
  QV_TRY(OptionReader(fmt::format("\n{}", kUsage)).db(db).read(args));
  return db ? *db : memory::default_db_path();
}

// Size of the file at `path` (symbolic links followed); 0 when it is missing
// or cannot be inspected.
std::uint64_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

using store::NamedCounts;

// Formats rows as "name (count)" joined by ", ", for example "untagged (7), tag5 (6)". Empty input
// gives an empty string.
std::string joined_rows(const NamedCounts& rows) {
  std::string out;
  for (const auto& [text, count] : rows) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} ({})", text, count);
  }
  return out;
}

void print_rows(std::FILE* out, const NamedCounts& rows) {
  // Names are left-aligned in 14 columns; a longer name is printed whole and pushes its count to
  // the right.
  for (const auto& [text, count] : rows) fmt::print(out, "      {:<14} {}\n", text, count);
}

// The prediction ledger line, or nothing when there is nothing to show.
std::optional<std::string> predictions_line(const store::PredictionStats& p) {
  if (p.total > 0) {
    // Accuracy counts only decisive predictions. With 4 resolved and 1 ambiguous, 3 remain, and 2
    // correct of those 3 prints as 67%. When every resolved prediction is ambiguous, the divisor
    // is zero and "n/a" is shown instead.
    const std::int64_t decisive = p.total - p.unresolvable;
    const std::string accuracy =
        decisive > 0 ? fmt::format("{:.0f}%", static_cast<double>(p.correct) / static_cast<double>(decisive) * 100.0)
                     : "n/a";
    return fmt::format("  predictions:       {} resolved ({} accuracy, {} ambiguous) · {} pending", p.total, accuracy,
                       p.unresolvable, p.pending);
  }
  // With nothing resolved, the short form shows only the pending count; with neither resolved nor
  // pending predictions, the line is left out.
  if (p.pending > 0) return fmt::format("  predictions:       0 resolved · {} pending", p.pending);
  return std::nullopt;
}

Status print_report(const store::CausalStore& store, Connection& conn, const std::string& path, std::uint64_t size,
                    const store::StoreOverview& o, std::FILE* out) {
  fmt::print(out, "quorvane stats — {}\n", path);
  fmt::print(out, "  file: {} · schema v{}\n", size_text(size), o.schema);
  fmt::print(out, "\n");
  fmt::print(out, "  chunks:            {}  (q_value {:.2f}–{:.2f}, avg {:.3f}; {} tuned by consolidation)\n", o.chunks,
             o.q_min, o.q_max, o.q_avg, o.tuned);
  fmt::print(out, "  causal edges:      {} active · {} invalidated\n", o.edges_active, o.edges_closed);
  // Per-relation rows are printed under the edge total, before the facts line.
  QV_ASSIGN(NamedCounts relations, store::live_edges_by_relation(conn));
  print_rows(out, relations);
  fmt::print(out, "  facts:             {} active · {} superseded/invalidated\n", o.facts_active, o.facts_closed);
  QV_ASSIGN(NamedCounts scopes, store::live_facts_by_scope(conn));
  print_rows(out, scopes);
  fmt::print(out, "  meta edges:        {}\n", o.meta);
  fmt::print(out, "  co-occurrence:     {}\n", o.cooccurrence);
  fmt::print(out, "  edge embeddings:   {}\n", o.embeddings);
  fmt::print(out, "\n");
  QV_ASSIGN(NamedCounts tags, store::busiest_task_tags(conn));
  if (!tags.empty()) fmt::print(out, "  top task tags:     {}\n", joined_rows(tags));
  if (o.latest) fmt::print(out, "  latest memory:     {}\n", utc_time_text(*o.latest));

  // The fork lines depend on the table existing, not on it having rows, so a new database shows
  // both with zeros.
  QV_ASSIGN(bool forks_table, store::has_decision_forks_table(conn));
  if (forks_table) {
    QV_ASSIGN(store::ForkCounts forks, store::read_fork_counts(conn));
    fmt::print(out, "  context edges:     {} (v14 abduction substrate)\n", forks.context_edges);
    fmt::print(out, "  fork pairs:        {} (same-context natural experiments)\n", forks.forks);
    QV_ASSIGN(NamedCounts density, store::fork_density_by_task_tag(conn));
    if (!density.empty()) {
      fmt::print(out, "      fork density:  {}\n", joined_rows(density));
      fmt::print(out, "      (Phase-3 trigger: >= 30 pairs in one task_tag)\n");
    }
  }

  QV_ASSIGN(bool ledger_table, store::has_prediction_ledger_table(conn));
  if (ledger_table) {
    // A ledger that cannot be read only leaves its line out.
    if (auto stats = store.prediction_stats(); stats.ok()) {
      if (auto line = predictions_line(*stats)) fmt::print(out, "{}\n", *line);
    }
  }
  return {};
}

}  // namespace

Status run_stats(const CommandArgs& args, std::FILE* out) {
  QV_ASSIGN(std::string path, parse_stats_args(args));
  // Read before opening, because the open creates a file that does not exist; a new database
  // therefore reports 0 B.
  const std::uint64_t size = file_size_or_zero(path);
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(path));
  QV_ASSIGN(store::PooledConn conn, store.conn());
  QV_ASSIGN(store::StoreOverview overview, store::read_store_overview(conn.get()));
  Status printed = print_report(store, conn.get(), path, size, overview, out);
  // Flushed before returning, so everything printed reaches the stream even when the report
  // stopped on an error.
  std::fflush(out);
  return printed;
}

Status cmd_stats(const CommandArgs& args) { return run_stats(args, stdout); }

}  // namespace quorvane::cli
