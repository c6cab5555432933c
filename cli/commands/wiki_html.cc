// The graph page of the wiki export.
#include <fmt/format.h>

#include <iterator>

#include <string>
#include <unordered_map>

#include "cli/commands/wiki_export.h"
#include "cli/commands/wiki_text.h"
#include "core/util/quote.h"

namespace quorvane::cli {

// Served by a public package CDN exactly as published in the package; the
// digest pins the bytes, the version the file.
const std::string_view kVisNetworkUrl =
    "https://cdn.jsdelivr.net/npm/vis-network@10.1.5/standalone/umd/vis-network.min.js";
// The URL spells out the version of kVisNetworkVersion as literal text, so a version change means
// editing the URL and this digest together. If the served bytes do not match the digest, the
// browser refuses the script and the graph cannot be built.
const std::string_view kVisNetworkIntegrity = "sha384-GtjYkhwhAE+SrjDGQbQux3taYY5IiPH6XHwwKXF+WdyoI1hp193Dg+3BoQDfF7VH";

namespace {

// Byte caps on the visible node labels. short_label cuts longer text at a character boundary and
// adds "…", so 31 'o' give 30 'o' and "…". The full text stays in the title.
constexpr std::size_t kChunkLabelBytes = 30;
constexpr std::size_t kFactLabelBytes = 25;

// A JSON string of the page's script: "<" is escaped so no text can close it.
std::string graph_string(std::string_view text) { return json_quoted(text, JsonQuote::kScriptSafe); }

// The sidebar starts hidden and kScript shows it on a node click. The stat line and the legend sit
// fixed above the network.
constexpr std::string_view kStyle = R"(body { margin:0; padding:0; font-family:-apple-system,sans-serif; }
#network { width:100%; height:100vh; }
#sidebar { position:fixed; right:0; top:0; width:350px; height:100vh;
  background:#fff; border-left:1px solid #ddd; padding:20px;
  overflow-y:auto; display:none; box-shadow:-2px 0 8px rgba(0,0,0,.1); }
#sidebar h3 { margin-top:0; }
.legend { position:fixed; bottom:20px; left:20px; background:rgba(255,255,255,.9);
  padding:12px 16px; border-radius:8px; font-size:13px;
  box-shadow:0 2px 8px rgba(0,0,0,.1); z-index:1000; }
.legend-item { display:flex; align-items:center; gap:6px; margin:4px 0; }
.legend-dot { width:16px; height:3px; border-radius:2px; }
.stat { position:fixed; top:20px; left:20px; font-size:13px; color:#666; z-index:1000; }
)";

// Static markup: its colours are written out literally to match relation_style and the fact boxes,
// so a colour changed there must be changed here too.
constexpr std::string_view kLegend =
    R"(<div class="legend">
<div class="legend-item"><div class="legend-dot" style="background:#e74c3c"></div>caused</div>
<div class="legend-item"><div class="legend-dot" style="background:#2ecc71"></div>enabled</div>
<div class="legend-item"><div class="legend-dot" style="background:#3498db;border-top:2px dashed #3498db"></div>prevented</div>
<div class="legend-item"><div class="legend-dot" style="background:#95a5a6"></div>no_effect</div>
<div class="legend-item"><div style="width:12px;height:12px;border-radius:2px;background:#f39c12"></div>fact</div>
</div>
)";

// Builds the network and the sidebar. Texts reach the sidebar through
// textContent only: memory texts come from outside conversations and are
// never markup.
constexpr std::string_view kScript = R"(var container = document.getElementById('network');
var network = new vis.Network(container, { nodes: nodes, edges: edges }, {
  nodes: { shape: 'dot', size: 6, font: { size: 0 } },
  edges: { font: { size: 0 }, arrows: { to: { enabled: true, scaleFactor: 0.3 } }, smooth: false, width: 0.5 },
  physics: {
    stabilization: { iterations: 150, updateInterval: 50, fit: true },
    barnesHut: { gravitationalConstant: -8000, springLength: 80, springConstant: 0.01, avoidOverlap: 0.5 }
  },
  interaction: { hover: true, tooltipDelay: 200, zoomView: true, dragView: true }
});
network.on('click', function (params) {
  var sidebar = document.getElementById('sidebar');
  if (params.nodes.length > 0) {
    var node = nodes.get(params.nodes[0]);
    document.getElementById('sb-title').textContent = node.title || node.label;
    document.getElementById('sb-content').textContent = '';
    sidebar.style.display = 'block';
  } else {
    sidebar.style.display = 'none';
  }
});
)";

}  // namespace

