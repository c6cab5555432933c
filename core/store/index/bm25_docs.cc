/*
 * Keeps tokenized BM25 documents read from the store for each corpus, facts or causal edges,
 * together with live sets of the slots whose rows are still open, and scores queries against them.
 * score_live and score_ids first try, under a shared lock, to score from cached state that the
 * content generation and newest row id show to be current. Otherwise they refresh under the
 * exclusive lock inside one read transaction, loading only missing documents and appending newly
 * added rows to the live sets. When the documents are stale and the corpus is large, score_live
 * instead scans the live rows directly over several threads and starts a background whole load,
 * which builds a fresh state off the lock and swaps it in. A shared stop flag ends every row read
 * when the cache is destroyed.
 */
#include "core/store/index/bm25_docs.h"

#include <fmt/format.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/store/json_lists.h"
#include "core/store/sqlite/pool.h"
#include "core/store/store.h"
#include "core/text/tokenizer.h"
#include "core/util/log.h"

namespace quorvane::store {
namespace {

// Live sets kept per corpus (one per scope or task tag asked for recently).
constexpr std::size_t kMaxLiveSets = 8;
// Loads of many documents are split over up to this many threads, each
// taking at least this many documents.
constexpr std::size_t kMaxLoadThreads = 8;
// With this minimum, split_count gives at most 1 below 8192 documents, so small reads stay on one
// thread.
constexpr std::size_t kMinDocsPerLoadThread = 4096;
// A scan of the live rows is cut into this many blocks per thread.
constexpr std::size_t kScanBlocksPerThread = 8;
// How much a whole load in the background lowers its threads' priority.
constexpr int kLoadNice = 10;

// state_ is indexed 0 for facts and 1 for edges.
std::size_t corpus_index(Bm25DocCache::Corpus c) { return c == Bm25DocCache::Corpus::kFacts ? 0 : 1; }

Watched watched(Bm25DocCache::Corpus c) {
  return c == Bm25DocCache::Corpus::kFacts ? Watched::kFacts : Watched::kEdges;
}

// The documents of a corpus are read from its rows and, for edges, from the chunks they join.
bool docs_rewritten(Bm25DocCache::Corpus c, const ContentChanges& changes) {
  // An edge document is the text of the two chunks it joins, so a chunk rewrite makes every edge
  // document stale, while fact documents depend only on their own rows.
  return changes.rewrote(watched(c)) || (c == Bm25DocCache::Corpus::kEdges && changes.rewrote(Watched::kChunks));
}

// A pooled connection for the length of one call.
Result<PooledConn> checkout(ConnPool& pool) {
  // shared_from_this requires the pool to be owned by a shared_ptr already; the PooledConn keeps
  // that ownership for as long as it lives.
  QV_ASSIGN(Connection conn, pool.get());
  return PooledConn(pool.shared_from_this(), std::move(conn));
}

// Runs work(0) .. work(n - 1), work(0) on the calling thread and the others
// on threads of their own (on the calling thread too when none can be made).
template <class Work>
void run_split(std::size_t n, Work&& work) {
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < n; ++w) {
    try {
      threads.emplace_back(work, w);
    } catch (const std::system_error&) {
      // A thread that cannot be created runs its index inline, so each of 0 .. n - 1 still runs
      // exactly once.
      work(w);
    }
  }
  work(0);
  // Every thread is joined before returning, so references captured by work stay valid for its
  // whole run.
  for (auto& t : threads) t.join();
}

// How many threads a read of `items` documents is split over.
std::size_t split_count(std::size_t items) {
  // E.g. 20000 items on a 4-core machine give min(8, 4, 4) = 4. hardware_concurrency may report 0,
  // hence the floor of 1. The result can be 0, which callers treat as one thread.
  return std::min<std::size_t>({kMaxLoadThreads, std::max(1u, std::thread::hardware_concurrency()),
                                items / kMinDocsPerLoadThread});
}

// Steps over rows of (id, text, text) and calls add(id, "text text") for
// each; a text column of another type is the error of reading it as text.
template <class Add>
Status for_each_document(Statement& st, const std::atomic<bool>& stop, Add&& add) {
  std::string text;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    // Checked after each step, so a stop takes effect within one row; the stop error becomes the
    // read's result.
    if (stop.load(std::memory_order_relaxed)) return Error("document load stopped");
    QV_ASSIGN(std::int64_t id, st.int64(0));
    // A NULL or numeric text column fails here instead of being read as text; the error returned
    // is whatever reading it as text reports.
    if (st.column_type(1) != SQLITE_TEXT) return st.text(1).error();
    if (st.column_type(2) != SQLITE_TEXT) return st.text(2).error();
    // One buffer is reused across rows. The space between the two columns keeps a token from
    // spanning the end of one text and the start of the other.
    text.assign(st.text_view(1));
    text += ' ';
    text += st.text_view(2);
    add(id, text);
  }
  return {};
}

}  // namespace

