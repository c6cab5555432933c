/*
 * Records the SQL text of each statement that starts running on any SQLite connection opened while
 * a StatementLog lives, and flags plan steps that walk a large table. The constructor registers an
 * auto extension, so each later connection gets a trace callback; the callback appends each new
 * text once, in first-run order, to a process-wide list guarded by a mutex. large_table_walks
 * keeps the EXPLAIN QUERY PLAN rows that scan a large table or search it without pinning a key
 * column by equality.
 */
#include "tests/support/query_plans.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <unordered_set>

#include "core/util/text.h"

namespace quorvane::test {
namespace {

struct Recorded {
  std::mutex mu;
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
};

Recorded& recorded() {
  static Recorded* r = new Recorded;  // traced connections may outlive any scope
  return *r;
}

std::atomic<bool> g_recording{false};

int on_trace(unsigned type, void*, void* p, void*) {
  // Connections keep their trace after the log ends, so this flag, not the extension, decides
  // whether anything is recorded.
  if (type != SQLITE_TRACE_STMT || !g_recording.load()) return 0;
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
  if (sql == nullptr) return 0;
  Recorded& r = recorded();
  std::lock_guard lock(r.mu);
  // The seen set keeps a statement run many times to one entry, placed where it first ran.
  if (r.seen.insert(sql).second) r.texts.emplace_back(sql);
  return 0;
}

int trace_new_connection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_trace, nullptr);
  return SQLITE_OK;
}

using EntryPoint = void (*)();
// sqlite3_auto_extension takes a plain void() pointer; SQLite calls it back with the connection's
// signature.
EntryPoint entry_point() { return reinterpret_cast<EntryPoint>(&trace_new_connection); }

const std::set<std::string, std::less<>> kLargeTables = {
    "chunks",           "causal_edges",      "agent_facts",       "bm25_index",
    "meta_causal_edges", "cooccurrence_edges", "decision_forks",   "session_logs",
    "recall_audit",     "edge_embeddings",   "chunk_embeddings",  "agent_facts_embeddings",
    "pending_predictions"};

// Columns whose equality picks a handful of rows: a lookup by one of them is
// not a walk.
const std::set<std::string, std::less<>> kKeyColumns = {
    "rowid", "id",        "from_id",   "to_id",   "chunk_id", "token", "key",
    "edge_id", "edge_id_a", "edge_id_b", "fact_id", "session_id"};

const std::set<std::string, std::less<>> kNotAliases = {
    "join", "where", "on",    "left",  "inner", "cross",  "group", "order", "limit", "union", "natural",
    "using", "set",  "values", "and",  "or",    "select", "as",    "indexed", "not",  "full",  "right"};

// Every name by which the statement reaches a large table.
std::set<std::string, std::less<>> large_table_names(std::string_view sql) {
  std::set<std::string, std::less<>> names(kLargeTables.begin(), kLargeTables.end());
  const std::string lower = to_lower(sql);
  static const std::regex table_alias = [] {
    std::string tables;
    for (const std::string& t : kLargeTables) tables += (tables.empty() ? "" : "|") + t;
    // Captures the word after a large table's name, optionally after "as": in "from causal_edges
    // ce join chunks as c on", ce and c become names of large tables, while a keyword such as
    // "where" after "chunks" is dropped by kNotAliases.
    return std::regex("\\b(?:" + tables + R"()\s+(?:as\s+)?([a-z_][a-z0-9_]*))");
  }();
  for (auto it = std::sregex_iterator(lower.begin(), lower.end(), table_alias); it != std::sregex_iterator(); ++it) {
    const std::string alias = (*it)[1];
    if (!kNotAliases.contains(alias)) names.insert(alias);
  }
  return names;
}

}  // namespace

// Only connections opened after this line are traced; clear() first drops texts left by an earlier
// log.
StatementLog::StatementLog() {
  clear();
  sqlite3_auto_extension(entry_point());
  g_recording.store(true);
}

StatementLog::~StatementLog() {
  g_recording.store(false);
  sqlite3_cancel_auto_extension(entry_point());
}

std::vector<std::string> StatementLog::texts_containing(std::string_view needle) const {
  Recorded& r = recorded();
  std::lock_guard lock(r.mu);
  std::vector<std::string> out;
  for (const std::string& t : r.texts) {
    if (t.find(needle) != std::string::npos) out.push_back(t);
  }
  return out;
}

void StatementLog::clear() {
  Recorded& r = recorded();
  std::lock_guard lock(r.mu);
  r.texts.clear();
  r.seen.clear();
}

std::vector<std::string> large_table_walks(store::Connection& conn, std::string_view sql) {
  auto st = conn.prepare("EXPLAIN QUERY PLAN " + std::string(sql));
  if (!st.ok()) return {"cannot explain: " + st.error().chain()};
  const auto names = large_table_names(sql);
  static const std::regex step(R"(^(SCAN|SEARCH) (\S+)(.*)$)");
  static const std::regex constraint(R"([(\s](\w+)=\?)");
  std::vector<std::string> walks;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return {"cannot explain: " + row.error().chain()};
    if (!*row) break;
    const std::string detail(st->text_view(3));
    std::smatch m;
    // Rows such as "USE TEMP B-TREE FOR ORDER BY" do not match and are skipped, as are steps on
    // tables outside the large set.
    if (!std::regex_match(detail, m, step) || !names.contains(to_lower(m[2].str()))) continue;
    if (m[1] == "SCAN") {
      walks.push_back(detail);
      continue;
    }
    // A lookup when any column it pins by equality is a key.
    const std::string rest = m[3];
    bool keyed = false;
    // In "SEARCH ce USING INDEX idx_causal_from (from_id=?)" from_id is a key, so the step is a
    // lookup; a search with only a range such as (t>?) pins nothing and counts as a walk.
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), constraint); it != std::sregex_iterator(); ++it) {
      keyed = keyed || kKeyColumns.contains(to_lower((*it)[1].str()));
    }
    if (!keyed) walks.push_back(detail);
  }
  return walks;
}

}  // namespace quorvane::test
