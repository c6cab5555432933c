/*
 * Builds a JSONL export of the store: a header line, then one chunk line per distinct chunk text
 * in ascending hash order, then edge, meta-edge and fact lines in the order their row readers
 * yield them. Edge and meta-edge rows carry their end chunks as text. Each text is hashed with
 * fnv1a64 into a map shared by both passes, so a text met on many rows becomes one chunk record
 * that the rows name by its derived id. Fact values and chunk texts pass through redact_text when
 * asked, and the hits are summed into the output.
 */
#include "cli/snapshot/exporter.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cli/snapshot/chunk_id.h"
#include "cli/snapshot/records.h"
#include "cli/snapshot/redact.h"
#include "core/store/snapshot_export_rows.h"
#include "core/store/store.h"
#include "core/util/clock.h"

namespace quorvane::snapshot {
namespace {

// One distinct chunk text met while exporting, keyed by its content hash
// (the content-derived id is the hash in hexadecimal, so both order alike).
struct ChunkEntry {
  // Holds the text and created_at of the first row end that brought this text.
  std::string text;
  std::int64_t created_at = 0;
};
using ChunkMap = std::unordered_map<std::uint64_t, ChunkEntry>;

// Enters one chunk end into the map unless its id is there already (the
// first entry is never replaced). Two texts with one id fail the export.
Status enter_chunk(ChunkMap& chunks, std::uint64_t hash, std::string_view text, std::int64_t created_at) {
  // try_emplace inserts an empty entry only when the hash is new. Example: one text met with
  // created_at 5 and then 9 keeps 5. A second, different text under the same 64-bit hash would
  // make two records share one id, so it fails the export.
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

// Reads the two chunk ends of a row (from first), enters them and returns
// their ids.
template <class Rows>
Result<std::pair<std::string, std::string>> read_ends(const Rows& rows, ChunkMap& chunks) {
  // Both ends are read before either is entered, and from is entered before to, so on a row whose
  // ends share a text the from end's created_at is kept.
  QV_ASSIGN(const store::ExportEnd from, rows.from_end());
  QV_ASSIGN(const store::ExportEnd to, rows.to_end());
  const std::uint64_t from_hash = fnv1a64(from.text);
  const std::uint64_t to_hash = fnv1a64(to.text);
  QV_TRY(enter_chunk(chunks, from_hash, from.text, from.created_at));
  QV_TRY(enter_chunk(chunks, to_hash, to.text, to.created_at));
  return std::pair{chunk_id_from_hash(from_hash), chunk_id_from_hash(to_hash)};
}

// The reader applies the option filters. For each row both ends are mapped to ids, every field is
// copied, and the record is rendered straight into a new line. Any field error ends the export.
Status export_edges(store::Connection& conn, const ExportOptions& options, ChunkMap& chunks,
                    std::vector<std::string>& lines, std::uint64_t& count) {
  QV_ASSIGN(store::EdgeExportRows rows, store::EdgeExportRows::open(conn, {.min_confidence = options.min_confidence,
                                                                          .since = options.since,
                                                                          .include_invalidated =
                                                                              options.include_invalidated,
                                                                          .task_tag = options.task_tag}));
  for (;;) {
    QV_ASSIGN(bool has_row, rows.next());
    if (!has_row) return {};
    QV_ASSIGN(auto ids, read_ends(rows, chunks));
    EdgeRecord r;
    r.from_id = ids.first;
    r.to_id = ids.second;
    QV_ASSIGN(r.relation, rows.relation());
    QV_ASSIGN(r.confidence, rows.confidence());
    QV_ASSIGN(r.task_tag, rows.task_tag());
    QV_ASSIGN(r.event_time, rows.event_time());
    QV_ASSIGN(r.discovered_at, rows.discovered_at());
    QV_ASSIGN(r.valid_to, rows.valid_to());
    QV_ASSIGN(r.discovered_by, rows.discovered_by());
    QV_ASSIGN(r.outcome_polarity, rows.outcome_polarity());
    render_record_to(lines.emplace_back(), r);
    ++count;
  }
}

Status export_meta_edges(store::Connection& conn, const ExportOptions& options, ChunkMap& chunks,
                         std::vector<std::string>& lines, std::uint64_t& count) {
  // Only include_invalidated filters meta-edges; confidence, since and task tag do not apply to
  // them.
  QV_ASSIGN(store::MetaEdgeExportRows rows, store::MetaEdgeExportRows::open(conn, options.include_invalidated));
  for (;;) {
    QV_ASSIGN(bool has_row, rows.next());
    if (!has_row) return {};
    QV_ASSIGN(auto ids, read_ends(rows, chunks));
    MetaEdgeRecord r;
    r.from_id = ids.first;
    r.to_id = ids.second;
    QV_ASSIGN(r.relation, rows.relation());
    QV_ASSIGN(r.pattern, rows.pattern());
    QV_ASSIGN(r.confidence, rows.confidence());
    QV_ASSIGN(r.discovered_at, rows.discovered_at());
    QV_ASSIGN(r.valid_to, rows.valid_to());
    QV_ASSIGN(r.strata_count, rows.strata_count());
    QV_ASSIGN(r.strata, rows.strata());
    QV_ASSIGN(r.confounded, rows.confounded());
    QV_ASSIGN(r.simpson, rows.simpson());
    QV_ASSIGN(r.valid_from, rows.valid_from());
    render_record_to(lines.emplace_back(), r);
    ++count;
  }
}

// Appends the fact lines; their values pass through redact_text when the
// options ask for it.
Status export_facts(store::Connection& conn, const ExportOptions& options, std::vector<std::string>& lines,
                    ExportOutput& out) {
  // Facts name no chunks, so this pass leaves the chunk map alone.
  QV_ASSIGN(store::FactExportRows rows, store::FactExportRows::open(conn, options.include_invalidated));
  for (;;) {
    QV_ASSIGN(bool has_row, rows.next());
    if (!has_row) return {};
    FactRecord r;
    QV_ASSIGN(r.key, rows.key());
    QV_ASSIGN(std::string_view value, rows.value());
    QV_ASSIGN(r.scope, rows.scope());
    QV_ASSIGN(r.source, rows.source());
    QV_ASSIGN(r.confidence, rows.confidence());
    QV_ASSIGN(r.created_at, rows.created_at());
    QV_ASSIGN(r.updated_at, rows.updated_at());
    QV_ASSIGN(r.valid_to, rows.valid_to());
    Redaction redacted;
    if (options.redact) {
      redacted = redact_text(value);
      out.redacted += redacted.hits;
    }
    // The redacted text is used only when something was replaced; otherwise the value is rendered
    // as it was read.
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
  // The header is rendered first, but it is pushed into the output ahead of everything else only
  // once the chunks are known.
  const std::string header = render_record(HeaderRecord{.exported_at = unix_now()});
  {
    // All three passes share one pooled connection in this scope.
    QV_ASSIGN(store::PooledConn conn, store.conn());
    QV_TRY(export_edges(conn.get(), options, chunks, record_lines, out.edges));
    QV_TRY(export_meta_edges(conn.get(), options, chunks, record_lines, out.meta_edges));
    QV_TRY(export_facts(conn.get(), options, record_lines, out));
  }  // the connection goes back to the pool before the chunk lines are built

  // The map's iteration order is unspecified; sorting by hash gives the same chunk order for the
  // same set of texts. The pointers stay valid because the map is not changed from here on.
  std::vector<std::pair<std::uint64_t, ChunkEntry*>> sorted;
  sorted.reserve(chunks.size());
  for (auto& [hash, entry] : chunks) sorted.emplace_back(hash, &entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // One header line, one line per chunk, then every record line.
  out.lines.reserve(1 + sorted.size() + record_lines.size());
  out.lines.push_back(header);
  for (auto& [hash, entry] : sorted) {
    const std::string id = chunk_id_from_hash(hash);
    // Redaction runs after the connection is back in the pool, and the stored text is replaced
    // only on hits.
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
  // Records follow the chunk lines, so every chunk a record names appears before that record.
  for (auto& line : record_lines) out.lines.push_back(std::move(line));
  return out;
}

}  // namespace quorvane::snapshot