// ---- Terms ----------------------------------------------------------------------

std::string_view Bm25DocCache::Terms::term(std::uint32_t id) const {
  // begin_ holds each term's start offset into bytes_ plus one final end offset, so term id spans
  // begin_[id] to begin_[id + 1].
  return std::string_view(bytes_).substr(begin_[id], begin_[id + 1] - begin_[id]);
}

std::size_t Bm25DocCache::Terms::probe(std::string_view t, std::uint64_t hash) const {
  // table_ uses open addressing with linear probing; each cell holds id + 1, or 0 when empty. The
  // size is a power of two (1024, then doubled), so the mask wraps, and the table is never full,
  // so the loop ends at the match or at the first empty cell.
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (table_[i] == 0 || term(table_[i] - 1) == t) return i;
  }
}

std::optional<std::uint32_t> Bm25DocCache::Terms::find(std::string_view t) const {
  // Nothing has been interned yet, so there is no table to probe.
  if (table_.empty()) return std::nullopt;
  const std::uint32_t cell = table_[probe(t, std::hash<std::string_view>{}(t))];
  if (cell == 0) return std::nullopt;
  return cell - 1;
}

std::uint32_t Bm25DocCache::Terms::intern(std::string_view t, bool& added) {
  // The first intern seeds the leading 0 offset that term() relies on.
  if (begin_.empty()) begin_.push_back(0);
  const std::size_t count = begin_.size() - 1;
  // The table grows before inserting, so at most half its cells are used after the insert: at 512
  // terms a 1024-cell table (1024 < 1026) doubles to 2048, and every existing term is placed
  // again.
  if (table_.size() < 2 * (count + 1)) {
    // Keep the table at most half full: double it and re-seat every term.
    table_.assign(std::max<std::size_t>(1024, table_.size() * 2), 0);
    for (std::uint32_t id = 0; id < count; ++id) {
      table_[probe(term(id), std::hash<std::string_view>{}(term(id)))] = id + 1;
    }
  }
  const std::size_t i = probe(t, std::hash<std::string_view>{}(t));
  // added tells the caller to create this term's postings list, which keeps postings indexed by
  // term id.
  added = table_[i] == 0;
  if (!added) return table_[i] - 1;
  bytes_.append(t);
  begin_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  // Ids are dense and assigned in order of first intern.
  table_[i] = static_cast<std::uint32_t>(count + 1);
  return static_cast<std::uint32_t>(count);
}

std::size_t Bm25DocCache::Terms::size() const { return begin_.empty() ? 0 : begin_.size() - 1; }

void Bm25DocCache::add_doc(Docs& docs, std::int64_t id, std::string_view text) {
  // Documents get consecutive slots, so every postings list is in increasing slot order.
  const auto slot = static_cast<std::uint32_t>(docs.ids.size());
  const std::size_t first = docs.term_counts.size();
  std::uint32_t length = 0;
  for_each_token(text, /*split_camel_case=*/true, [&](std::string_view token) {
    ++length;
    bool fresh = false;
    const std::uint32_t term = docs.terms.intern(token, fresh);
    // postings has one list per term id, so a fresh term needs its list before it is indexed.
    if (fresh) docs.postings.emplace_back();
    // Only this document's own counts, from first to the end, are searched. A repeat raises its
    // count; a first occurrence adds the pair and one posting, so a slot appears at most once in
    // each postings list.
    auto pos = std::find_if(docs.term_counts.begin() + static_cast<std::ptrdiff_t>(first), docs.term_counts.end(),
                            [term](const auto& tc) { return tc.first == term; });
    if (pos != docs.term_counts.end()) {
      ++pos->second;
    } else {
      docs.term_counts.emplace_back(term, 1);
      docs.postings[term].push_back(slot);
    }
  });
  docs.slot_of.emplace(id, slot);
  docs.ids.push_back(id);
  docs.lengths.push_back(length);
  // This end offset becomes term_begin[slot + 1], closing the slot's run of term_counts.
  docs.term_begin.push_back(docs.term_counts.size());
}

