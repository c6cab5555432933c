/*
 * Opens the memory store at a path and refuses to go on when it holds no edge at all. Otherwise it
 * reads the rows the chain linker works on, runs the linker, and prints its counters with the edge
 * totals before and after. It then traces cause chains backward from "error" outcomes and prints a
 * sample of them. The one store is shared by the linking and the chain check, so the check runs on
 * the graph as linking left it. run_link flushes the stream whether the work succeeded or failed.
 */
#include "cli/commands/link.h"

#include <fmt/format.h>

#include "cli/commands/report_text.h"
#include "core/extraction/chain_linker.h"
#include "core/memory/open_memory.h"
#include "core/memory/trace.h"

namespace quorvane::cli {
namespace {

// The chain check: cause chains of 2+ hops that end in an error.
constexpr std::string_view kChainOutcome = "error";
// Deepest chain traced. In the test, five five-hop paths into an error give 20 chains, the lengths
// 2 to 5 from each of the five paths.
constexpr std::uint64_t kChainDepth = 5;
constexpr double kChainMinConfidence = 0.15;
// Caps both the chains listed and the hops listed per chain, so 20 chains of 5 hops print as 3
// chains of 3 hops.
constexpr std::size_t kShown = 3;
// The test shows that a cut landing inside a two-byte character drops that whole character, so 49
// ASCII bytes followed by "é" print as the 49 bytes.
constexpr std::size_t kHopTextBytes = 50;

Status print_chain_check(const store::CausalStore& store, std::FILE* out) {
  fmt::print(out, "\n=== Multi-hop chain check ===\n");
  // Flushed so the header is out before the trace runs, since the trace may fail and return early.
  std::fflush(out);
  QV_ASSIGN(std::vector<memory::Chain> chains,
            memory::trace_chains_backward(store, kChainOutcome, kChainDepth, kChainMinConfidence));
  // Finding no chain is a success with a note, not an error.
  if (chains.empty()) {
    fmt::print(out, "No multi-hop chains found yet.\n");
    fmt::print(out, "(This is expected if the session didn't have failure→fix→test sequences.)\n");
    return {};
  }
  fmt::print(out, "Found {} chains! Sample:\n", chains.size());
  for (std::size_t c = 0; c < chains.size() && c < kShown; ++c) {
    fmt::print(out, "  Chain {}: {} hops\n", c + 1, chains[c].size());
    for (std::size_t h = 0; h < chains[c].size() && h < kShown; ++h) {
      const memory::ChainHop& hop = chains[c][h];
      // Only the hop's own number and its cause text are printed; the effect side is not shown.
      fmt::print(out, "    hop {}: {}\n", hop.hop, cut_at_bytes(hop.from_text, kHopTextBytes));
    }
  }
  return {};
}

Status link(const std::string& path, std::FILE* out) {
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(path));
  QV_ASSIGN(std::int64_t before, store.count_edges());
  fmt::print(out, "=== Causal Chain Linker ===\n");
  fmt::print(out, "DB: {} ({} edges before linking)\n\n", path, before);
  // Flushed so the two header lines reach the stream before the no-edge error or the linking work.
  std::fflush(out);
  if (before == 0) return Error("No edges. Run `extract` or `reasoning` first.");

  // The rows are read before linking starts. In the test, a database holding only a closed edge
  // (valid_to set) gives 0 edges scanned.
  QV_ASSIGN(std::vector<extraction::ChainLinkRow> rows, extraction::read_chain_link_rows(store));
  QV_ASSIGN(extraction::ChainLinkStats stats, extraction::link_chains(store, rows));
  fmt::print(out, "=== Linking complete ===\n");
  fmt::print(out, "  Edges scanned:          {}\n", stats.edges_scanned);
  fmt::print(out, "  Temporal links found:   {}\n", stats.temporal_links);
  fmt::print(out, "  Text-overlap links:     {}\n", stats.text_overlap_links);
  fmt::print(out, "  Self-loops skipped:     {}\n", stats.self_loops_skipped);
  fmt::print(out, "  Bridge edges created:   {}\n", stats.bridges_created);
  // Counted again after linking, on the same store, so the two totals can be compared.
  QV_ASSIGN(std::int64_t after, store.count_edges());
  fmt::print(out, "\nTotal edges after linking: {}\n", after);
  // The chain check's status becomes the command's status.
  return print_chain_check(store, out);
}

}  // namespace

Status run_link(const std::string& db_path, std::FILE* out) {
  // The flush below runs on failure too, so partial output is never left buffered.
  Status done = link(db_path, out);
  std::fflush(out);
  return done;
}

// Takes no options: whatever follows the command name is ignored.
Status cmd_link(const CommandArgs&) { return run_link(memory::default_db_path(), stdout); }

}  // namespace quorvane::cli
