// The two formats of the wiki export, over the live causal edges (most
// confident first) and up to 500 facts (newest first) of a memory:
//  - the graph page: one self-contained HTML file drawing the causal graph
//    with the vis-network browser library (a pinned version, checked by
//    subresource integrity);
//  - the note vault: one Markdown note per chunk at an end of a live edge,
//    one per fact under "Facts/", and a README.
// Pure rendering here; the command (wiki.cc) reads the store and writes files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/records.h"
#include "core/util/error.h"

namespace quorvane::cli {

// The vis-network build the page loads, and the SHA-384 digest (base64) of
// its standalone browser file, which the browser checks before running it.
inline constexpr std::string_view kVisNetworkVersion = "10.1.5";
extern const std::string_view kVisNetworkUrl;
extern const std::string_view kVisNetworkIntegrity;

// One chunk at an end of a live edge; the views point into the edges.
struct WikiNode {
  std::string_view chunk_id;
  std::string_view text;
  // Edges touching the node, in edge order: (edge index, outgoing?). A self
  // edge gives one outgoing and one incoming connection.
  std::vector<std::pair<std::size_t, bool>> connections;
};

// The nodes in order of first appearance (each edge's decision end, then
// its outcome end), with their connections. They borrow from `edges`.
std::vector<WikiNode> wiki_nodes(const std::vector<store::CausalEdge>& edges);

// The whole graph page.
std::string render_graph_page(const std::vector<store::CausalEdge>& edges, const std::vector<WikiNode>& nodes,
                              const std::vector<store::AgentFact>& facts);

// The note of one chunk (file name: its slug and ".md"), one fact, and the
// vault's README.
std::string render_node_note(const WikiNode& node, const std::vector<store::CausalEdge>& edges);
std::string render_fact_note(const store::AgentFact& fact);
std::string render_vault_readme(std::size_t edges, std::size_t nodes, std::size_t facts);

}  // namespace quorvane::cli