Status Bm25DocCache::read_docs(Connection& conn, Corpus corpus, std::span<const std::int64_t> ids, Docs& docs) const {
  // An empty id list runs no query.
  if (ids.empty()) return {};
  docs.slot_of.reserve(docs.slot_of.size() + ids.size());
  docs.ids.reserve(docs.ids.size() + ids.size());
  docs.lengths.reserve(docs.lengths.size() + ids.size());
  docs.term_begin.reserve(docs.term_begin.size() + ids.size());
  // Edge documents come through inner joins on both chunks, so an edge whose chunks are missing
  // returns no row and gets no document.
  QV_ASSIGN(Statement st, conn.cached(corpus == Corpus::kFacts
                                          ? "SELECT id, key, value FROM agent_facts\n"
                                            "             WHERE id IN (SELECT value FROM json_each(?1))"
                                          : "SELECT ce.id, cf.text, ct.text FROM causal_edges ce\n"
                                            "             JOIN chunks cf ON cf.id = ce.from_id\n"
                                            "             JOIN chunks ct ON ct.id = ce.to_id\n"
                                            "             WHERE ce.id IN (SELECT value FROM json_each(?1))"));
  // The ids go in as one JSON array expanded by json_each, so a single cached statement serves any
  // number of ids.
  st.bind(1, json_int_array(std::vector<std::int64_t>(ids.begin(), ids.end())));
  return for_each_document(st, stop_, [&](std::int64_t id, std::string_view text) {
    // Ids already held, from an earlier read or a duplicate row, are not added twice.
    if (!docs.slot_of.contains(id)) add_doc(docs, id, text);
  });
}

void Bm25DocCache::merge_docs(Docs& docs, const Docs& part) {
  // The part's term numbers in the whole.
  std::vector<std::uint32_t> term_of(part.terms.size());
  // Every term of the part is interned in the whole first, mapping part term ids to whole ids;
  // fresh terms get empty postings, as in add_doc.
  for (std::uint32_t t = 0; t < term_of.size(); ++t) {
    bool fresh = false;
    term_of[t] = docs.terms.intern(part.terms.term(t), fresh);
    if (fresh) docs.postings.emplace_back();
  }
  docs.term_counts.reserve(docs.term_counts.size() + part.term_counts.size());
  for (std::size_t d = 0; d < part.ids.size(); ++d) {
    // A document the whole already holds is dropped with all its counts, so slot_of still maps
    // each id to one slot.
    if (docs.slot_of.contains(part.ids[d])) continue;
    const auto slot = static_cast<std::uint32_t>(docs.ids.size());
    for (std::size_t k = part.term_begin[d]; k < part.term_begin[d + 1]; ++k) {
      const std::uint32_t term = term_of[part.term_counts[k].first];
      docs.term_counts.emplace_back(term, part.term_counts[k].second);
      // Slots are appended in order, so postings stay sorted by slot.
      docs.postings[term].push_back(slot);
    }
    docs.slot_of.emplace(part.ids[d], slot);
    docs.ids.push_back(part.ids[d]);
    docs.lengths.push_back(part.lengths[d]);
    docs.term_begin.push_back(docs.term_counts.size());
  }
}

Status Bm25DocCache::read_docs_split(ConnPool* pool, Connection& conn, Corpus corpus,
                                     std::span<const std::int64_t> ids, Docs& docs) const {
  if (ids.empty()) return {};
  // Without a pool there is no source of extra connections, so the read stays on the caller's
  // connection.
  const std::size_t workers = pool == nullptr ? 1 : split_count(ids.size());
  if (workers <= 1) return read_docs(conn, corpus, ids, docs);
  // Slices of the ids read and tokenized on threads of their own, each on a
  // pooled connection, then merged in id-list order, so slots are numbered
  // as one read would.
  std::vector<Docs> parts(workers);
  std::vector<Status> results(workers);
  // Ceiling division: 8193 ids over 2 workers give slices of 4097 and 4096.
  const std::size_t per = (ids.size() + workers - 1) / workers;
  run_split(workers, [&](std::size_t w) {
    const std::size_t begin = std::min(ids.size(), w * per), end = std::min(ids.size(), begin + per);
    results[w] = [&]() -> Status {
      // Worker 0 reads on the caller's connection, inside any transaction the caller holds; each
      // other worker checks out a pooled connection.
      if (w == 0) return read_docs(conn, corpus, ids.subspan(begin, end - begin), parts[w]);
      QV_ASSIGN(PooledConn pc, checkout(*pool));
      return read_docs(pc.get(), corpus, ids.subspan(begin, end - begin), parts[w]);
    }();
  });
  // Parts are merged only when every slice succeeded, so on error docs is unchanged and the first
  // failing slice's error is returned.
  for (const Status& r : results) QV_TRY(r);
  for (const Docs& part : parts) merge_docs(docs, part);
  return {};
}

Status Bm25DocCache::load_docs(Connection& conn, Corpus corpus, const std::vector<std::int64_t>& ids) {
  Docs& docs = state_[corpus_index(corpus)].docs;
  const std::size_t before = docs.ids.size();
  QV_TRY(read_docs_split(pool_, conn, corpus, ids, docs));
  // docs_read counts the documents actually added; ids with no row, or already present, add
  // nothing.
  counters_.docs_read += docs.ids.size() - before;
  return {};
}

