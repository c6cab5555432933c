/*
 * Runs the wiki export: it parses paired flags, opens the store, reads its live causal edges and
 * newest facts, and writes either one HTML graph page or a Markdown note vault into the output
 * directory. wiki() does these steps in order and stops at the first failure, leaving any files
 * already written in place. run_wiki flushes the report stream whatever the result, and cmd_wiki
 * sends that stream to stdout. wiki_nodes gives both formats one node per distinct chunk id.
 */
#include "cli/commands/wiki.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <unordered_map>

#include "cli/commands/wiki_export.h"
#include "cli/commands/wiki_text.h"
#include "core/memory/open_memory.h"
#include "core/util/file_write.h"
#include "core/util/quote.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

// Passed to latest_facts as the cap on facts read, so at most this many of the newest facts reach
// either format.
constexpr std::int64_t kMaxFacts = 500;

struct WikiOptions {
  std::string out_dir = "quorvane-wiki";
  std::string format = "html";
  std::optional<std::string> db;
};

// Reads arguments two at a time, so a value is never examined as a flag: "--out --db" sets the
// output directory to "--db". A flag in last place has no value and takes the empty string, or
// "html" for "--format". The last of a repeated flag wins.
Result<WikiOptions> parse_wiki_args(const CommandArgs& args) {
  WikiOptions o;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& flag = args[i];
    const bool has_value = i + 1 < args.size();
    if (flag == "--out") {
      o.out_dir = has_value ? args[i + 1] : "";
    } else if (flag == "--format") {
      o.format = has_value ? args[i + 1] : "html";
    } else if (flag == "--db") {
      o.db = has_value ? args[i + 1] : "";
    } else {
      return Error(fmt::format("unknown flag {}", quoted_literal(flag)));
    }
  }
  return o;
}

Status write_file(const fs::path& path, std::string_view content) {
  if (Status written = write_whole_file(path.string(), content); !written.ok()) {
    return Error(fmt::format("{}: {}", path.string(), written.error().what()));
  }
  return {};
}

Status create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};  // the current directory
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(fmt::format("{}: {}", dir.string(), ec.message()));
  return {};
}

// Returns the number of chunk notes written.
Result<std::size_t> write_vault(const fs::path& dir, const std::vector<store::CausalEdge>& edges,
                                const std::vector<WikiNode>& nodes, const std::vector<store::AgentFact>& facts) {
  QV_TRY(create_dirs(dir / "Facts"));
  std::size_t notes = 0;
  for (const WikiNode& node : nodes) {
    // Nodes with equal text get the same slug and file, so a later node overwrites an earlier one
    // while notes still counts both. Equal fact values share a file the same way.
    QV_TRY(write_file(dir / (wiki_note_slug(node.text) + ".md"), render_node_note(node, edges)));
    ++notes;
  }
  for (const store::AgentFact& fact : facts) {
    QV_TRY(write_file(dir / "Facts" / (wiki_note_slug(fact.value) + ".md"), render_fact_note(fact)));
  }
  QV_TRY(write_file(dir / "README.md", render_vault_readme(edges.size(), nodes.size(), facts.size())));
  return notes;
}

Status wiki(const CommandArgs& args, std::FILE* out) {
  QV_ASSIGN(WikiOptions o, parse_wiki_args(args));
  // The database is opened only after every flag has parsed, so a flag error leaves no database
  // file behind.
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(o.db ? *o.db : memory::default_db_path()));
  QV_ASSIGN(std::vector<store::CausalEdge> edges, store.search_causal_keyword(std::nullopt, std::nullopt));
  QV_ASSIGN(std::vector<store::AgentFact> facts, store.latest_facts(std::nullopt, kMaxFacts));
  fmt::print(out, "Exporting {} edges + {} facts as {} to {}\n", edges.size(), facts.size(), o.format, o.out_dir);
  // Flushed so the "Exporting" line is already out before the format is checked or any file is
  // written.
  std::fflush(out);
  // Checked only after the store was read, so an unknown format still reads the edges and raises
  // their access counts.
  if (o.format != "obsidian" && o.format != "html") {
    return Error(fmt::format("unknown format {}; expected obsidian|html", quoted_literal(o.format)));
  }
  const fs::path dir = o.out_dir;
  QV_TRY(create_dirs(dir));
  const std::vector<WikiNode> nodes = wiki_nodes(edges);
  if (o.format == "html") {
    const fs::path page = dir / "graph.html";
    QV_TRY(write_file(page, render_graph_page(edges, nodes, facts)));
    fmt::print(out, "  HTML graph: {}\n", page.string());
  } else {
    QV_ASSIGN(std::size_t notes, write_vault(dir, edges, nodes, facts));
    fmt::print(out, "  {} notes + {} facts written\n", notes, facts.size());
  }
  fmt::print(out, "Done. Output: {}\n", o.out_dir);
  return {};
}

}  // namespace

// Gives each distinct chunk id the next index on first sight, taking each edge's decision end
// before its outcome end. A chunk seen again keeps its first text. Example: edges d1→o2 then d1→o1
// give nodes d1 with connections (0,out) and (1,out), then o2, then o1.
std::vector<WikiNode> wiki_nodes(const std::vector<store::CausalEdge>& edges) {
  std::vector<WikiNode> nodes;
  std::unordered_map<std::string_view, std::size_t> index;
  // The returned reference lasts only until the next call, since push_back may move the vector, so
  // each call uses it at once. The map keys and node views point into edges and stay valid only
  // while edges lives.
  auto node_for = [&](std::string_view id, std::string_view text) -> WikiNode& {
    auto [it, added] = index.try_emplace(id, nodes.size());
    if (added) nodes.push_back(WikiNode{id, text, {}});
    return nodes[it->second];
  };
  for (std::size_t i = 0; i < edges.size(); ++i) {
    node_for(edges[i].from_id, edges[i].from_text).connections.emplace_back(i, true);
    node_for(edges[i].to_id, edges[i].to_text).connections.emplace_back(i, false);
  }
  return nodes;
}

Status run_wiki(const CommandArgs& args, std::FILE* out) {
  // Flushing after wiki returns, whether it failed or not, makes every report line reach out
  // before the caller sees the status.
  Status done = wiki(args, out);
  std::fflush(out);
  return done;
}

Status cmd_wiki(const CommandArgs& args) { return run_wiki(args, stdout); }

}  // namespace quorvane::cli
