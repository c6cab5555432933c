// Bm25DocCache: token statistics of the store's BM25 documents (every
// fact's "key value", every edge's "decision outcome"), kept per store so
// that a search that has to score every live row neither reads nor
// tokenizes them all again.
//
// Documents are keyed by row id. A fact's key and value and an edge's
// endpoint chunks and their texts never change once written, and row ids
// are never reused (AUTOINCREMENT), so a document once read stays right.
// What does change is which rows are live (and their scope or task tag):
// the live set of a query is read again whenever the database's data version
// on the cache's own connection has moved, that is whenever any connection
// or process has committed a write since it was read.
//
// Thread-safe: one mutex guards everything, including the cache's own
// connection, which is only used under it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/store/bm25.h"
#include "core/store/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

class ConnPool;

class Bm25DocCache {
 public:
  enum class Corpus { kFacts, kEdges };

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

 private:
  // Distinct terms, numbered in order of first sight: bytes in one arena,
  // looked up through an open-addressing table.
  class Terms {
   public:
    // The term's number, adding it when new (`added` tells which).
    std::uint32_t intern(std::string_view term, bool& added);
    // The term's number, or nullopt.
    std::optional<std::uint32_t> find(std::string_view term) const;

   private:
    std::size_t probe(std::string_view term, std::uint64_t hash) const;
    std::string_view term(std::uint32_t id) const;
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
    std::int64_t stamp = 0;
    std::uint64_t last_used = 0;
    std::vector<std::uint64_t> bits;  // by slot
    std::uint64_t n = 0;
    std::uint64_t total_length = 0;
  };

  Status open(ConnPool& pool);
  Result<LiveSet*> live_set(Corpus corpus, const std::optional<std::string>& filter, std::int64_t stamp);
  Status load_missing(Corpus corpus, std::span<const std::int64_t> ids);
  Status load_docs(Corpus corpus, const std::vector<std::int64_t>& ids);
  // Fills `counts` (one per query term) for the document in `slot`; true when any is non-zero.
  static bool count_terms(const Docs& docs, std::uint32_t slot,
                          const std::unordered_map<std::uint32_t, std::size_t>& query_term,
                          std::vector<std::uint64_t>& counts);
  void add_doc(Docs& docs, std::int64_t id, std::string_view text);

  std::mutex mu_;
  Connection conn_;
  Docs docs_[2];
  std::vector<LiveSet> live_[2];
  std::uint64_t clock_ = 0;
};

}  // namespace quorvane::store