Status Bm25DocCache::load_missing(Connection& conn, Corpus corpus, std::span<const std::int64_t> ids) {
  const Docs& docs = state_[corpus_index(corpus)].docs;
  std::vector<std::int64_t> missing;
  for (std::int64_t id : ids) {
    // Duplicates in ids stay in missing, and read_docs skips the second copy.
    if (!docs.slot_of.contains(id)) missing.push_back(id);
  }
  return load_docs(conn, corpus, missing);
}

bool Bm25DocCache::count_terms(const Docs& docs, std::uint32_t slot,
                               const std::unordered_map<std::uint32_t, std::size_t>& query_term,
                               std::vector<std::uint64_t>& counts) {
  // counts is indexed by query term position and zeroed first, so afterwards it holds only this
  // slot's counts.
  std::fill(counts.begin(), counts.end(), 0);
  bool any = false;
  for (std::size_t k = docs.term_begin[slot]; k < docs.term_begin[slot + 1]; ++k) {
    auto q = query_term.find(docs.term_counts[k].first);
    if (q == query_term.end()) continue;
    counts[q->second] = docs.term_counts[k].second;
    any = true;
  }
  // False when the document holds no query term.
  return any;
}

void Bm25DocCache::LiveSet::fill(const Docs& docs, std::span<const std::int64_t> ids) {
  // The bitset covers every slot loaded so far, and n and total_length restart, so fill replaces
  // the set's contents.
  bits.assign((docs.ids.size() + 63) / 64, 0);
  n = 0;
  total_length = 0;
  for (std::int64_t id : ids) {
    auto slot = docs.slot_of.find(id);
    if (slot == docs.slot_of.end()) continue;  // an edge whose chunks are gone: no document
    add(slot->second, docs.lengths[slot->second]);
  }
}

void Bm25DocCache::LiveSet::add(std::uint32_t slot, std::uint32_t length) {
  // The bitset grows for slots added after fill, as read_appends adds them.
  if (slot / 64 >= bits.size()) bits.resize(slot / 64 + 1, 0);
  const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
  // Adding a slot twice changes nothing, so n and total_length count each document once.
  if ((bits[slot / 64] & bit) != 0) return;
  bits[slot / 64] |= bit;
  ++n;
  total_length += length;
}

Result<Bm25DocCache::Look> Bm25DocCache::look(Connection& conn, Corpus corpus, ContentWatch& watch) {
  Look l;
  // The generation first: a write landing between the two reads is seen next time.
  QV_ASSIGN(l.generation, watch.read(conn));
  // COALESCE makes an empty table report 0 as its newest id.
  QV_ASSIGN(Statement st, conn.cached(corpus == Corpus::kFacts ? "SELECT COALESCE(max(id), 0) FROM agent_facts"
                                                                : "SELECT COALESCE(max(id), 0) FROM causal_edges"));
  QV_ASSIGN(bool row, st.step());
  if (row) {
    QV_ASSIGN(l.newest, st.int64(0));
  }
  return l;
}

bool Bm25DocCache::docs_current(const State& state, Corpus corpus, const ContentGeneration& now) {
  // Docs with no generation were never loaded and count as stale.
  return state.docs_generation && !docs_rewritten(corpus, content_changes(state.docs_generation, now));
}

const Bm25DocCache::LiveSet* Bm25DocCache::current_live_set(const State& state, Corpus corpus, const Look& look,
                                                            const std::optional<std::string>& filter) {
  // A live set is usable only when no row was added above newest and, since the sets were last
  // refreshed, no row changed liveness and no document text was rewritten; otherwise refresh_live
  // must update it.
  if (!docs_current(state, corpus, look.generation) || look.newest != state.newest) return nullptr;
  const ContentChanges changes = content_changes(state.live_generation, look.generation);
  if (changes.liveness(watched(corpus)) || docs_rewritten(corpus, changes)) return nullptr;
  for (const auto& live : state.live) {
    // A nullopt filter selects the unfiltered set of all live rows; any other filter matches the
    // scope for facts and the task tag for edges.
    if (live->filter == filter) return live.get();
  }
  return nullptr;
}

void Bm25DocCache::refresh_docs(Corpus corpus, const ContentGeneration& now) {
  State& state = state_[corpus_index(corpus)];
  // A reset also drops the live sets, since they are bitsets of slots that would no longer mean
  // anything.
  if (!state.docs_generation || docs_rewritten(corpus, content_changes(state.docs_generation, now))) {
    // doc_resets counts only the resets that discarded loaded documents.
    if (!state.docs.ids.empty()) ++counters_.doc_resets;
    state.docs = Docs();
    state.live.clear();
    state.live_generation.reset();
    state.newest = 0;
  }
  // Set on every call, so the next rewrite check starts from this generation.
  state.docs_generation = now;
}

