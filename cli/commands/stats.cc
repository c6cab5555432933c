#include "cli/commands/stats.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/report_text.h"
#include "core/memory/open_memory.h"

namespace quorvane::cli {
namespace {

using store::Connection;
using store::Statement;

constexpr std::string_view kUsage = "Usage: quorvane stats [--db <PATH>]";

Result<std::string> parse_stats_args(const CommandArgs& args) {
  std::optional<std::string> db;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--db") {
      if (i + 1 >= args.size()) return Error(fmt::format("--db requires a path\n{}", kUsage));
      db = args[++i];
    } else {
      return Error(fmt::format("unknown flag: {}\n{}", args[i], kUsage));
    }
  }
  return db ? *db : memory::default_db_path();
}

// Size of the file at `path` (symbolic links followed); 0 when it is missing
// or cannot be inspected.
std::uint64_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

using Rows = std::vector<std::pair<std::string, std::int64_t>>;

// Every (text, count) row of a grouped query, read before anything is printed.
Result<Rows> grouped_rows(Connection& conn, std::string_view sql) {
  QV_ASSIGN(Statement st, conn.prepare(sql));
  Rows rows;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return rows;
    QV_ASSIGN(std::string text, st.text(0));
    QV_ASSIGN(std::int64_t count, st.int64(1));
    rows.emplace_back(std::move(text), count);
  }
}

std::string joined_rows(const Rows& rows) {
  std::string out;
  for (const auto& [text, count] : rows) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} ({})", text, count);
  }
  return out;
}

void print_rows(std::FILE* out, const Rows& rows) {
  for (const auto& [text, count] : rows) fmt::print(out, "      {:<14} {}\n", text, count);
}

// The counts read before the report starts.
struct Overview {
  std::int64_t schema = 0;
  std::int64_t chunks = 0;
  double q_min = 0.5, q_max = 0.5, q_avg = 0.5;
  std::int64_t tuned = 0;
  std::int64_t edges_active = 0, edges_closed = 0;
  std::int64_t facts_active = 0, facts_closed = 0;
  std::int64_t meta = 0, cooccurrence = 0, embeddings = 0;
  std::optional<std::int64_t> latest;
};

Result<Overview> read_overview(Connection& conn) {
  Overview o;
  QV_ASSIGN(o.schema, conn.query_int64("PRAGMA user_version"));
  QV_ASSIGN(o.chunks, conn.query_int64("SELECT COUNT(*) FROM chunks"));
  {
    QV_ASSIGN(Statement st, conn.prepare("SELECT COALESCE(MIN(q_value), 0.5), COALESCE(MAX(q_value), 0.5), "
                                         "COALESCE(AVG(q_value), 0.5) FROM chunks"));
    QV_ASSIGN(bool row, st.step());
    if (!row) return Error("Query returned no rows");
    QV_ASSIGN(o.q_min, st.real(0));
    QV_ASSIGN(o.q_max, st.real(1));
    QV_ASSIGN(o.q_avg, st.real(2));
  }
  QV_ASSIGN(o.tuned, conn.query_int64("SELECT COUNT(*) FROM chunks WHERE ABS(q_value - 0.5) > 0.001"));
  QV_ASSIGN(o.edges_active, conn.query_int64("SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NULL"));
  QV_ASSIGN(o.edges_closed, conn.query_int64("SELECT COUNT(*) FROM causal_edges WHERE valid_to IS NOT NULL"));
  QV_ASSIGN(o.facts_active, conn.query_int64("SELECT COUNT(*) FROM agent_facts WHERE valid_to IS NULL"));
  QV_ASSIGN(o.facts_closed, conn.query_int64("SELECT COUNT(*) FROM agent_facts WHERE valid_to IS NOT NULL"));
  QV_ASSIGN(o.meta, conn.query_int64("SELECT COUNT(*) FROM meta_causal_edges"));
  QV_ASSIGN(o.cooccurrence, conn.query_int64("SELECT COUNT(*) FROM cooccurrence_edges"));
  QV_ASSIGN(o.embeddings, conn.query_int64("SELECT COUNT(*) FROM edge_embeddings"));
  // No newest memory (an empty table gives NULL) only hides its line.
  if (auto latest = conn.query_int64("SELECT MAX(created_at) FROM chunks"); latest.ok()) o.latest = *latest;
  return o;
}

