#include "cli/snapshot/exporter.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cli/snapshot/chunk_id.h"
#include "cli/snapshot/records.h"
#include "cli/snapshot/redact.h"
#include "core/util/utf8.h"
#include "core/store/store.h"
#include "core/util/clock.h"

namespace quorvane::snapshot {
namespace {

using store::Statement;

constexpr std::string_view kEdgeQuery =
    "SELECT cf.id, cf.text, cf.created_at, ct.id, ct.text, ct.created_at,\n"
    "       ce.relation, ce.confidence, ce.task_tag, ce.event_time,\n"
    "       ce.discovered_at, ce.valid_to, ce.discovered_by, ce.outcome_polarity\n"
    "FROM causal_edges ce\n"
    "JOIN chunks cf ON cf.id = ce.from_id\n"
    "JOIN chunks ct ON ct.id = ce.to_id\n"
    "WHERE ce.confidence >= ?1 AND ce.event_time >= ?2";

constexpr std::string_view kMetaQueryHead =
    "SELECT m.from_id, cf.text, cf.created_at, m.to_id, ct.text, ct.created_at,\n"
    "       m.relation, m.pattern, m.confidence, m.discovered_at, m.valid_to,\n"
    "       m.strata_count, m.strata, m.confounded, m.simpson, m.valid_from\n"
    "FROM meta_causal_edges m\n"
    "JOIN chunks cf ON cf.id = m.from_id\n"
    "JOIN chunks ct ON ct.id = m.to_id\n";

// Facts in the order of their unique (key, value, scope), which does not
// depend on the order they were recorded in.
constexpr std::string_view kFactQueryHead =
    "SELECT key, value, scope, source, confidence, created_at, updated_at, valid_to\n"
    "FROM agent_facts\n";
constexpr std::string_view kFactOrder = "ORDER BY key, value, scope";

// One distinct chunk text met while exporting, keyed by its content hash
// (the content-derived id is the hash in hexadecimal, so both order alike).
struct ChunkEntry {
  std::string text;
  std::int64_t created_at = 0;
};
using ChunkMap = std::unordered_map<std::uint64_t, ChunkEntry>;

// Strict column readers over one row: each returns the error that ends the
// export when the storage class is not the one the record allows.
class Row {
 public:
  explicit Row(const Statement& st) : st_(st) {}

  Result<std::string_view> text(int col) const {
    if (st_.column_type(col) != SQLITE_TEXT) return st_.text(col).error();
    const std::string_view v = st_.text_view(col);
    if (!is_valid_utf8(v)) {
      return Error(fmt::format("Invalid UTF-8 in column at index: {}, name: {}", col, name(col)));
    }
    return v;
  }
  Result<std::optional<std::string_view>> opt_text(int col) const {
    if (st_.is_null(col)) return std::optional<std::string_view>{};
    QV_ASSIGN(std::string_view v, text(col));
    return std::optional<std::string_view>(v);
  }
  Result<std::int64_t> integer(int col) const { return st_.int64(col); }
  Result<std::optional<std::int64_t>> opt_integer(int col) const { return st_.opt_int64(col); }
  Result<double> real(int col) const { return st_.real(col); }
  // INTEGER as a flag: 0 is false, any other value true.
  Result<std::optional<bool>> opt_flag(int col) const {
    QV_ASSIGN(std::optional<std::int64_t> v, st_.opt_int64(col));
    if (!v) return std::optional<bool>{};
    return std::optional<bool>(*v != 0);
  }

 private:
  const char* name(int col) const {
    const char* n = sqlite3_column_name(st_.raw(), col);
    return n ? n : "?";
  }

