// The backward and forward chain walks: one recursive query each, its paths
// read back as chains.
#include "core/memory/trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/store/store.h"

namespace quorvane::memory {
namespace {

// One path element, as both walks build it.
#define QV_HOP_OBJECT(alias, hop_expr)                                                                   \
  "json_object('hop', " hop_expr ", 'edge_id', " alias ".id, 'from_id', " alias ".from_id, 'to_id', " alias \
  ".to_id,\n"                                                                                            \
  "                             'rel', " alias ".relation, 'conf', " alias ".confidence, 'pol', " alias  \
  ".outcome_polarity)"

// A cycle guard: the next node of an edge must not be on the path yet. The
// path's nodes are the current node and, backwards, every hop's effect
// (forwards, every hop's cause). The LIMIT of the recursive member bounds the
// work: a dense graph of certain edges has millions of simple paths within
// ten hops. The walk is breadth-first, so a capped walk keeps the shorter
// chains; ordinary graphs stay far below the cap.
constexpr std::string_view kBackwardSql =
    "WITH RECURSIVE chain(node_id, path_json, depth, chain_confidence) AS (\n"
    "    SELECT ce.from_id,\n"
    "           json_array(" QV_HOP_OBJECT("ce", "1") "),\n"
    "           1,\n"
    "           ce.confidence\n"
    "    FROM causal_edges ce\n"
    "    JOIN chunks c ON c.id = ce.to_id\n"
    "    WHERE c.text LIKE ?1\n"
    "      AND ce.confidence >= ?2\n"
    "      AND ce.valid_to IS NULL\n"
    "    UNION ALL\n"
    "    SELECT ce2.from_id,\n"
    "           json_insert(ch.path_json, '$[#]', " QV_HOP_OBJECT("ce2", "ch.depth + 1") "),\n"
    "           ch.depth + 1,\n"
    "           ch.chain_confidence * ce2.confidence\n"
    "    FROM causal_edges ce2\n"
    "    JOIN chain ch ON ce2.to_id = ch.node_id\n"
    "    WHERE ch.depth < ?3\n"
    "      AND ce2.confidence >= ?2\n"
    "      AND ch.chain_confidence * ce2.confidence >= ?2\n"
    "      AND ce2.valid_to IS NULL\n"
    "      AND ce2.from_id <> ch.node_id\n"
    "      AND NOT EXISTS (SELECT 1 FROM json_each(ch.path_json) p\n"
    "                      WHERE json_extract(p.value, '$.to_id') = ce2.from_id)\n"
    "    LIMIT 10000\n"
    ")\n"
    "SELECT path_json FROM chain\n"
    "WHERE depth >= 2\n"
    "ORDER BY depth DESC, chain_confidence DESC\n"
    "LIMIT 50";

std::string forward_sql(std::string_view seed_clause, std::size_t n) {
  const std::string floor = fmt::format("?{}", n + 1);
  const std::string depth = fmt::format("?{}", n + 2);
  return fmt::format(
      "WITH RECURSIVE chain(node_id, path_json, depth, chain_confidence) AS (\n"
      "    SELECT ce.to_id,\n"
      "           json_array(" QV_HOP_OBJECT("ce", "1") "),\n"
      "           1,\n"
      "           ce.confidence\n"
      "    FROM causal_edges ce\n"
      "    {0}\n"
      "      AND ce.confidence >= {1}\n"
      "      AND +ce.valid_to IS NULL\n"
      "      AND ce.relation NOT IN ('co_occurrence', 'co-occurrence', 'no_effect')\n"
      "    UNION ALL\n"
      "    SELECT ce2.to_id,\n"
      "           json_insert(ch.path_json, '$[#]', " QV_HOP_OBJECT("ce2", "ch.depth + 1") "),\n"
      "           ch.depth + 1,\n"
      "           ch.chain_confidence * ce2.confidence\n"
      "    FROM causal_edges ce2\n"
      "    JOIN chain ch ON ce2.from_id = ch.node_id\n"
      "    WHERE ch.depth < {2}\n"
      "      AND ce2.confidence >= {1}\n"
      "      AND ch.chain_confidence * ce2.confidence >= {1}\n"
      "      AND ce2.valid_to IS NULL\n"
      "      AND ce2.relation NOT IN ('co_occurrence', 'co-occurrence', 'no_effect')\n"
      "      AND ce2.to_id <> ch.node_id\n"
      "      AND NOT EXISTS (SELECT 1 FROM json_each(ch.path_json) p\n"
      "                      WHERE json_extract(p.value, '$.from_id') = ce2.to_id)\n"
      "    LIMIT 10000\n"
      ")\n"
      "SELECT path_json FROM chain\n"
      "WHERE depth >= 1\n"
      "ORDER BY depth DESC, chain_confidence DESC\n"
      "LIMIT 50",
      seed_clause, floor, depth);
}

#undef QV_HOP_OBJECT

constexpr double kForwardFloor = 0.3;
// Decision ids bound one parameter each; longer lists go as one JSON array.
constexpr std::size_t kMaxNumberedIds = 500;

std::int64_t as_sql_int(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

std::string text_member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The hop of one path element by the path keys; defaults for missing or mistyped members.
ChainHop hop_of(const nlohmann::json& o) {
  ChainHop h;
  if (!o.is_object()) return h;
  h.from_id = text_member(o, "from_id");
  h.to_id = text_member(o, "to_id");
  h.relation = text_member(o, "rel");
  if (auto it = o.find("pol"); it != o.end() && it->is_string()) h.polarity = it->get<std::string>();
  if (auto it = o.find("hop"); it != o.end() && it->is_number_unsigned()) h.hop = it->get<std::uint64_t>();
  if (auto it = o.find("edge_id"); it != o.end()) {
    if (it->is_number_unsigned()) {
      const auto v = it->get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        h.edge_id = static_cast<std::int64_t>(v);
    } else if (it->is_number_integer()) {
      h.edge_id = it->get<std::int64_t>();
    }
  }
  if (auto it = o.find("conf"); it != o.end() && it->is_number()) h.confidence = it->get<double>();
  return h;
}

Result<std::string> chunk_text(store::Connection& db, const std::string& id) {
  QV_ASSIGN(store::Statement st, db.cached("SELECT text FROM chunks WHERE id = ?1"));
  st.bind(1, id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return Error("Query returned no rows");
  return st.text(0);
}

// Runs a prepared chain query and turns its paths into chains; queues every hop.
Result<std::vector<Chain>> read_chains(const store::CausalStore& store, store::Connection& db,
                                       store::Statement& st) {
  std::vector<std::string> paths;
  for (;;) {
    auto row = st.step();
    if (!row.ok()) return row.error().rewrap(fmt::format("CTE query failed: {}", row.error().what()));
    if (!*row) break;
    auto path = st.text(0);
    if (!path.ok()) return path.error().rewrap(fmt::format("CTE query failed: {}", path.error().what()));
    paths.push_back(std::move(*path));
  }
  st.reset();

  std::vector<Chain> chains;
  std::vector<std::int64_t> ids;
  for (const std::string& text : paths) {
    nlohmann::json path = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!path.is_array()) continue;  // a path that does not parse is dropped
    Chain chain;
    double running = 1.0;
    for (const nlohmann::json& element : path) {
      ChainHop h = hop_of(element);
      auto from = chunk_text(db, h.from_id);
      auto to = from.ok() ? chunk_text(db, h.to_id) : Result<std::string>(from.error());
      if (from.ok() && to.ok()) {
        h.from_text = std::move(*from);
        h.to_text = std::move(*to);
      }
      running *= h.confidence;
      h.chain_confidence = running;
      ids.push_back(h.edge_id);
      chain.push_back(std::move(h));
    }
    if (!chain.empty()) chains.push_back(std::move(chain));
  }
  store.record_access(ids);
  return chains;
}

}  // namespace

std::uint64_t clamp_chain_depth(std::uint64_t requested) {
  return std::clamp<std::uint64_t>(requested, 1, kMaxChainDepth);
}

std::string depth_label(std::uint64_t used, std::uint64_t requested) {
  if (used == requested) return fmt::format("max_depth={}", used);
  return fmt::format("max_depth={} (clamped from {})", used, requested);
}

Result<std::vector<Chain>> trace_chains_backward(const store::CausalStore& store, std::string_view outcome,
                                                 std::uint64_t max_depth, double min_confidence) {
  QV_ASSIGN(store::PooledConn c, store.conn());
  QV_ASSIGN(store::Statement st, c->cached(kBackwardSql));
  st.bind_all(fmt::format("%{}%", outcome), min_confidence, as_sql_int(max_depth));
  return read_chains(store, c.get(), st);
}

Result<std::vector<Chain>> trace_chains_forward(const store::CausalStore& store, std::string_view seed_clause,
                                                const std::vector<SeedParam>& params, std::uint64_t max_depth) {
  QV_ASSIGN(store::PooledConn c, store.conn());
  QV_ASSIGN(store::Statement st, c->prepare(forward_sql(seed_clause, params.size())));
  int i = 1;
  for (const SeedParam& p : params) {
    std::visit([&](const auto& v) { st.bind(i, v); }, p);
    ++i;
  }
  st.bind(i, kForwardFloor);
  st.bind(i + 1, as_sql_int(max_depth));
  return read_chains(store, c.get(), st);
}

Result<std::vector<Chain>> trace_chains_forward_from(const store::CausalStore& store,
                                                     const std::vector<std::string>& decision_ids,
                                                     std::uint64_t max_depth) {
  if (decision_ids.empty()) return std::vector<Chain>{};
  // A decision named twice seeds the same chains once.
  std::vector<std::string> ids;
  for (const std::string& id : decision_ids) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  if (ids.size() > kMaxNumberedIds) {
    // Beyond what numbered parameters can carry: one bound JSON array.
    return trace_chains_forward(store, "WHERE ce.from_id IN (SELECT value FROM json_each(?1))",
                                {SeedParam(nlohmann::json(ids).dump())}, max_depth);
  }
  std::string marks;
  std::vector<SeedParam> params;
  params.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) marks += ',';
    marks += fmt::format("?{}", i + 1);
    params.emplace_back(std::move(ids[i]));
  }
  return trace_chains_forward(store, fmt::format("WHERE ce.from_id IN ({})", marks), params, max_depth);
}

}  // namespace quorvane::memory