// The prediction ledger line, or nothing when there is nothing to show.
std::optional<std::string> predictions_line(const store::PredictionStats& p) {
  if (p.total > 0) {
    const std::int64_t decisive = p.total - p.unresolvable;
    const std::string accuracy =
        decisive > 0 ? fmt::format("{:.0f}%", static_cast<double>(p.correct) / static_cast<double>(decisive) * 100.0)
                     : "n/a";
    return fmt::format("  predictions:       {} resolved ({} accuracy, {} ambiguous) · {} pending", p.total, accuracy,
                       p.unresolvable, p.pending);
  }
  if (p.pending > 0) return fmt::format("  predictions:       0 resolved · {} pending", p.pending);
  return std::nullopt;
}

Status print_report(const store::CausalStore& store, Connection& conn, const std::string& path, std::uint64_t size,
                    const Overview& o, std::FILE* out) {
  fmt::print(out, "quorvane stats — {}\n", path);
  fmt::print(out, "  file: {} · schema v{}\n", size_text(size), o.schema);
  fmt::print(out, "\n");
  fmt::print(out, "  chunks:            {}  (q_value {:.2f}–{:.2f}, avg {:.3f}; {} tuned by consolidation)\n", o.chunks,
             o.q_min, o.q_max, o.q_avg, o.tuned);
  fmt::print(out, "  causal edges:      {} active · {} invalidated\n", o.edges_active, o.edges_closed);
  QV_ASSIGN(Rows relations, grouped_rows(conn, "SELECT relation, COUNT(*) FROM causal_edges WHERE valid_to IS NULL "
                                               "GROUP BY relation ORDER BY 2 DESC"));
  print_rows(out, relations);
  fmt::print(out, "  facts:             {} active · {} superseded/invalidated\n", o.facts_active, o.facts_closed);
  QV_ASSIGN(Rows scopes, grouped_rows(conn, "SELECT scope, COUNT(*) FROM agent_facts WHERE valid_to IS NULL "
                                            "GROUP BY scope ORDER BY 2 DESC"));
  print_rows(out, scopes);
  fmt::print(out, "  meta edges:        {}\n", o.meta);
  fmt::print(out, "  co-occurrence:     {}\n", o.cooccurrence);
  fmt::print(out, "  edge embeddings:   {}\n", o.embeddings);
  fmt::print(out, "\n");
  QV_ASSIGN(Rows tags, grouped_rows(conn, "SELECT COALESCE(task_tag,'untagged'), COUNT(*) FROM causal_edges "
                                          "WHERE valid_to IS NULL GROUP BY task_tag ORDER BY 2 DESC LIMIT 5"));
  if (!tags.empty()) fmt::print(out, "  top task tags:     {}\n", joined_rows(tags));
  if (o.latest) fmt::print(out, "  latest memory:     {}\n", utc_time_text(*o.latest));

  QV_ASSIGN(std::int64_t forks_table,
            conn.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='decision_forks'"));
  if (forks_table == 1) {
    QV_ASSIGN(std::int64_t forks, conn.query_int64("SELECT COUNT(*) FROM decision_forks"));
    QV_ASSIGN(std::int64_t context_edges,
              conn.query_int64("SELECT COUNT(*) FROM causal_edges WHERE context_fingerprint IS NOT NULL AND "
                               "valid_to IS NULL"));
    fmt::print(out, "  context edges:     {} (v14 abduction substrate)\n", context_edges);
    fmt::print(out, "  fork pairs:        {} (same-context natural experiments)\n", forks);
    QV_ASSIGN(Rows density, grouped_rows(conn,
                                         "SELECT COALESCE(e.task_tag,'untagged'), COUNT(*)\n"
                                         "                 FROM decision_forks f\n"
                                         "                 JOIN causal_edges e ON e.id = f.edge_id_a\n"
                                         "                 GROUP BY e.task_tag HAVING COUNT(*) >= 1 ORDER BY 2 DESC "
                                         "LIMIT 5"));
    if (!density.empty()) {
      fmt::print(out, "      fork density:  {}\n", joined_rows(density));
      fmt::print(out, "      (Phase-3 trigger: >= 30 pairs in one task_tag)\n");
    }
  }

  QV_ASSIGN(std::int64_t ledger_table,
            conn.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='pending_predictions'"));
  if (ledger_table == 1) {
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
  const std::uint64_t size = file_size_or_zero(path);
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(path));
  QV_ASSIGN(store::PooledConn conn, store.conn());
  QV_ASSIGN(Overview overview, read_overview(conn.get()));
  Status printed = print_report(store, conn.get(), path, size, overview, out);
  std::fflush(out);
  return printed;
}

Status cmd_stats(const CommandArgs& args) { return run_stats(args, stdout); }

}  // namespace quorvane::cli
