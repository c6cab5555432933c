// The note vault of the wiki export.
#include <fmt/format.h>

#include "cli/commands/wiki_export.h"
#include "cli/commands/wiki_text.h"

namespace quorvane::cli {
namespace {

// Byte cap on the visible alias of each link. The link target is always the full slug.
constexpr std::size_t kAliasBytes = 60;

}  // namespace

// Needs at least one connection, which every node from wiki_nodes has. For an outgoing connection
// the other end is the outcome (to_text), otherwise the decision (from_text). [[slug|alias]] links
// to that chunk's note file.
std::string render_node_note(const WikiNode& node, const std::vector<store::CausalEdge>& edges) {
  // Front matter values go in as they are, between double quotes.
  std::string note = fmt::format("---\nid: \"{}\"\nslug: \"{}\"\n---\n\n", node.chunk_id, wiki_note_slug(node.text));
  note += fmt::format("## {}\n\n### Connections\n\n", node.text);
  for (const auto& [index, outgoing] : node.connections) {
    const store::CausalEdge& e = edges[index];
    const std::string& other = outgoing ? e.to_text : e.from_text;
    note += fmt::format("- **{}** {} [[{}|{}]] ({}% confidence)\n", e.relation, relation_style(e.relation).arrow,
                        wiki_note_slug(other), short_label(other, kAliasBytes), percent(e.confidence));
  }
  // The details of the node's first, most confident edge.
  const store::CausalEdge& first = edges[node.connections.front().first];
  note += "\n### Details\n\n| Field | Value |\n|---|---|\n";
  // An edge without a task tag shows "—".
  note += fmt::format("| Task | {} |\n", first.task_tag ? *first.task_tag : "—");
  note += fmt::format("| Relation | {} |\n", first.relation);
  note += fmt::format("| Confidence | {}% |\n", percent(first.confidence));
  note += fmt::format("| Source | {} |\n", first.discovered_by);
  return note;
}

// The key fills both the front matter key and Category. Confidence is printed with two decimals,
// so 0.5 becomes "0.50".
std::string render_fact_note(const store::AgentFact& fact) {
  return fmt::format(
      "---\nkey: \"{}\"\nscope: \"{}\"\nconfidence: {:.2f}\n---\n\n## {}\n\n- **Category**: {}\n- **Scope**: {}\n"
      "- **Source**: {}\n",
      fact.key, fact.scope, fact.confidence, fact.value, fact.key, fact.scope, fact.source);
}

// nodes counts chunk nodes, not files, so two chunks with one text still count twice.
std::string render_vault_readme(std::size_t edges, std::size_t nodes, std::size_t facts) {
  return fmt::format(
      "# Quorvane Vault\n\n{} causal edges across {} unique nodes.\n{} facts recorded.\n\n"
      "Open this folder in [Obsidian](https://obsidian.md) to see the graph.\n"
      "Edge type legend: → caused, ⇒ enabled, ⊣ prevented",
      edges, nodes, facts);
}

}  // namespace quorvane::cli