// Needs nodes built by wiki_nodes(edges). Every edge end is looked up in number with at(), which
// throws std::out_of_range for a chunk id missing from nodes.
std::string render_graph_page(const std::vector<store::CausalEdge>& edges, const std::vector<WikiNode>& nodes,
                              const std::vector<store::AgentFact>& facts) {
  std::string page;
  // Only a capacity hint: about 8 KiB of fixed text plus 160 bytes per node, edge and fact. The
  // string still grows past it when needed.
  page.reserve(8192 + 160 * (nodes.size() + edges.size() + facts.size()));
  page += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Quorvane Graph</title>\n";
  // The library script in head loads before the inline script that calls vis.
  // crossorigin="anonymous" makes the cross-origin fetch use CORS, which browsers require before
  // they check an integrity digest.
  page += fmt::format("<script src=\"{}\" integrity=\"{}\" crossorigin=\"anonymous\"></script>\n", kVisNetworkUrl,
                      kVisNetworkIntegrity);
  page += "<style>\n";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n";
  page += fmt::format("<div class=\"stat\">{} edges · {} nodes · {} facts</div>\n", edges.size(), nodes.size(),
                      facts.size());
  page += kLegend;
  page += "<div id=\"network\"></div>\n";
  page += "<div id=\"sidebar\"><h3 id=\"sb-title\"></h3><div id=\"sb-content\"></div></div>\n";

  // Chunk nodes numbered from 0 in order, then the facts.
  page += "<script>\nvar nodes = new vis.DataSet([";
  // Maps each chunk id to its node number so edges can name their ends by number. The keys borrow
  // from nodes, which borrow from edges.
  std::unordered_map<std::string_view, std::size_t> number;
  number.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    number.emplace(nodes[i].chunk_id, i);
    if (i) page += ',';
    fmt::format_to(std::back_inserter(page), "{{\"id\":{},\"label\":{},\"title\":{}}}", i,
                   graph_string(short_label(nodes[i].text, kChunkLabelBytes)), graph_string(nodes[i].text));
  }
  for (std::size_t i = 0; i < facts.size(); ++i) {
    // The comma before the first fact is written only when chunk nodes came before it, so a
    // fact-only page opens its array directly with the fact.
    if (i || !nodes.empty()) page += ',';
    fmt::format_to(std::back_inserter(page),
                   "{{\"id\":{},\"label\":{},\"title\":{},\"shape\":\"box\",\"color\":{{\"background\":"
                   "\"#fef9e7\",\"border\":\"#f39c12\"}}}}",
                   nodes.size() + i, graph_string(short_label(facts[i].value, kFactLabelBytes)),
                   graph_string("FACT: " + facts[i].value));
  }
  page += "]);\nvar edges = new vis.DataSet([";
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const store::CausalEdge& e = edges[i];
    if (i) page += ',';
    const RelationStyle style = relation_style(e.relation);
    fmt::format_to(std::back_inserter(page),
                   "{{\"from\":{},\"to\":{},\"color\":{{\"color\":{}}},\"label\":{},\"dashes\":{},\"title\":{}}}",
                   number.at(e.from_id), number.at(e.to_id), graph_string(style.color), graph_string(e.relation),
                   style.dashed ? "true" : "false",
                   graph_string(fmt::format("{} ({}%)", e.relation, percent(e.confidence))));
  }
  page += "]);\n";
  // The script goes after both arrays because it reads the nodes and edges variables they declare.
  page += kScript;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace quorvane::cli