Status Bm25DocCache::read_appends(Connection& conn, Corpus corpus, std::int64_t after) {
  State& state = state_[corpus_index(corpus)];
  ++counters_.appends_read;
  // Only rows added above the previous newest id and still open are read; rows closed meanwhile
  // show up as a liveness change, which clears the live sets instead.
  QV_ASSIGN(Statement st, conn.cached(corpus == Corpus::kFacts
                                          ? "SELECT id, scope FROM agent_facts WHERE id > ?1 AND valid_to IS NULL"
                                          : "SELECT id, task_tag FROM causal_edges WHERE id > ?1 AND valid_to IS NULL"));
  st.bind(1, after);
  std::vector<std::int64_t> ids;
  // The scope or task tag; a value of another type matches no filter, as in SQL.
  std::vector<std::optional<std::string>> tags;
  std::vector<bool> comparable;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    QV_ASSIGN(std::int64_t id, st.int64(0));
    ids.push_back(id);
    const int type = st.column_type(1);
    tags.push_back(type == SQLITE_TEXT ? std::optional<std::string>(st.text_view(1)) : std::nullopt);
    comparable.push_back(type == SQLITE_TEXT);
  }
  // Documents are loaded before the live sets are touched, so each new row's slot exists when it
  // is added.
  QV_TRY(load_missing(conn, corpus, ids));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto slot = state.docs.slot_of.find(ids[i]);
    if (slot == state.docs.slot_of.end()) continue;  // an edge whose chunks are gone: no document
    for (auto& live : state.live) {
      // A row joins every unfiltered set and every set whose filter equals its text tag.
      if (!live->filter || (comparable[i] && live->filter == tags[i])) live->add(slot->second, state.docs.lengths[slot->second]);
    }
  }
  return {};
}

Result<std::vector<std::int64_t>> Bm25DocCache::live_ids(Connection& conn, Corpus corpus,
                                                          const std::optional<std::string>& filter) {
  const bool facts = corpus == Corpus::kFacts;
  std::string sql = facts ? "SELECT id FROM agent_facts WHERE valid_to IS NULL"
                          : "SELECT id FROM causal_edges WHERE valid_to IS NULL";
  // The filter value is a bound parameter, so the statement text differs only between filtered and
  // unfiltered reads.
  if (filter) sql += facts ? " AND scope = ?1" : " AND task_tag = ?1";
  QV_ASSIGN(Statement st, conn.cached(sql));
  if (filter) st.bind(1, *filter);
  std::vector<std::int64_t> ids;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    QV_ASSIGN(std::int64_t id, st.int64(0));
    ids.push_back(id);
  }
  return ids;
}

Status Bm25DocCache::build_live_set(Connection& conn, Corpus corpus, LiveSet& live) {
  ++counters_.live_set_builds;
  QV_ASSIGN(const std::vector<std::int64_t> ids, live_ids(conn, corpus, live.filter));
  QV_TRY(load_missing(conn, corpus, ids));
  // fill runs after load_missing, so every live id that has a document has a slot.
  live.fill(state_[corpus_index(corpus)].docs, ids);
  return {};
}

Result<const Bm25DocCache::LiveSet*> Bm25DocCache::refresh_live(Connection& conn, Corpus corpus, const Look& look,
                                                                const std::optional<std::string>& filter) {
  State& state = state_[corpus_index(corpus)];
  refresh_docs(corpus, look.generation);
  const ContentChanges changes = content_changes(state.live_generation, look.generation);
  // Sets are dropped when rows closed or reopened, document text changed, or the newest id fell,
  // since appending rows cannot express any of these.
  if (changes.liveness(watched(corpus)) || docs_rewritten(corpus, changes) || look.newest < state.newest) {
    state.live.clear();
  }
  // With no sets left, newest is simply taken, because a set built below reads all live rows
  // anyway.
  if (state.live.empty()) {
    state.newest = look.newest;
  } else if (look.newest > state.newest) {
    // Otherwise the existing sets catch up with the rows added between the old and the new newest
    // id.
    QV_TRY(read_appends(conn, corpus, state.newest));
    state.newest = look.newest;
  }
  state.live_generation = look.generation;

  auto it = std::find_if(state.live.begin(), state.live.end(), [&](const auto& l) { return l->filter == filter; });
  if (it == state.live.end()) {
    auto fresh = std::make_unique<LiveSet>();
    fresh->filter = filter;
    QV_TRY(build_live_set(conn, corpus, *fresh));
    // At kMaxLiveSets sets, the one with the smallest last_used, the least recently scored, is
    // replaced by the new one.
    if (state.live.size() >= kMaxLiveSets) {
      it = std::min_element(state.live.begin(), state.live.end(),
                            [](const auto& a, const auto& b) { return a->last_used < b->last_used; });
      *it = std::move(fresh);
    } else {
      it = state.live.insert(state.live.end(), std::move(fresh));
    }
  }
  // The set is owned through a unique_ptr in state.live, so the pointer stays valid until that
  // vector changes, which needs the exclusive lock.
  return it->get();
}

