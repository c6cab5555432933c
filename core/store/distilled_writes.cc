// Writing distilled memory items, and the supersession they carry.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/store/chunk_ids.h"
#include "core/store/confidence.h"
#include "core/store/rows.h"
#include "core/store/store.h"
#include "core/text/tokenizer.h"
#include "core/util/clock.h"
#include "core/util/date.h"
#include "core/util/text.h"

namespace quorvane::store {
namespace {

// Confidence of a causal item's edge. Lessons get kLessonConfidence, and every other non-causal
// kind gets kOtherConfidence, both through insert_distilled_lesson.
constexpr double kCausalConfidence = 0.7;
constexpr double kLessonConfidence = 0.7;
constexpr double kOtherConfidence = 0.6;
// Confidence of the lesson that notes each superseded edge.
constexpr double kCancellationConfidence = 0.6;
// At most this many characters of a superseded decision are quoted in its cancellation note,
// through first_chars.
constexpr std::size_t kCancelledTextChars = 200;

// Also true for an empty string. It drops digit-only tokens from the supersession keywords, so
// numbers never count toward the two keyword hits a candidate needs.
bool all_ascii_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An edge that could be superseded, with the text of its from chunk (the decision end) as its
// decision.
struct Candidate {
  std::int64_t edge_id;
  std::string decision;
};

// Live edges up to `event_time` (other than the new one, which hangs from
// `own_chunk`) whose decision text the keywords describe.
Result<std::vector<Candidate>> superseded_candidates(Connection& db, std::string_view own_chunk,
                                                     std::int64_t event_time,
                                                     const std::vector<std::string>& keywords,
                                                     const std::vector<std::string>& new_dates) {
  const std::vector<std::string_view> keyword_list = string_slice_to_set(keywords);
  // The hit count below counts token occurrences, not distinct keywords, so a decision that
  // repeats one keyword reaches two hits.
  const std::unordered_set<std::string_view> keyword_set(keyword_list.begin(), keyword_list.end());
  // Only live edges no newer than the new item qualify. Edges leaving the new item's decision
  // chunk are excluded so the new edge cannot supersede itself; for a lesson, that chunk is both
  // ends.
  QV_ASSIGN(Statement st, db.cached("SELECT ce.id, cf.text\n"
                                    " FROM causal_edges ce\n"
                                    " JOIN chunks cf ON cf.id = ce.from_id\n"
                                    " WHERE ce.valid_to IS NULL AND cf.id != ?1 AND ce.event_time <= ?2"));
  st.bind_all(own_chunk, event_time);
  auto rows = collect_rows<Candidate>(st, [](const Statement& r) -> Result<Candidate> {
    QV_ASSIGN(std::int64_t id, r.int64(0));
    QV_ASSIGN(std::string text, r.text(1));
    return Candidate{id, std::move(text)};
  });
  if (!rows.ok()) return query_error(rows.error());

  std::vector<Candidate> out;
  for (Candidate& c : *rows) {
    // A memory that itself records a change is history, not a claim to retire.
    if (is_supersession_phrase(c.decision)) continue;
    // A memory about the same day as the new item stands beside it.
    if (!new_dates.empty()) {
      // Every date of the candidate is checked; one match with the new item's dates is enough to
      // keep the candidate.
      bool same_day = false;
      for (const std::string& d : extract_memory_dates(c.decision)) {
        same_day = same_day || std::find(new_dates.begin(), new_dates.end(), d) != new_dates.end();
      }
      if (same_day) continue;
    }
    // Tokenized like the keywords, without camel-case splitting, so the tokens compare like for
    // like.
    const std::vector<std::string> tokens = tokenize(c.decision, /*split_camel_case=*/false);
    std::size_t hits = 0;
    for (const std::string& t : tokens) hits += keyword_set.contains(t) ? 1 : 0;
    // Both tests must pass: at least two keyword tokens in the decision, and a string_list_overlap
    // of at least 0.5. For example, keywords {cache, redis} and decision "use redis cache" give
    // two hits.
    if (hits < 2 || string_list_overlap(keywords, tokens) < 0.5) continue;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// Stores the text as a chunk numbered under "distill:<event_time>:" and indexes it. It then links
// the chunk to itself with a 'caused' edge discovered by 'distill' with no task tag. Returns the
// chunk id and the edge rowid, which is read straight after the insert. Nothing is written if
// stored_confidence rejects the confidence.
Result<std::pair<std::string, std::int64_t>> CausalStore::insert_distilled_lesson(Connection& conn,
                                                                                   std::string_view text,
                                                                                   std::int64_t event_time,
                                                                                   std::int64_t now,
                                                                                   double confidence) {
  QV_ASSIGN(const double stored, stored_confidence(confidence));
  QV_ASSIGN(std::string chunk_id,
            insert_numbered_chunk(conn, fmt::format("distill:{}:", event_time), text, event_time, std::nullopt));
  QV_TRY(index_chunk(conn, chunk_id, text));
  QV_ASSIGN(Statement st, conn.cached("INSERT INTO causal_edges\n"
                                      " (from_id, to_id, relation, confidence, discovered_by, event_time, "
                                      "discovered_at, task_tag)\n"
                                      " VALUES (?1, ?1, 'caused', ?2, 'distill', ?3, ?4, ?5)"));
  // Parameter 5 is task_tag, left NULL.
  st.bind_all(chunk_id, stored, event_time, now).bind_null(5);
  QV_TRY(st.run());
  return std::pair<std::string, std::int64_t>(std::move(chunk_id), conn.last_insert_rowid());
}

Result<DistilledWrite> CausalStore::apply_distilled(const DistilledItem& item) const {
  QV_ASSIGN(GatedConn pc, write_conn());
  Connection& db = pc.get();
  const std::int64_t now = unix_now();
  // An item without its own date takes today's UTC date; if that fails, the date is empty.
  const std::string date = item.date ? *item.date : utc_date(now).value_or(std::string());
  const auto day = parse_ymd_days(date);
  // The parsed day count times 86400 seconds, e.g. day 2 gives 172800. A date that does not parse,
  // such as an empty one, falls back to now.
  const std::int64_t event_time = day ? *day * 86400 : now;
  // The date in brackets, then the trimmed text. The duplicate check below compares exactly this
  // string.
  const std::string line = fmt::format("[{}] {}", date, trim(item.text));

  // One transaction: an item that fails half way leaves nothing behind, so
  // a retry writes it whole (supersession included) instead of finding it
  // "already stored".
  QV_ASSIGN(Transaction tx, Transaction::begin(db, /*immediate=*/true));
  {
    // If an identical line is already stored under a distill: chunk, that chunk is returned as
    // reused, with no edge and nothing superseded.
    QV_ASSIGN(Statement st, db.cached("SELECT id FROM chunks WHERE id LIKE 'distill:%' AND text = ?1 LIMIT 1"));
    st.bind(1, line);
    QV_ASSIGN(bool row, st.step());
    if (row) {
      QV_ASSIGN(std::string id, st.text(0));
      return DistilledWrite{.edge_id = std::nullopt, .chunk_id = std::move(id), .superseded = {}, .reused = true};
    }
  }

  DistilledWrite out;
  std::string decision_end;
  // A causal item gets two chunks, the decision under "distill:d<event_time>:" and the dated line
  // under "distill:o<event_time>:", joined by one edge of the item's relation. Supersession
  // searches from the decision chunk.
  if (item.kind == MemoryKind::kCausal) {
    const std::string_view decision = item.decision ? std::string_view(*item.decision) : "unknown action";
    QV_ASSIGN(decision_end, insert_numbered_chunk(db, fmt::format("distill:d{}:", event_time), decision, event_time,
                                                  std::nullopt));
    QV_TRY(index_chunk(db, decision_end, decision));
    QV_ASSIGN(out.chunk_id,
              insert_numbered_chunk(db, fmt::format("distill:o{}:", event_time), line, event_time, std::nullopt));
    QV_TRY(index_chunk(db, out.chunk_id, line));
    QV_ASSIGN(Statement st, db.cached("INSERT INTO causal_edges\n"
                                      " (from_id, to_id, relation, confidence, discovered_by, event_time, "
                                      "discovered_at, task_tag)\n"
                                      " VALUES (?1, ?2, ?3, ?4, 'distill', ?5, ?6, ?7)"));
    st.bind_all(decision_end, out.chunk_id, relation_code_name(item.relation), kCausalConfidence, event_time, now)
        .bind_null(7);
    QV_TRY(st.run());
    // Read before any other insert, so it is this edge's rowid; superseded edges record it as
    // superseded_by.
    out.edge_id = db.last_insert_rowid();
  } else {
    // A non-causal item is one self-linked lesson chunk, which serves as both the result chunk and
    // the decision end.
    const double confidence = item.kind == MemoryKind::kLesson ? kLessonConfidence : kOtherConfidence;
    QV_ASSIGN(auto lesson, insert_distilled_lesson(db, line, event_time, now, confidence));
    // Copied before decision_end moves the id out of the pair.
    out.chunk_id = lesson.first;
    out.edge_id = lesson.second;
    decision_end = std::move(lesson.first);
  }

  // Supersession: explicit keywords, or the whole text when it announces a change.
  std::optional<std::string_view> keywords;
  if (item.supersedes) {
    keywords = *item.supersedes;
  } else if (is_supersession_phrase(item.text)) {
    keywords = item.text;
  }
  std::vector<std::string> keyword_tokens;
  if (keywords) {
    for (std::string& t : tokenize(*keywords, /*split_camel_case=*/false)) {
      if (!all_ascii_digits(t)) keyword_tokens.push_back(std::move(t));
    }
  }
  // Fewer than two keyword tokens could never give a candidate its two hits, so the search is
  // skipped.
  if (keyword_tokens.size() >= 2) {
    QV_ASSIGN(std::vector<Candidate> found, superseded_candidates(db, decision_end, event_time, keyword_tokens,
                                                                  extract_memory_dates(line)));
    for (const Candidate& c : found) {
      // The valid_to guard leaves an already closed edge untouched. Both branches above have set
      // out.edge_id by now.
      QV_ASSIGN(Statement st, db.cached("UPDATE causal_edges\n"
                                        " SET valid_to = ?1, superseded_by = ?2\n"
                                        " WHERE id = ?3 AND valid_to IS NULL"));
      st.bind_all(now, *out.edge_id, c.edge_id);
      QV_TRY(st.run());
    }
    // The notes come after all the closings. Each note is a new live lesson, and each candidate id
    // goes into the result.
    for (const Candidate& c : found) {
      const std::string note =
          fmt::format("[{}] Cancelled/superseded: {}", date, first_chars(c.decision, kCancelledTextChars));
      QV_TRY(insert_distilled_lesson(db, note, event_time, now, kCancellationConfidence));
      out.superseded.push_back(c.edge_id);
    }
  }
  QV_TRY(tx.commit());
  return out;
}

}  // namespace quorvane::store
