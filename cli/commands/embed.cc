// The `embed` command: vectors for the live causal edges (and, with
// --facts, the live facts) that have none, one embedding request per item.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands/command_support.h"
#include "cli/commands/commands.h"
#include "cli/commands/limit_option.h"
#include "core/embed/embedder.h"
#include "core/memory/open_memory.h"
#include "core/store/edge_backfill.h"

namespace quorvane::cli {
namespace {

constexpr std::string_view kUsage = "Usage: quorvane embed [--db <PATH>] [--limit N] [--facts]";

// Running totals shared by the edge and fact passes, so the final summary covers both.
struct Counters {
  std::uint64_t success = 0;
  std::uint64_t failed = 0;
};

// Embeds each (id, text) pair in turn and hands the vector to write. An embedding failure or a
// write failure counts as failed, prints a line with the item's 1-based position, and moves on to
// the next item; nothing stops the loop early.
template <class Write>
void embed_items(const embed::Embedder& embedder, const std::vector<std::pair<std::int64_t, std::string>>& items,
                 std::string_view noun, Write&& write, Counters& c) {
  const std::size_t n = items.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [id, text] = items[i];
    auto vec = embedder.embed(text);
    if (!vec.ok()) {
      ++c.failed;
      fmt::print("  [{}/{}] {} {} embed failed: {}\n", i + 1, n, noun, id, vec.error().what());
      continue;
    }
    if (Status s = write(id, *vec); !s.ok()) {
      ++c.failed;
      fmt::print("  [{}/{}] {} {} DB write failed: {}\n", i + 1, n, noun, id, s.error().what());
      continue;
    }
    ++c.success;
    fmt::print("  [{}/{}] {} {} ✓\n", i + 1, n, noun, id);
  }
}

}  // namespace

Status cmd_embed(const CommandArgs& args) {
  // --facts sets o.flag, which adds the fact pass after the edge pass.
  QV_ASSIGN(LimitOptions o, scan_limit_options(args, {.usage = kUsage, .default_limit = 0, .flag = "--facts"}));
  const auto config = EmbedConfig::from_env();
  // Without embedding configuration the process exits with status 1 before any database is opened.
  if (!config) {
    exit_process(1,
                 "Embedding not configured. Set:\n"
                 "  QUORVANE_EMBED_API   (default: QUORVANE_LLM_API)\n"
                 "  QUORVANE_EMBED_KEY   (default: QUORVANE_LLM_KEY)\n"
                 "  QUORVANE_EMBED_MODEL (default: text-embedding-3-small)\n"
                 "  Or rebuild with --features local-embed for offline ONNX embedding.\n");
  }
  fmt::print("Embedder: {} @ {}\n", config->model, config->base_url);
  const embed::Embedder embedder(*config);
  QV_ASSIGN(store::CausalStore store, memory::open_db_creating_parent(o.db ? *o.db : memory::default_db_path()));
  // The model name is stored with each vector; the write lambdas capture it and the store by
  // reference.
  const std::string model = config->model;

  Counters c;
  // Only live edges lacking a vector are fetched, capped by the limit option; a failed query ends
  // the command before anything is embedded.
  QV_ASSIGN(auto edges, store::live_edges_without_embedding(store, o.limit));
  if (edges.empty()) {
    fmt::print("No valid edges missing embeddings.\n");
  } else {
    fmt::print("Embedding {} edge(s)...\n", edges.size());
    embed_items(
        embedder, edges, "edge",
        [&](std::int64_t id, const std::vector<float>& v) { return store.upsert_edge_embedding(id, model, v); }, c);
  }
  if (o.flag) {
    QV_ASSIGN(auto facts, store::live_facts_without_embedding(store, o.limit));
    if (facts.empty()) {
      fmt::print("No valid facts missing embeddings.\n");
    } else {
      fmt::print("\nEmbedding {} fact(s)...\n", facts.size());
      embed_items(
          embedder, facts, "fact",
          [&](std::int64_t id, const std::vector<float>& v) { return store.upsert_fact_embedding(id, model, v); },
          c);
    }
  }
  // The summary prints even when both lists were empty, then showing zero counts.
  fmt::print("\n=== Embed backfill complete ===\n");
  fmt::print("  success: {}\n", c.success);
  fmt::print("  failed:  {}\n", c.failed);
  return ok_status();
}

}  // namespace quorvane::cli