std::vector<Bm25QueryScorer::Hit> Bm25DocCache::score_set(const State& state, const LiveSet& live,
                                                          std::span<const std::string> query_tokens,
                                                          std::size_t limit) const {
  // Stamps the set as used, for the eviction in refresh_live.
  live.last_used = ++clock_;
  const Docs& docs = state.docs;
  Bm25QueryScorer scorer(query_tokens);
  const std::vector<std::string>& terms = scorer.terms();
  // Document term -> position among the query's distinct terms.
  std::unordered_map<std::uint32_t, std::size_t> query_term;
  std::vector<std::uint32_t> candidates;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const auto id = docs.terms.find(terms[t]);
    if (!id) continue;
    query_term.emplace(*id, t);
    // Only documents that are in a query term's postings and in the live set are candidates; every
    // other live document holds no query term.
    for (std::uint32_t slot : docs.postings[*id]) {
      if (live.has(slot)) candidates.push_back(slot);
    }
  }
  // A document holding several query terms appears in several postings lists, hence the sort and
  // unique.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  std::vector<std::uint64_t> counts(terms.size(), 0);
  std::uint64_t matched_length = 0;
  for (std::uint32_t slot : candidates) {
    count_terms(docs, slot, query_term, counts);
    scorer.add_counted(docs.ids[slot], docs.lengths[slot], counts);
    matched_length += docs.lengths[slot];
  }
  // The live documents with no query term count toward N and the mean length only: e.g. 100 live
  // documents of 1500 tokens with 3 candidates of 60 tokens add 97 unmatched documents of 1440
  // tokens.
  scorer.add_unmatched(live.n - candidates.size(), live.total_length - matched_length);
  return scorer.top(limit);
}

Result<std::vector<Bm25QueryScorer::Hit>> Bm25DocCache::score_live(ConnPool& pool, Corpus corpus,
                                                                   const std::optional<std::string>& filter,
                                                                   std::span<const std::string> query_tokens,
                                                                   std::size_t limit) {
  QV_ASSIGN(PooledConn pc, checkout(pool));
  Connection& conn = pc.get();
  const State& state = state_[corpus_index(corpus)];
  {
    // The look is read before any lock is taken, so these store reads never hold mu_.
    QV_ASSIGN(Look now, look(conn, corpus, *watch_));
    bool scan = false;
    {
      std::shared_lock lock(mu_);
      if (const LiveSet* live = current_live_set(state, corpus, now, filter)) {
        return score_set(state, *live, query_tokens, limit);
      }
      // The direct scan is chosen only when the documents are stale and either the newest row id
      // has reached scan_above_ or a whole load is already running; otherwise the documents are
      // loaded in place below.
      scan = !docs_current(state, corpus, now.generation) &&
             (now.newest >= scan_above_.load(std::memory_order_relaxed) || loading_.load());
    }
    if (scan) {
      // The documents must be read whole: this search reads the rows it
      // scores, then leaves the whole load to the background (started after
      // the reading, which it would otherwise slow down).
      auto r = scan_live(pool, conn, corpus, filter, query_tokens, limit, now.newest);
      start_load(pool);
      return r;
    }
  }
  // On this path the exclusive lock blocks other searches while missing documents and appended
  // rows are read.
  std::unique_lock lock(mu_);
  // The pool is remembered for read_docs_split, which spreads large reads over its connections.
  pool_ = &pool;
  // One snapshot for the look and the rows read to catch up with it.
  QV_ASSIGN(Transaction tx, Transaction::begin(conn));
  QV_ASSIGN(Look now, look(conn, corpus, *watch_));
  QV_ASSIGN(const LiveSet* live, refresh_live(conn, corpus, now, filter));
  QV_TRY(tx.commit());
  // Scoring happens while the exclusive lock is still held, so the returned set cannot be replaced
  // meanwhile.
  return score_set(state, *live, query_tokens, limit);
}

