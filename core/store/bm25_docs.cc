#include "core/store/bm25_docs.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/patterns/tokenizer.h"
#include "core/store/json_lists.h"
#include "core/store/store.h"

namespace quorvane::store {
namespace {

// Live sets kept per corpus (one per scope or task tag asked for recently).
constexpr std::size_t kMaxLiveSets = 8;

// kFacts maps to 0 and any other corpus to 1; this is the index into docs_ and live_.
std::size_t corpus_index(Bm25DocCache::Corpus c) { return c == Bm25DocCache::Corpus::kFacts ? 0 : 1; }

}  // namespace

// ---- Terms ----------------------------------------------------------------------

std::string_view Bm25DocCache::Terms::term(std::uint32_t id) const {
  // begin_ holds one more offset than there are terms. For terms "ab" and "c", bytes_ is "abc",
  // begin_ is {0,2,3} and term(1) is "c".
  return std::string_view(bytes_).substr(begin_[id], begin_[id + 1] - begin_[id]);
}

// Linear probing with wrap-around. The table size is 1024 times a power of two, so the mask works,
// and cells hold id+1 so that 0 marks an empty cell. Because the table is kept at most half full,
// the loop always reaches an empty or matching cell.
std::size_t Bm25DocCache::Terms::probe(std::string_view t, std::uint64_t hash) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (table_[i] == 0 || term(table_[i] - 1) == t) return i;
  }
}

std::optional<std::uint32_t> Bm25DocCache::Terms::find(std::string_view t) const {
  // On an empty table, size minus one would wrap, so probe must not run.
  if (table_.empty()) return std::nullopt;
  const std::uint32_t cell = table_[probe(t, std::hash<std::string_view>{}(t))];
  if (cell == 0) return std::nullopt;
  return cell - 1;
}

std::uint32_t Bm25DocCache::Terms::intern(std::string_view t, bool& added) {
  // The leading 0 offset gives term 0 a start, so each id has both ends in begin_.
  if (begin_.empty()) begin_.push_back(0);
  const std::size_t count = begin_.size() - 1;
  // The table grows once adding a term would push it past half full. From empty it becomes 1024
  // cells, and with 512 terms already held, a 513th term grows it to 2048.
  if (table_.size() < 2 * (count + 1)) {
    // Keep the table at most half full: double it and re-seat every term.
    table_.assign(std::max<std::size_t>(1024, table_.size() * 2), 0);
    for (std::uint32_t id = 0; id < count; ++id) {
      table_[probe(term(id), std::hash<std::string_view>{}(term(id)))] = id + 1;
    }
  }
  // The probe runs after any resize, so the cell index belongs to the current table.
  const std::size_t i = probe(t, std::hash<std::string_view>{}(t));
  added = table_[i] == 0;
  if (!added) return table_[i] - 1;
  bytes_.append(t);
  begin_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  table_[i] = static_cast<std::uint32_t>(count + 1);
  return static_cast<std::uint32_t>(count);
}

// Appends one document as a run of distinct (term, count) pairs that starts at first. Repeated
// tokens only raise a count, so a slot enters a term's postings once per document.
void Bm25DocCache::add_doc(Docs& docs, std::int64_t id, std::string_view text) {
  const std::vector<std::string> tokens = tokenize(text, /*split_camel_case=*/true);
  const auto slot = static_cast<std::uint32_t>(docs.ids.size());
  const std::size_t first = docs.term_counts.size();
  for (const std::string& token : tokens) {
    bool fresh = false;
    const std::uint32_t term = docs.terms.intern(token, fresh);
    // A new term gets an empty posting list, so postings stays indexed by term id.
    if (fresh) docs.postings.emplace_back();
    auto pos = std::find_if(docs.term_counts.begin() + static_cast<std::ptrdiff_t>(first), docs.term_counts.end(),
                            [term](const auto& tc) { return tc.first == term; });
    if (pos != docs.term_counts.end()) {
      ++pos->second;
    } else {
      docs.term_counts.emplace_back(term, 1);
      docs.postings[term].push_back(slot);
    }
  }
  docs.slot_of.emplace(id, slot);
  docs.ids.push_back(id);
  docs.lengths.push_back(static_cast<std::uint32_t>(tokens.size()));
  // count_terms reads a slot's run as term_begin[slot] to term_begin[slot+1], so this entry is
  // where this document's run ends.
  docs.term_begin.push_back(docs.term_counts.size());
}

