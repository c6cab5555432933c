// Bm25DocCache: token statistics of the store's BM25 documents (every
// fact's "key value", every edge's "decision outcome"), kept per store so
// that a search that has to score every live row neither reads nor
// tokenizes them all again.
//
// Documents are keyed by row id, and the live sets (which rows are live, per
// scope or task tag asked for) by document slot. Before answering, the cache
// reads the store's content generation (content_generation.h) and the
// corpus's newest row id on a pooled connection:
//  - rows appended since (by any connection or process) are read by id and
//    added to the documents and to every live set they belong to;
//  - a row retired, moved to another scope or task tag, or brought back
//    drops the corpus's live sets, which are read again when asked for;
//  - a document's text changed in place, a row deleted or inserted out of
//    order (for edges also a chunk rewritten or deleted) drops the corpus's
//    documents; another database file drops everything.
// Commits that touch nothing indexed (audit rows, access counts,
// co-occurrence rows) cost a search two small reads.
//
// Reading a large corpus whole (the first search after opening, or after a
// document was rewritten) takes a few hundred milliseconds. A search that
// finds its corpus's documents not ready does not wait for that: it answers
// by reading the live rows itself on several threads, counting only the
// query's own terms (the same scores, at a fraction of the cost of building
// every term's statistics), then starts the load in the background unless
// one is under way, such as the engine's prewarm.
//
// Thread-safe: searches over a cache that is up to date share it (a reader
// lock); bringing it up to date takes the writer lock, which a whole load
// holds only to put what it read in place. The cache holds no connection of
// its own; its destructor stops and waits for a background load.
#pragma once

#include <cstdint>
#include <memory>
#include <atomic>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/store/index/bm25.h"
#include "core/store/index/content_generation.h"
#include "core/store/sqlite/sqlite.h"
#include "core/util/rw_mutex.h"
#include "core/util/error.h"

namespace quorvane::store {

class ConnPool;

class Bm25DocCache {
 public:
  enum class Corpus { kFacts, kEdges };

  explicit Bm25DocCache(std::shared_ptr<ContentWatch> watch) : watch_(std::move(watch)) {}
  ~Bm25DocCache();
  Bm25DocCache(const Bm25DocCache&) = delete;
  Bm25DocCache& operator=(const Bm25DocCache&) = delete;

  // The best `limit` live documents of `corpus` (of the scope, for facts, or
  // the task tag, for edges, when given) for `query_tokens`, ranked and
  // scored exactly as Bm25QueryScorer would over all of them. Edges whose
  // chunks are missing are not documents. Errors are the database's.
  Result<std::vector<Bm25QueryScorer::Hit>> score_live(ConnPool& pool, Corpus corpus,
                                                       const std::optional<std::string>& filter,
                                                       std::span<const std::string> query_tokens, std::size_t limit);

  // The same over the documents of the rows `ids` (distinct ids; rows
  // without a document, such as edges whose chunks are gone, are left out).
  Result<std::vector<Bm25QueryScorer::Hit>> score_ids(ConnPool& pool, Corpus corpus,
                                                      std::span<const std::int64_t> ids,
                                                      std::span<const std::string> query_tokens, std::size_t limit);

  // Reads every live document of both corpora and their unfiltered live
  // sets on the calling thread, so that later searches find them ready;
  // searches meanwhile answer by reading rows. Returns at once when a load
  // is already under way. Errors are the database's.
  Status prewarm(ConnPool& pool);

  // Searches of a corpus whose newest row id is below `rows` read its
  // documents whole themselves instead of answering by reading rows (tests).
  void set_scan_above(std::int64_t rows) { scan_above_ = rows; }
  // Waits for a load started in the background to end (tests, benchmarks).
  void wait_for_load();

  // What the cache has done so far (tests and benchmarks).
  struct Counters {
    std::uint64_t live_set_builds = 0;  // live sets read whole
    std::uint64_t doc_resets = 0;       // corpora whose documents were dropped
    std::uint64_t docs_read = 0;        // documents read and tokenized
    std::uint64_t appends_read = 0;     // reads of appended rows
    std::uint64_t row_scans = 0;        // searches answered by reading rows
  };
  Counters counters() const;

 private:
  // Distinct terms, numbered in order of first sight: bytes in one arena,
  // looked up through an open-addressing table.
  class Terms {
   public:
    // The term's number, adding it when new (`added` tells which).
    std::uint32_t intern(std::string_view term, bool& added);
    // The term's number, or nullopt.
    std::optional<std::uint32_t> find(std::string_view term) const;
    std::string_view term(std::uint32_t id) const;
    std::size_t size() const;

   private:
    std::size_t probe(std::string_view term, std::uint64_t hash) const;
    std::string bytes_;
    std::vector<std::uint32_t> begin_;  // by term, into bytes_; one extra at the end
    std::vector<std::uint32_t> table_;  // term number + 1, 0 for an empty slot
  };