Result<std::vector<Bm25QueryScorer::Hit>> Bm25DocCache::scan_live(ConnPool& pool, Connection& conn, Corpus corpus,
                                                                  const std::optional<std::string>& filter,
                                                                  std::span<const std::string> query_tokens,
                                                                  std::size_t limit, std::int64_t newest) const {
  row_scans_.fetch_add(1, std::memory_order_relaxed);
  const bool facts = corpus == Corpus::kFacts;
  std::string sql = facts ? "SELECT id, key, value FROM agent_facts WHERE valid_to IS NULL AND id BETWEEN ?1 AND ?2"
                          : "SELECT ce.id, cf.text, ct.text FROM causal_edges ce\n"
                            "             JOIN chunks cf ON cf.id = ce.from_id\n"
                            "             JOIN chunks ct ON ct.id = ce.to_id\n"
                            "             WHERE ce.valid_to IS NULL AND ce.id BETWEEN ?1 AND ?2";
  if (filter) sql += facts ? " AND scope = ?3" : " AND ce.task_tag = ?3";

  // Row-id blocks, claimed by the threads as they go, so that a thread slowed
  // down (by another process, or by rows that cost more) holds up none of
  // the others; every row counts once, whoever reads it.
  const auto rows = static_cast<std::size_t>(std::max<std::int64_t>(newest, 0));
  const std::size_t workers = std::max<std::size_t>(1, split_count(rows));
  // A split scan uses eight blocks per thread; e.g. 4 workers give 32 blocks.
  const auto blocks = static_cast<std::int64_t>(workers == 1 ? 1 : workers * kScanBlocksPerThread);
  // Blocks of `per` ids (the last one ending at `newest`), computed without
  // going past `newest`, which may be the largest row id there is.
  const std::int64_t per = newest / blocks + 1;
  std::atomic<std::int64_t> next_block{0};
  std::vector<Bm25QueryScorer> parts;
  parts.reserve(workers);
  // Each worker gets its own scorer, so documents are added without locking; all score the same
  // query, as merge requires.
  for (std::size_t w = 0; w < workers; ++w) parts.emplace_back(query_tokens);
  std::vector<Status> results(workers);
  auto scan = [&](Connection& c, std::size_t w) -> Status {
    QV_ASSIGN(Statement st, c.cached(sql));
    // Each fetch_add claims the next unread block, and a thread stops once the counter passes the
    // last block.
    for (std::int64_t b = next_block.fetch_add(1); b < blocks; b = next_block.fetch_add(1)) {
      // The first block also takes ids below 1, which only a raw write makes.
      st.bind(1, b == 0 ? std::numeric_limits<std::int64_t>::min() : b * per + 1);
      st.bind(2, b + 1 == blocks ? newest : std::min(newest, (b + 1) * per));
      if (filter) st.bind(3, *filter);
      QV_TRY(for_each_document(st, stop_, [&](std::int64_t id, std::string_view text) { parts[w].add(id, text); }));
      // reset lets the cached statement be bound again for the next block.
      st.reset();
    }
    return {};
  };
  run_split(workers, [&](std::size_t w) {
    results[w] = [&]() -> Status {
      if (w == 0) return scan(conn, w);
      QV_ASSIGN(PooledConn pc, checkout(pool));
      return scan(pc.get(), w);
    }();
  });
  // All threads have ended at this point; the first failing worker's error is returned instead of
  // any hits.
  for (const Status& r : results) QV_TRY(r);
  // Merging sums N, df and lengths, and ties fall to id text, so the result does not depend on
  // which thread read which block.
  for (std::size_t w = 1; w < workers; ++w) parts[0].merge(parts[w]);
  return parts[0].top(limit);
}

Result<std::vector<Bm25QueryScorer::Hit>> Bm25DocCache::score_ids(ConnPool& pool, Corpus corpus,
                                                                  std::span<const std::int64_t> ids,
                                                                  std::span<const std::string> query_tokens,
                                                                  std::size_t limit) {
  QV_ASSIGN(PooledConn pc, checkout(pool));
  Connection& conn = pc.get();
  const State& state = state_[corpus_index(corpus)];
  auto all_present = [&] {
    return std::all_of(ids.begin(), ids.end(), [&](std::int64_t id) { return state.docs.slot_of.contains(id); });
  };
  auto score = [&] {
    const Docs& docs = state.docs;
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
      // Listed documents without a query term still count toward N and the mean length, so the
      // scores are BM25 over exactly the listed documents that have one.
      if (count_terms(docs, slot->second, query_term, counts)) {
        scorer.add_counted(id, docs.lengths[slot->second], counts);
      } else {
        scorer.add_unmatched(1, docs.lengths[slot->second]);
      }
    }
    return scorer.top(limit);
  };
  {
    QV_ASSIGN(ContentGeneration now, watch_->read(conn));
    std::shared_lock lock(mu_);
    // Fast path: the documents were not rewritten since loading, and every id is already held.
    if (docs_current(state, corpus, now) && all_present()) return score();
  }
  std::unique_lock lock(mu_);
  pool_ = &pool;
  QV_ASSIGN(Transaction tx, Transaction::begin(conn));
  QV_ASSIGN(ContentGeneration now, watch_->read(conn));
  // This may discard all documents when they were rewritten, before the missing ones are read in
  // the same snapshot.
  refresh_docs(corpus, now);
  QV_TRY(load_missing(conn, corpus, ids));
  QV_TRY(tx.commit());
  return score();
}