Status Bm25DocCache::load_docs(Corpus corpus, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  Docs& docs = docs_[corpus_index(corpus)];
  docs.slot_of.reserve(docs.slot_of.size() + ids.size());
  docs.ids.reserve(docs.ids.size() + ids.size());
  docs.lengths.reserve(docs.lengths.size() + ids.size());
  docs.term_begin.reserve(docs.term_begin.size() + ids.size());
  std::string text;
  // The ids are passed as one JSON array through json_each, so one cached statement serves any
  // number of ids.
  QV_ASSIGN(Statement st, conn_.cached(corpus == Corpus::kFacts
                                           ? "SELECT id, key, value FROM agent_facts\n"
                                             "             WHERE id IN (SELECT value FROM json_each(?1))"
                                           : "SELECT ce.id, cf.text, ct.text FROM causal_edges ce\n"
                                             "             JOIN chunks cf ON cf.id = ce.from_id\n"
                                             "             JOIN chunks ct ON ct.id = ce.to_id\n"
                                             "             WHERE ce.id IN (SELECT value FROM json_each(?1))"));
  st.bind(1, json_int_array(ids));
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    QV_ASSIGN(std::int64_t id, st.int64(0));
    // A NULL or BLOB text column ends the load with the error that reading it as text gives.
    if (st.column_type(1) != SQLITE_TEXT) return st.text(1).error();
    if (st.column_type(2) != SQLITE_TEXT) return st.text(2).error();
    text.assign(st.text_view(1));
    text += ' ';
    text += st.text_view(2);
    // An id already loaded is skipped, so a duplicate row or id never gets a second slot.
    if (!docs.slot_of.contains(id)) add_doc(docs, id, text);
  }
  return {};
}

// Only ids not yet in slot_of are fetched. Duplicates among them are caught by the check in
// load_docs.
Status Bm25DocCache::load_missing(Corpus corpus, std::span<const std::int64_t> ids) {
  const Docs& docs = docs_[corpus_index(corpus)];
  std::vector<std::int64_t> missing;
  for (std::int64_t id : ids) {
    if (!docs.slot_of.contains(id)) missing.push_back(id);
  }
  return load_docs(corpus, missing);
}

Status Bm25DocCache::open(ConnPool& pool) {
  if (!conn_) {
    QV_ASSIGN(conn_, pool.open_connection());
  }
  return {};
}

// Fills counts by position among the query's distinct terms and returns whether any query term
// occurs. counts is zeroed first because it is reused from one document to the next.
bool Bm25DocCache::count_terms(const Docs& docs, std::uint32_t slot,
                               const std::unordered_map<std::uint32_t, std::size_t>& query_term,
                               std::vector<std::uint64_t>& counts) {
  std::fill(counts.begin(), counts.end(), 0);
  bool any = false;
  for (std::size_t k = docs.term_begin[slot]; k < docs.term_begin[slot + 1]; ++k) {
    auto q = query_term.find(docs.term_counts[k].first);
    if (q == query_term.end()) continue;
    counts[q->second] = docs.term_counts[k].second;
    any = true;
  }
  return any;
}

// An entry with the same filter and stamp is reused. Otherwise the live ids are read again, new
// documents are loaded and the bitset is rebuilt, in the entry with that filter if there is one.
// Failing that it goes into a new entry, or into the least recently used one once kMaxLiveSets are
// held.
Result<Bm25DocCache::LiveSet*> Bm25DocCache::live_set(Corpus corpus, const std::optional<std::string>& filter,
                                                      std::int64_t stamp) {
  std::vector<LiveSet>& sets = live_[corpus_index(corpus)];
  auto it = std::find_if(sets.begin(), sets.end(), [&](const LiveSet& s) { return s.filter == filter; });
  if (it != sets.end() && it->stamp == stamp) {
    it->last_used = ++clock_;
    return &*it;
  }
  // Read which rows are live now, and the documents not seen before.
  const bool facts = corpus == Corpus::kFacts;
  std::string sql = facts ? "SELECT id FROM agent_facts WHERE valid_to IS NULL"
                          : "SELECT id FROM causal_edges WHERE valid_to IS NULL";
  // A filter matches the fact's scope or the edge's task_tag. With no filter, every live row is
  // taken.
  if (filter) sql += facts ? " AND scope = ?1" : " AND task_tag = ?1";
  QV_ASSIGN(Statement st, conn_.cached(sql));
  if (filter) st.bind(1, *filter);
  std::vector<std::int64_t> ids;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    QV_ASSIGN(std::int64_t id, st.int64(0));
    ids.push_back(id);
  }
  QV_TRY(load_missing(corpus, ids));
  const Docs& docs = docs_[corpus_index(corpus)];

  if (it == sets.end()) {
    if (sets.size() >= kMaxLiveSets) {
      it = std::min_element(sets.begin(), sets.end(),
                            [](const LiveSet& a, const LiveSet& b) { return a.last_used < b.last_used; });
    } else {
      it = sets.emplace(sets.end());
    }
  }
  LiveSet& live = *it;
  live.filter = filter;
  live.stamp = stamp;
  live.last_used = ++clock_;
  // The bitset is sized to the documents held now, and documents loaded later fall outside it.
  live.bits.assign((docs.ids.size() + 63) / 64, 0);
  live.n = 0;
  live.total_length = 0;
  for (std::int64_t id : ids) {
    auto slot = docs.slot_of.find(id);
    if (slot == docs.slot_of.end()) continue;  // an edge whose chunks are gone: no document
    live.bits[slot->second / 64] |= std::uint64_t{1} << (slot->second % 64);
    ++live.n;
    // n and total_length give the scorer the corpus size and average document length.
    live.total_length += docs.lengths[slot->second];
  }
  return &live;
}