  struct Docs {
    std::unordered_map<std::int64_t, std::uint32_t> slot_of;
    std::vector<std::int64_t> ids;        // by slot
    std::vector<std::uint32_t> lengths;   // by slot
    std::vector<std::size_t> term_begin;  // by slot, into term_counts; one extra at the end
    std::vector<std::pair<std::uint32_t, std::uint32_t>> term_counts;  // (term, count)
    Terms terms;
    std::vector<std::vector<std::uint32_t>> postings;  // by term: slots
    Docs() { term_begin.push_back(0); }
  };
  struct LiveSet {
    std::optional<std::string> filter;
    mutable std::atomic<std::uint64_t> last_used{0};
    std::vector<std::uint64_t> bits;  // by slot
    std::uint64_t n = 0;
    std::uint64_t total_length = 0;
    bool has(std::uint32_t slot) const {
      return slot / 64 < bits.size() && ((bits[slot / 64] >> (slot % 64)) & 1) != 0;
    }
    void add(std::uint32_t slot, std::uint32_t length);
    // Holds exactly the documents of `ids` (ids without one are left out).
    void fill(const Docs& docs, std::span<const std::int64_t> ids);
  };
  struct State {
    Docs docs;
    std::vector<std::unique_ptr<LiveSet>> live;
    // What the documents, and the live sets, were read under.
    std::optional<ContentGeneration> docs_generation;
    std::optional<ContentGeneration> live_generation;
    std::int64_t newest = 0;  // newest row id the live sets account for
  };
  // What a look at the database found: the generation, then the newest row id.
  struct Look {
    ContentGeneration generation;
    std::int64_t newest = 0;
  };

  static Result<Look> look(Connection& conn, Corpus corpus, ContentWatch& watch);
  // True when the documents may be used as read under `now`.
  static bool docs_current(const State& state, Corpus corpus, const ContentGeneration& now);
  // The live set for `filter` when it is up to date with `look`, else null.
  static const LiveSet* current_live_set(const State& state, Corpus corpus, const Look& look,
                                         const std::optional<std::string>& filter);
  // Brings the documents (and, with `filter` given, the live sets and the one
  // of `filter`) up to date; under the writer lock, inside a read transaction.
  void refresh_docs(Corpus corpus, const ContentGeneration& now);
  Result<const LiveSet*> refresh_live(Connection& conn, Corpus corpus, const Look& look,
                                      const std::optional<std::string>& filter);
  Status read_appends(Connection& conn, Corpus corpus, std::int64_t after);
  Status build_live_set(Connection& conn, Corpus corpus, LiveSet& live);
  Status load_missing(Connection& conn, Corpus corpus, std::span<const std::int64_t> ids);
  Status load_docs(Connection& conn, Corpus corpus, const std::vector<std::int64_t>& ids);
  // Reads and adds the documents of `ids` not in `docs` yet, a large list on
  // several threads (each on a connection of `pool`, when given).
  Status read_docs_split(ConnPool* pool, Connection& conn, Corpus corpus, std::span<const std::int64_t> ids,
                         Docs& docs) const;
  Status read_docs(Connection& conn, Corpus corpus, std::span<const std::int64_t> ids, Docs& docs) const;
  // The ids of the live rows of `corpus` (of the filter, when given).
  static Result<std::vector<std::int64_t>> live_ids(Connection& conn, Corpus corpus,
                                                    const std::optional<std::string>& filter);
  // Reads the documents and the unfiltered live set of each corpus that
  // needs it, outside the locks, and puts them in place.
  Status load_whole(ConnPool& pool);
  // Starts load_whole on a thread of the cache's own, unless a load runs.
  void start_load(ConnPool& pool);
  // Scores the live rows of `corpus` with ids up to `newest` by reading them.
  Result<std::vector<Bm25QueryScorer::Hit>> scan_live(ConnPool& pool, Connection& conn, Corpus corpus,
                                                      const std::optional<std::string>& filter,
                                                      std::span<const std::string> query_tokens, std::size_t limit,
                                                      std::int64_t newest) const;
  // Adds the documents of `part` not in `docs` yet, after the others.
  static void merge_docs(Docs& docs, const Docs& part);
  std::vector<Bm25QueryScorer::Hit> score_set(const State& state, const LiveSet& live,
                                              std::span<const std::string> query_tokens, std::size_t limit) const;
  // Fills `counts` (one per query term) for the document in `slot`; true when any is non-zero.
  static bool count_terms(const Docs& docs, std::uint32_t slot,
                          const std::unordered_map<std::uint32_t, std::size_t>& query_term,
                          std::vector<std::uint64_t>& counts);
  static void add_doc(Docs& docs, std::int64_t id, std::string_view text);

  std::shared_ptr<ContentWatch> watch_;
  mutable RwMutex mu_;
  ConnPool* pool_ = nullptr;  // the store's, once a call named it (under the writer lock)
  State state_[2];
  mutable std::atomic<std::uint64_t> clock_{0};
  Counters counters_;  // under the writer lock
  mutable std::atomic<std::uint64_t> row_scans_{0};
  // Below this many rows (by newest row id) a corpus is read whole by the
  // search that needs it: a few milliseconds.
  std::atomic<std::int64_t> scan_above_{8192};

  // The background load.
  std::mutex job_mu_;  // guards job_
  std::thread job_;
  std::atomic<bool> loading_{false};  // a whole load runs (here or in prewarm)
  std::atomic<bool> stop_{false};     // set by the destructor
};

}  // namespace quorvane::store