Status Bm25DocCache::load_whole(ConnPool& pool) {
  // A whole load is background work: its thread, and the threads it splits
  // the reading over (they inherit it), yield the processor to searches
  // until it ends. Failing to change the priority changes nothing else.
  struct Yield {
    id_t tid = static_cast<id_t>(gettid());
    int before = getpriority(PRIO_PROCESS, tid);
    // max keeps a thread that already runs at a lower priority from being raised; on Linux the
    // priority is per thread, addressed by its tid.
    Yield() { (void)setpriority(PRIO_PROCESS, tid, std::max(before, kLoadNice)); }
    // The old priority is restored on every exit, error or not.
    ~Yield() { (void)setpriority(PRIO_PROCESS, tid, before); }
  } yield;
  QV_ASSIGN(PooledConn pc, checkout(pool));
  Connection& conn = pc.get();
  for (Corpus corpus : {Corpus::kFacts, Corpus::kEdges}) {
    State fresh;
    // One snapshot for the look and the live rows.
    QV_ASSIGN(Transaction tx, Transaction::begin(conn));
    QV_ASSIGN(Look now, look(conn, corpus, *watch_));
    {
      std::shared_lock lock(mu_);
      // A current unfiltered set means this corpus needs no load; the transaction ends with the
      // loop body.
      if (current_live_set(state_[corpus_index(corpus)], corpus, now, std::nullopt) != nullptr) continue;
    }
    QV_ASSIGN(const std::vector<std::int64_t> ids, live_ids(conn, corpus, std::nullopt));
    // Read into a fresh State without holding mu_, so searches continue against the old state
    // meanwhile.
    QV_TRY(read_docs_split(&pool, conn, corpus, ids, fresh.docs));
    QV_TRY(tx.commit());
    fresh.live.push_back(std::make_unique<LiveSet>());
    fresh.live.back()->fill(fresh.docs, ids);
    fresh.docs_generation = now.generation;
    fresh.live_generation = now.generation;
    fresh.newest = now.newest;

    // The swap replaces the documents and every live set, filtered ones included; those are
    // rebuilt on demand.
    std::unique_lock lock(mu_);
    pool_ = &pool;
    State& state = state_[corpus_index(corpus)];
    if (!state.docs.ids.empty()) ++counters_.doc_resets;
    counters_.docs_read += fresh.docs.ids.size();
    ++counters_.live_set_builds;
    state = std::move(fresh);
  }
  return {};
}

Status Bm25DocCache::prewarm(ConnPool& pool) {
  // When a load is already running, this returns success without doing anything.
  if (loading_.exchange(true)) return {};
  Status s = load_whole(pool);
  loading_ = false;
  return s;
}

void Bm25DocCache::start_load(ConnPool& pool) {
  std::lock_guard guard(job_mu_);
  // No load is started once the cache is stopping, nor while one runs; the load thread clears
  // loading_ as its last step.
  if (stop_ || loading_.exchange(true)) return;
  if (job_.joinable()) job_.join();  // the last one, which has ended
  try {
    // The thread holds a shared_ptr to the pool, which keeps the pool alive for the whole load.
    job_ = std::thread([this, pool = pool.shared_from_this()] {
      pthread_setname_np(pthread_self(), "bm25-load");
      // An error after stop_ is set comes from the stop itself and is not logged.
      if (Status s = load_whole(*pool); !s.ok() && !stop_) {
        log::debug("quorvane::store", "bm25 load failed", {{"error", s.error().what()}});
      }
      loading_ = false;
    });
  } catch (const std::system_error&) {
    loading_ = false;  // no thread to spare: a later search reads the documents itself
  }
}

void Bm25DocCache::wait_for_load() {
  std::lock_guard guard(job_mu_);
  if (job_.joinable()) job_.join();
}

Bm25DocCache::~Bm25DocCache() {
  std::lock_guard guard(job_mu_);
  // stop_ makes a running document read end at its next row, so the join does not wait for a whole
  // load.
  stop_ = true;
  if (job_.joinable()) job_.join();
}

Bm25DocCache::Counters Bm25DocCache::counters() const {
  std::shared_lock lock(mu_);
  Counters c = counters_;
  // row_scans_ is atomic because scans count themselves outside mu_.
  c.row_scans = row_scans_.load();
  return c;
}

}  // namespace quorvane::store
