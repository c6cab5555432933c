// Lexical searches over live facts and live causal edges: BM25 over the
// documents that share an index token with the query, and substring search.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/store/index/bm25.h"
#include "core/store/index/bm25_docs.h"
#include "core/store/json_lists.h"
#include "core/store/rows.h"
#include "core/store/store.h"
#include "core/text/tokenizer.h"

namespace quorvane::store {
namespace {

// Candidate sets larger than this are not bound as an IN list: every live
// row is scored instead.
constexpr std::size_t kCandidateCap = 900;

// The shared FROM clause joins each edge to the chunk rows at both of its ends, so the keyword
// filters can match cf.text and ct.text. Every caller appends a WHERE clause after it.
constexpr std::string_view kEdgeFrom =
    "\n             FROM causal_edges ce\n"
    "             JOIN chunks cf ON cf.id = ce.from_id\n"
    "             JOIN chunks ct ON ct.id = ce.to_id";

// The prefix separates failures reading bm25_index from failures reading the facts or edges, which
// go through query_error.
Error index_query_error(const Error& e) { return e.rewrap(fmt::format("index query failed: {}", e.what())); }

// SQLite binds signed 64-bit integers, so any limit above INT64_MAX is cut to INT64_MAX rather
// than wrapping negative: UINT64_MAX becomes 9223372036854775807.
std::int64_t clamp_limit(std::uint64_t limit) {
  return limit > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(limit);
}

// The distinct chunk ids of bm25_index (facts' "fact:{}" ids, or all others)
// that hold any of `tokens`, in the order the database yields them.
Result<std::vector<std::string>> candidate_chunks(Connection& conn, const std::vector<std::string>& tokens,
                                                  bool facts) {
  // Two literal texts, rather than one with a spliced condition, keep each statement fixed and
  // cacheable. The LIKE splits the index into fact chunks and all other chunks, and DISTINCT
  // collapses a chunk that holds several of the tokens.
  QV_ASSIGN(Statement st, conn.cached(facts ? "SELECT DISTINCT chunk_id FROM bm25_index\n"
                                              "             WHERE chunk_id LIKE 'fact:%'\n"
                                              "               AND token IN (SELECT value FROM json_each(?1))"
                                            : "SELECT DISTINCT chunk_id FROM bm25_index\n"
                                              "             WHERE chunk_id NOT LIKE 'fact:%'\n"
                                              "               AND token IN (SELECT value FROM json_each(?1))"));
  // All tokens go in one JSON parameter, so the statement text stays the same for any number of
  // tokens.
  st.bind(1, json_text_array(tokens));
  std::vector<std::string> out;
  for (;;) {
    auto row = st.step();
    if (!row.ok()) return index_query_error(row.error());
    if (!*row) break;
    auto id = st.text(0);
    if (!id.ok()) return index_query_error(id.error());
    out.push_back(std::move(*id));
  }
  return out;
}

// "fact:{id}" with an optionally signed decimal id.
std::optional<std::int64_t> parse_fact_chunk_id(std::string_view chunk_id) {
  constexpr std::string_view kPrefix = "fact:";
  // A missing prefix, an empty number, trailing characters or an out-of-range value all give
  // nothing, so a malformed chunk id is skipped rather than failing the search.
  if (chunk_id.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view digits = chunk_id.substr(kPrefix.size());
  // from_chars accepts a leading minus but not a plus, so one plus is removed here. A plus
  // followed by a minus is refused: 'fact:+5' gives 5 and 'fact:-5' gives -5, but 'fact:+-5' gives
  // nothing.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return std::nullopt;
  }
  std::int64_t id = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return id;
}

// Rows of `select_from_where` + " AND {id_column} IN (...)" for the ids,
// mapped by `collect`, keyed by id.
template <class T, class Collect>
Result<std::unordered_map<std::int64_t, T>> fetch_by_ids(Connection& conn, std::string_view select_from_where,
                                                         std::string_view id_column,
                                                         const std::vector<std::int64_t>& ids, Collect collect) {
  std::unordered_map<std::int64_t, T> by_id;
  // No ids means no query at all: the map comes back empty.
  if (ids.empty()) return by_id;
  // The statement text depends only on the two strings, never on the ids, so it is cached across
  // calls.
  QV_ASSIGN(Statement st, conn.cached(fmt::format("{} AND {} IN (SELECT value FROM json_each(?1))",
                                                  select_from_where, id_column)));
  st.bind(1, json_int_array(ids));
  QV_ASSIGN(std::vector<T> rows, collect(st));
  // Rows are keyed by their id member, so T must have one. emplace does not overwrite, so when two
  // rows share an id the first one is kept.
  for (T& row : rows) {
    const std::int64_t id = row.id;
    by_id.emplace(id, std::move(row));
  }
  return by_id;
}

// The integer in column 0 of every row.
Result<std::vector<std::int64_t>> collect_ids(Statement& st) {
  return collect_rows<std::int64_t>(st, [](const Statement& r) { return r.int64(0); });
}

}  // namespace

Result<std::vector<AgentFact>> CausalStore::search_facts_bm25(std::string_view query,
                                                              const std::optional<std::string>& scope,
                                                              std::uint64_t limit) const {
  return search_facts_bm25_tokens(tokenize(query, /*split_camel_case=*/true), scope, limit);
}

// The query takes four steps: candidate chunks, the live documents among them, BM25 scores for the
// best limit, and a fetch of the winners' rows in score order.
Result<std::vector<AgentFact>> CausalStore::search_facts_bm25_tokens(const std::vector<std::string>& tokens,
                                                                     const std::optional<std::string>& scope,
                                                                     std::uint64_t limit) const {
  // With no tokens there is nothing to rank, so latest_facts answers instead, with the limit
  // clamped to int64.
  if (tokens.empty()) return latest_facts(scope, clamp_limit(limit));

  QV_ASSIGN(PooledConn pc, conn());
  Connection& db = pc.get();
  // One snapshot for the scoring scan and the fetch of the winners.
  QV_ASSIGN(Transaction tx, Transaction::begin(db));
  // Only fact chunks holding a token are candidates, and chunk ids that do not parse are dropped.
  QV_ASSIGN(std::vector<std::string> candidates, candidate_chunks(db, tokens, /*facts=*/true));
  std::vector<std::int64_t> ids;
  for (const std::string& c : candidates) {
    if (auto id = parse_fact_chunk_id(c)) ids.push_back(*id);
  }

  const std::string base = fmt::format("{}\n             FROM agent_facts WHERE valid_to IS NULL", FACT_COLUMNS);
  // The limit becomes a size_t, cut to SIZE_MAX where size_t is narrower than 64 bits.
  const std::size_t top = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
  std::vector<std::int64_t> winners;
  // A list of 1 to 900 ids narrows the scoring to those facts. An empty list, or one longer than
  // kCandidateCap, scores every live fact instead.
  if (!ids.empty() && ids.size() <= kCandidateCap) {
    // Documents: the live candidate facts (of the scope).
    std::string sql = "SELECT id FROM agent_facts WHERE valid_to IS NULL AND id IN (SELECT value FROM json_each(?1))";
    // The scope is bound as ?2 only when it is given, so each of the two SQL texts has its own
    // cache entry.
    if (scope) sql += " AND scope = ?2";
    // ORDER BY id hands score_ids the documents in a fixed order, whatever order the candidates
    // came in.
    sql += " ORDER BY id";
    QV_ASSIGN(Statement st, db.cached(sql));
    st.bind(1, json_int_array(ids));
    if (scope) st.bind(2, *scope);
    QV_ASSIGN(std::vector<std::int64_t> docs, collect_ids(st));
    // The BM25 document cache scores only these ids and keeps the best top hits; the facts are
    // returned in the order of these hits.
    QV_ASSIGN(auto hits, bm25_docs_->score_ids(*pool_, Bm25DocCache::Corpus::kFacts, docs, tokens, top));
    for (const auto& hit : hits) winners.push_back(hit.id);
  } else {
    // No usable candidate list: every live fact (of the scope) is a document.
    // The cache reads the newest state; so must the fetch of the winners.
    QV_TRY(tx.commit());
    QV_ASSIGN(auto hits, bm25_docs_->score_live(*pool_, Bm25DocCache::Corpus::kFacts, scope, tokens, top));
    for (const auto& hit : hits) winners.push_back(hit.id);
  }
  // Winners are fetched again by id, and only from live facts, so a winner that has stopped being
  // live by the fetch is not returned.
  QV_ASSIGN(auto by_id,
            fetch_by_ids<AgentFact>(db, base, "id", winners, [](Statement& s) { return collect_facts(s); }));
  QV_TRY(tx.commit());
  std::vector<AgentFact> facts;
  facts.reserve(winners.size());
  // The output follows the winners' order, not the map's. Ids missing from the fetch are skipped,
  // so fewer than limit facts may come back.
  for (std::int64_t id : winners) {
    if (auto it = by_id.find(id); it != by_id.end()) facts.push_back(std::move(it->second));
  }
  return facts;
}

Result<std::vector<std::pair<CausalEdge, double>>> CausalStore::search_causal_bm25(
    const std::optional<std::string>& task_tag, std::string_view query, std::uint64_t limit) const {
  return search_causal_bm25_tokens(task_tag, tokenize(query, /*split_camel_case=*/true), limit);
}

// The edge search follows the same steps as the fact search, but its candidates are chunks at
// either end of an edge, and it returns each edge with its score.
Result<std::vector<std::pair<CausalEdge, double>>> CausalStore::search_causal_bm25_tokens(
    const std::optional<std::string>& task_tag, const std::vector<std::string>& tokens, std::uint64_t limit) const {
  std::vector<std::pair<CausalEdge, double>> out;
  if (tokens.empty()) {
    // No words to rank by: the most confident live edges. Like the ranked
    // path, this counts no access: the callers that show edges count those.
    QV_ASSIGN(KeywordPage page, keyword_page(task_tag, std::nullopt, limit));
    out.reserve(page.edges.size());
    // A score of 0.0 marks edges chosen without any ranking.
    for (CausalEdge& e : page.edges) out.emplace_back(std::move(e), 0.0);
    return out;
  }

  QV_ASSIGN(PooledConn pc, conn());
  Connection& db = pc.get();
  QV_ASSIGN(Transaction tx, Transaction::begin(db));
  QV_ASSIGN(std::vector<std::string> candidates, candidate_chunks(db, tokens, /*facts=*/false));
  // n counts candidate chunks, not edges. Zero candidates also take the full-scan branch below.
  const std::size_t n = candidates.size();

  const std::string base = fmt::format("SELECT {}{}\n             WHERE ce.valid_to IS NULL", EDGE_COLUMNS, kEdgeFrom);
  const std::size_t top = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
  std::vector<Bm25QueryScorer::Hit> hits;
  // One or two candidate chunks narrow too little to be worth a filter.
  if (n >= 3 && n <= kCandidateCap) {
    // Documents: the live edges (of the task tag) touching a candidate chunk.
    // The unary "+" keeps the planner off the valid_to and task_tag indexes
    // (which would visit every live edge) and on from_id and to_id.
    std::string sql =
        "SELECT ce.id FROM causal_edges ce\n"
        "             WHERE +ce.valid_to IS NULL\n"
        "               AND (ce.from_id IN (SELECT value FROM json_each(?1))\n"
        "                    OR ce.to_id IN (SELECT value FROM json_each(?1)))";
    if (task_tag) sql += " AND +ce.task_tag = ?2";
    sql += " ORDER BY ce.id";
    QV_ASSIGN(Statement st, db.cached(sql));
    // One binding of ?1 serves both the from_id and the to_id lists, since a numbered parameter
    // used twice in the SQL takes a single value.
    st.bind(1, json_text_array(candidates));
    if (task_tag) st.bind(2, *task_tag);
    auto docs = collect_ids(st);
    // Failures from the document query and from scoring are reported through query_error, unlike
    // the candidate read, which uses index_query_error.
    if (!docs.ok()) return query_error(docs.error());
    auto scored = bm25_docs_->score_ids(*pool_, Bm25DocCache::Corpus::kEdges, *docs, tokens, top);
    if (!scored.ok()) return query_error(scored.error());
    hits = std::move(*scored);
  } else {
    // Every live edge (of the task tag) is a document. The cache reads the
    // newest state; so must the fetch of the winners.
    QV_TRY(tx.commit());
    auto scored = bm25_docs_->score_live(*pool_, Bm25DocCache::Corpus::kEdges, task_tag, tokens, top);
    if (!scored.ok()) return query_error(scored.error());
    hits = std::move(*scored);
  }
  std::vector<std::int64_t> winners;
  for (const auto& hit : hits) winners.push_back(hit.id);
  auto by_id = fetch_by_ids<CausalEdge>(db, base, "ce.id", winners, [](Statement& s) { return collect_edges(s); });
  if (!by_id.ok()) return query_error(by_id.error());
  QV_TRY(tx.commit());
  out.reserve(hits.size());
  // Scores are carried over from the hits in their order, and an edge missing from the fetch is
  // skipped.
  for (const auto& hit : hits) {
    if (auto it = by_id->find(hit.id); it != by_id->end()) out.emplace_back(std::move(it->second), hit.score);
  }
  return out;
}

// Without paging, this returns every live edge, optionally of one task tag, whose end texts
// contain the query, most confident first, and records an access for each edge returned.
Result<std::vector<CausalEdge>> CausalStore::search_causal_keyword(const std::optional<std::string>& task_tag,
                                                                   const std::optional<std::string>& query) const {
  QV_ASSIGN(PooledConn pc, conn());
  std::string sql = fmt::format("SELECT {}{}\n             WHERE ce.valid_to IS NULL", EDGE_COLUMNS, kEdgeFrom);
  if (task_tag) sql += " AND ce.task_tag = ?";
  if (query) sql += " AND (cf.text LIKE ? OR ct.text LIKE ?)";
  sql += " ORDER BY ce.confidence DESC";
  QV_ASSIGN(Statement st, pc->prepare(sql));
  // Parameters are positional ?, so they are bound in the order their clauses were appended, and
  // both LIKEs take the same pattern.
  int p = 1;
  if (task_tag) st.bind(p++, *task_tag);
  if (query) {
    const std::string pattern = fmt::format("%{}%", *query);
    st.bind(p++, pattern);
    st.bind(p, pattern);
  }
  auto edges = collect_edges(st);
  if (!edges.ok()) return query_error(edges.error());
  std::vector<std::int64_t> ids;
  ids.reserve(edges->size());
  for (const CausalEdge& e : *edges) ids.push_back(e.id);
  // Only the edges actually returned are recorded as accessed.
  record_access(ids);
  return edges;
}

// Unlike keyword_page, this records an access for each edge on the page; the access does not
// change the total.
Result<CausalStore::KeywordPage> CausalStore::search_causal_keyword_page(const std::optional<std::string>& task_tag,
                                                                       const std::optional<std::string>& query,
                                                                       std::uint64_t limit) const {
  QV_ASSIGN(KeywordPage page, keyword_page(task_tag, query, limit));
  std::vector<std::int64_t> ids;
  ids.reserve(page.edges.size());
  for (const CausalEdge& e : page.edges) ids.push_back(e.id);
  record_access(ids);
  return page;
}

// The count and the page are read in one transaction, so total and edges describe the same
// snapshot.
Result<CausalStore::KeywordPage> CausalStore::keyword_page(const std::optional<std::string>& task_tag,
                                                           const std::optional<std::string>& query,
                                                           std::uint64_t limit) const {
  std::string where = "\n             WHERE ce.valid_to IS NULL";
  if (task_tag) where += " AND ce.task_tag = ?";
  if (query) where += " AND (cf.text LIKE ? OR ct.text LIKE ?)";
  const std::string pattern = query ? fmt::format("%{}%", *query) : std::string();
  // bind_filters returns the next free parameter number, which the page's LIMIT takes: 1 with no
  // filters, 2 with a tag, 3 with a query alone, and 4 with both.
  auto bind_filters = [&](Statement& st) {
    int p = 1;
    if (task_tag) st.bind(p++, *task_tag);
    if (query) {
      st.bind(p++, pattern);
      st.bind(p++, pattern);
    }
    return p;
  };

  QV_ASSIGN(PooledConn pc, conn());
  Connection& db = pc.get();
  QV_ASSIGN(Transaction tx, Transaction::begin(db));
  KeywordPage page;
  {
    QV_ASSIGN(Statement st, db.prepare(fmt::format("SELECT COUNT(*){}{}", kEdgeFrom, where)));
    bind_filters(st);
    auto row = st.step();
    if (!row.ok()) return query_error(row.error());
    if (*row) {
      auto n = st.int64(0);
      if (!n.ok()) return query_error(n.error());
      // The count is clamped at 0 so that the unsigned cast cannot wrap.
      page.total = static_cast<std::uint64_t>(std::max<std::int64_t>(*n, 0));
    }
  }
  // A zero limit or a zero count skips the page query, so the page comes back with its total and
  // no edges.
  if (limit > 0 && page.total > 0) {
    // ce.id breaks ties in confidence, so the page order is fixed.
    QV_ASSIGN(Statement st, db.prepare(fmt::format("SELECT {}{}{} ORDER BY ce.confidence DESC, ce.id LIMIT ?",
                                                   EDGE_COLUMNS, kEdgeFrom, where)));
    const int p = bind_filters(st);
    st.bind(p, clamp_limit(limit));
    auto edges = collect_edges(st);
    if (!edges.ok()) return query_error(edges.error());
    page.edges = std::move(*edges);
  }
  QV_TRY(tx.commit());
  return page;
}

}  // namespace quorvane::store