Result<std::vector<Bm25QueryScorer::Hit>> Bm25DocCache::score_live(ConnPool& pool, Corpus corpus,
                                                                   const std::optional<std::string>& filter,
                                                                   std::span<const std::string> query_tokens,
                                                                   std::size_t limit) {
  std::lock_guard lock(mu_);
  QV_TRY(open(pool));
  // Any commit by any connection moves this connection's data version.
  QV_ASSIGN(std::int64_t stamp, conn_.query_int64("PRAGMA data_version"));
  QV_ASSIGN(LiveSet * live, live_set(corpus, filter, stamp));
  const Docs& docs = docs_[corpus_index(corpus)];
  // Documents read after this live set was built were not live in it.
  auto is_live = [&](std::uint32_t slot) {
    return slot / 64 < live->bits.size() && ((live->bits[slot / 64] >> (slot % 64)) & 1) != 0;
  };

  Bm25QueryScorer scorer(query_tokens);
  const std::vector<std::string>& terms = scorer.terms();
  // Document term -> position among the query's distinct terms.
  std::unordered_map<std::uint32_t, std::size_t> query_term;
  std::vector<std::uint32_t> candidates;
  // Only query terms known to the corpus take part. Candidates are the live documents holding at
  // least one of them.
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const auto id = docs.terms.find(terms[t]);
    if (!id) continue;
    query_term.emplace(*id, t);
    for (std::uint32_t slot : docs.postings[*id]) {
      if (is_live(slot)) candidates.push_back(slot);
    }
  }
  std::sort(candidates.begin(), candidates.end());
  // A document can sit in several query terms' postings, so duplicates are removed before scoring.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  std::vector<std::uint64_t> counts(terms.size(), 0);
  std::uint64_t matched_length = 0;
  for (std::uint32_t slot : candidates) {
    count_terms(docs, slot, query_term, counts);
    scorer.add_counted(docs.ids[slot], docs.lengths[slot], counts);
    matched_length += docs.lengths[slot];
  }
  // The live documents that match no query term are passed in bulk. Example: with 10 live
  // documents of total length 200 and 3 candidates of total length 50, this adds 7 documents of
  // length 150.
  scorer.add_unmatched(live->n - candidates.size(), live->total_length - matched_length);
  return scorer.top(limit);
}

// Scores only the given ids, loading any that are not held yet. Corpus size and lengths come from
// those ids alone, and unknown ids add nothing.
Result<std::vector<Bm25QueryScorer::Hit>> Bm25DocCache::score_ids(ConnPool& pool, Corpus corpus,
                                                                  std::span<const std::int64_t> ids,
                                                                  std::span<const std::string> query_tokens,
                                                                  std::size_t limit) {
  std::lock_guard lock(mu_);
  QV_TRY(open(pool));
  QV_TRY(load_missing(corpus, ids));
  const Docs& docs = docs_[corpus_index(corpus)];
  Bm25QueryScorer scorer(query_tokens);
  const std::vector<std::string>& terms = scorer.terms();
  std::unordered_map<std::uint32_t, std::size_t> query_term;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    if (const auto id = docs.terms.find(terms[t])) query_term.emplace(*id, t);
  }
  std::vector<std::uint64_t> counts(terms.size(), 0);
  for (std::int64_t id : ids) {
    auto slot = docs.slot_of.find(id);
    if (slot == docs.slot_of.end()) continue;  // an edge whose chunks are gone: no document
    if (count_terms(docs, slot->second, query_term, counts)) {
      scorer.add_counted(id, docs.lengths[slot->second], counts);
    } else {
      // A document with no query term still counts toward the document total and the length
      // statistics.
      scorer.add_unmatched(1, docs.lengths[slot->second]);
    }
  }
  return scorer.top(limit);
}

}  // namespace quorvane::store
