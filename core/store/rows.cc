/*
 * Maps statement rows to the store's records by fixed column positions and gathers them into
 * vectors through collect_rows. The edge mapper reads the 19 EDGE_COLUMNS in order and turns the
 * stored influence text into ids with parse_influenced_by, a strict parser of JSON integer arrays.
 * The small collectors read the shared two- and three-column shapes. Any read error ends a
 * collection with that error.
 */
#include "core/store/rows.h"

#include <fmt/format.h>

#include <charconv>

namespace quorvane::store {

Result<CausalEdge> edge_from_row(const Statement& r) {
  CausalEdge e;
  QV_ASSIGN(e.id, r.int64(0));
  QV_ASSIGN(e.from_id, r.text(1));
  QV_ASSIGN(e.from_text, r.text(2));
  QV_ASSIGN(e.to_id, r.text(3));
  QV_ASSIGN(e.to_text, r.text(4));
  QV_ASSIGN(e.relation, r.text(5));
  QV_ASSIGN(e.confidence, r.real(6));
  QV_ASSIGN(e.task_tag, r.opt_text(7));
  QV_ASSIGN(e.event_time, r.int64(8));
  QV_ASSIGN(e.valid_to, r.opt_int64(9));
  QV_ASSIGN(e.access_count, r.int64(10));
  QV_ASSIGN(e.last_accessed_at, r.opt_int64(11));
  QV_ASSIGN(e.discovered_by, r.text(12));
  QV_ASSIGN(e.discovered_at, r.int64(13));
  QV_ASSIGN(e.outcome_polarity, r.opt_text(14));
  QV_ASSIGN(e.superseded_by, r.opt_int64(15));
  QV_ASSIGN(e.context_fingerprint, r.opt_text(16));
  QV_ASSIGN(e.context_text, r.opt_text(17));
  // A NULL column leaves influenced_by empty. Text that does not parse also leaves it empty and
  // raises no error. For example, "[3, 4]" gives {3, 4} and "[1.5]" gives none.
  QV_ASSIGN(std::optional<std::string> influenced, r.opt_text(18));
  if (influenced) e.influenced_by = parse_influenced_by(*influenced);
  return e;
}

Result<AgentFact> fact_from_row(const Statement& r) {
  AgentFact f;
  QV_ASSIGN(f.id, r.int64(0));
  QV_ASSIGN(f.key, r.text(1));
  QV_ASSIGN(f.value, r.text(2));
  QV_ASSIGN(f.scope, r.text(3));
  QV_ASSIGN(f.source, r.text(4));
  QV_ASSIGN(f.confidence, r.real(5));
  QV_ASSIGN(f.created_at, r.int64(6));
  QV_ASSIGN(f.updated_at, r.int64(7));
  return f;
}

std::optional<std::vector<std::int64_t>> parse_influenced_by(std::string_view text) {
  // i walks the text once. Blanks are the four JSON whitespace characters, and every early return
  // gives nullopt.
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  skip_blanks();
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  ++i;
  std::vector<std::int64_t> out;
  skip_blanks();
  // "[]" and "[ ]" both give an empty list, not nullopt.
  if (i < text.size() && text[i] == ']') {
    ++i;
  } else {
    for (;;) {
      skip_blanks();
      // A JSON integer: optional minus, then 0 or a digit run without a leading zero.
      size_t start = i;
      if (i < text.size() && text[i] == '-') ++i;
      size_t digits = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      // A lone minus or a missing number, as in "[,]" or "[1,]", fails here.
      if (i == digits) return std::nullopt;
      // "[01]" is rejected; "[0]" and "[-0]" are accepted.
      if (text[digits] == '0' && i - digits > 1) return std::nullopt;
      std::int64_t v = 0;
      // Parsing starts at start, so the minus sign is included.
      auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + i, v);
      // A value past the int64 range, such as 9223372036854775808, gives nullopt.
      if (ec != std::errc() || ptr != text.data() + i) return std::nullopt;  // out of range
      out.push_back(v);
      skip_blanks();
      // An unterminated list such as "[1" fails here.
      if (i >= text.size()) return std::nullopt;
      if (text[i] == ',') {
        ++i;
        continue;
      }
      if (text[i] == ']') {
        ++i;
        break;
      }
      return std::nullopt;  // fraction, exponent, or anything else
    }
  }
  skip_blanks();
  // Text after the closing bracket, as in "[1] x", fails the parse.
  if (i != text.size()) return std::nullopt;
  return out;
}

Result<std::vector<CausalEdge>> collect_edges(Statement& st) {
  return collect_rows<CausalEdge>(st, [](const Statement& r) { return edge_from_row(r); });
}

Result<std::vector<AgentFact>> collect_facts(Statement& st) {
  return collect_rows<AgentFact>(st, [](const Statement& r) { return fact_from_row(r); });
}

Result<std::vector<std::tuple<std::int64_t, std::string, std::string>>> collect_id_text_text(Statement& st) {
  using Row = std::tuple<std::int64_t, std::string, std::string>;
  return collect_rows<Row>(st, [](const Statement& r) -> Result<Row> {
    QV_ASSIGN(std::int64_t id, r.int64(0));
    QV_ASSIGN(std::string a, r.text(1));
    QV_ASSIGN(std::string b, r.text(2));
    return Row{id, std::move(a), std::move(b)};
  });
}

Result<std::vector<std::pair<std::int64_t, std::string>>> collect_id_joined_text(Statement& st) {
  using Row = std::pair<std::int64_t, std::string>;
  return collect_rows<Row>(st, [](const Statement& r) -> Result<Row> {
    QV_ASSIGN(std::int64_t id, r.int64(0));
    QV_ASSIGN(std::string a, r.text(1));
    QV_ASSIGN(std::string b, r.text(2));
    // Positions 1 and 2 are joined with one blank: ("fix", "bug") gives "fix bug".
    return Row{id, fmt::format("{} {}", a, b)};
  });
}

Result<std::vector<std::pair<std::string, std::vector<std::uint8_t>>>> collect_text_blob(Statement& st) {
  using Row = std::pair<std::string, std::vector<std::uint8_t>>;
  return collect_rows<Row>(st, [](const Statement& r) -> Result<Row> {
    QV_ASSIGN(std::string id, r.text(0));
    QV_ASSIGN(std::vector<std::uint8_t> blob, r.blob(1));
    return Row{std::move(id), std::move(blob)};
  });
}

}  // namespace quorvane::store