  const Statement& st_;
};

// Enters one chunk end into the map unless its id is there already (the
// first entry is never replaced). Two texts with one id fail the export.
Status enter_chunk(ChunkMap& chunks, std::uint64_t hash, std::string_view text, std::int64_t created_at) {
  auto [it, inserted] = chunks.try_emplace(hash);
  if (inserted) {
    it->second.text.assign(text);
    it->second.created_at = created_at;
    return {};
  }
  if (it->second.text != text) {
    return Error(fmt::format("two different chunk texts share the content id {}; the export cannot tell them apart",
                             chunk_id_from_hash(hash)));
  }
  return {};
}

// Reads the two chunk ends of a row (text at `from_col` and `from_col + 3`,
// created_at one column after each), enters them and returns their ids.
Result<std::pair<std::string, std::string>> read_ends(const Row& row, ChunkMap& chunks) {
  QV_ASSIGN(std::string_view from_text, row.text(1));
  QV_ASSIGN(std::int64_t from_created, row.integer(2));
  QV_ASSIGN(std::string_view to_text, row.text(4));
  QV_ASSIGN(std::int64_t to_created, row.integer(5));
  const std::uint64_t from_hash = fnv1a64(from_text);
  const std::uint64_t to_hash = fnv1a64(to_text);
  QV_TRY(enter_chunk(chunks, from_hash, from_text, from_created));
  QV_TRY(enter_chunk(chunks, to_hash, to_text, to_created));
  return std::pair{chunk_id_from_hash(from_hash), chunk_id_from_hash(to_hash)};
}

Status export_edges(store::Connection& conn, const ExportOptions& options, ChunkMap& chunks,
                    std::vector<std::string>& lines, std::uint64_t& count) {
  std::string sql(kEdgeQuery);
  if (!options.include_invalidated) sql += " AND ce.valid_to IS NULL";
  if (options.task_tag) sql += " AND ce.task_tag = ?3";
  sql += " ORDER BY ce.id";
  QV_ASSIGN(Statement st, conn.prepare(sql));
  st.bind(1, options.min_confidence).bind(2, options.since);
  if (options.task_tag) st.bind(3, *options.task_tag);
  const Row row(st);
  for (;;) {
    QV_ASSIGN(bool has_row, st.step());
    if (!has_row) return {};
    QV_ASSIGN(auto ids, read_ends(row, chunks));
    EdgeRecord r;
    r.from_id = ids.first;
    r.to_id = ids.second;
    QV_ASSIGN(r.relation, row.text(6));
    QV_ASSIGN(r.confidence, row.real(7));
    QV_ASSIGN(r.task_tag, row.opt_text(8));
    QV_ASSIGN(r.event_time, row.integer(9));
    QV_ASSIGN(r.discovered_at, row.integer(10));
    QV_ASSIGN(r.valid_to, row.opt_integer(11));
    QV_ASSIGN(r.discovered_by, row.text(12));
    QV_ASSIGN(r.outcome_polarity, row.opt_text(13));
    render_record_to(lines.emplace_back(), r);
    ++count;
  }
}

Status export_meta_edges(store::Connection& conn, const ExportOptions& options, ChunkMap& chunks,
                         std::vector<std::string>& lines, std::uint64_t& count) {
  std::string sql(kMetaQueryHead);
  if (!options.include_invalidated) sql += "WHERE m.valid_to IS NULL\n";
  sql += "ORDER BY m.id";
  QV_ASSIGN(Statement st, conn.prepare(sql));
  const Row row(st);
  for (;;) {
    QV_ASSIGN(bool has_row, st.step());
    if (!has_row) return {};
    QV_ASSIGN(auto ids, read_ends(row, chunks));
    MetaEdgeRecord r;
    r.from_id = ids.first;
    r.to_id = ids.second;
    QV_ASSIGN(r.relation, row.text(6));
    QV_ASSIGN(r.pattern, row.opt_text(7));
    QV_ASSIGN(r.confidence, row.real(8));
    QV_ASSIGN(r.discovered_at, row.integer(9));
    QV_ASSIGN(r.valid_to, row.opt_integer(10));
    QV_ASSIGN(r.strata_count, row.opt_integer(11));
    QV_ASSIGN(r.strata, row.opt_text(12));
    QV_ASSIGN(r.confounded, row.opt_flag(13));
    QV_ASSIGN(r.simpson, row.opt_flag(14));
    QV_ASSIGN(r.valid_from, row.opt_integer(15));
    render_record_to(lines.emplace_back(), r);
    ++count;
  }
}

// Appends the fact lines; their values pass through redact_text when the
// options ask for it.
Status export_facts(store::Connection& conn, const ExportOptions& options, std::vector<std::string>& lines,
                    ExportOutput& out) {
  std::string sql(kFactQueryHead);
  if (!options.include_invalidated) sql += "WHERE valid_to IS NULL\n";
  sql += kFactOrder;
  QV_ASSIGN(Statement st, conn.prepare(sql));
  const Row row(st);
  for (;;) {
    QV_ASSIGN(bool has_row, st.step());
    if (!has_row) return {};
    FactRecord r;
    QV_ASSIGN(r.key, row.text(0));
    QV_ASSIGN(std::string_view value, row.text(1));
    QV_ASSIGN(r.scope, row.text(2));
    QV_ASSIGN(r.source, row.text(3));
    QV_ASSIGN(r.confidence, row.real(4));
    QV_ASSIGN(r.created_at, row.integer(5));
    QV_ASSIGN(r.updated_at, row.integer(6));
    QV_ASSIGN(r.valid_to, row.opt_integer(7));
    Redaction redacted;
    if (options.redact) {
      redacted = redact_text(value);
      out.redacted += redacted.hits;
    }
    r.value = redacted.hits ? std::string_view(redacted.text) : value;
    render_record_to(lines.emplace_back(), r);
    ++out.facts;
  }
}

}  // namespace

Result<ExportOutput> export_jsonl(const store::CausalStore& store, const ExportOptions& options) {
  ExportOutput out;
  ChunkMap chunks;
  std::vector<std::string> record_lines;
  const std::string header = render_record(HeaderRecord{.exported_at = unix_now()});
  {
    QV_ASSIGN(store::PooledConn conn, store.conn());
    QV_TRY(export_edges(conn.get(), options, chunks, record_lines, out.edges));
    QV_TRY(export_meta_edges(conn.get(), options, chunks, record_lines, out.meta_edges));
    QV_TRY(export_facts(conn.get(), options, record_lines, out));
  }  // the connection goes back to the pool before the chunk lines are built

  std::vector<std::pair<std::uint64_t, ChunkEntry*>> sorted;
  sorted.reserve(chunks.size());
  for (auto& [hash, entry] : chunks) sorted.emplace_back(hash, &entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  out.lines.reserve(1 + sorted.size() + record_lines.size());
  out.lines.push_back(header);
  for (auto& [hash, entry] : sorted) {
    const std::string id = chunk_id_from_hash(hash);
    if (options.redact) {
      Redaction r = redact_text(entry->text);
      out.redacted += r.hits;
      if (r.hits) entry->text = std::move(r.text);
    }
    out.lines.push_back(render_record(ChunkRecord{.created_at = entry->created_at, .id = id, .text = entry->text}));
    ++out.chunks;
    // The text is in the line now; give its memory back as we go.
    std::string().swap(entry->text);
  }
  for (auto& line : record_lines) out.lines.push_back(std::move(line));
  return out;
}

}  // namespace quorvane::snapshot
