// BM25 ranking computed afresh for one query over a set of candidate
// documents (N, df and the mean length count those documents only).
// Objects are private to one query; not thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane::store {

inline constexpr double kBm25K1 = 1.2;
inline constexpr double kBm25B = 0.75;

// ln((N - df + 0.5) / (df + 0.5) + 1).
double bm25_idf(double n, double df);
// idf × tf × (k1 + 1) / (tf + k1 × (1 - b + b × dl / avgdl)).
double bm25_term(double idf, double tf, double dl, double avgdl);

// Every token of every document (tokenize, camelCase parts on).
class Bm25Index {
 public:
  // Documents are (id text, document text), in order.
  static Bm25Index build(std::span<const std::pair<std::string, std::string>> documents);

  // (document id, score) of the documents scoring above 0, best first, equal
  // scores by id text ascending (bytewise); at most `limit`. A token that
  // stands twice in `query_tokens` counts twice.
  std::vector<std::pair<std::string, double>> score(std::span<const std::string> query_tokens,
                                                    std::size_t limit) const;

  std::size_t size() const { return docs_.size(); }
  double avgdl() const { return avgdl_; }

 private:
  struct Doc {
    std::string id;
    std::unordered_map<std::string, std::uint64_t> tf;
    std::uint64_t length = 0;
  };
  std::vector<Doc> docs_;
  std::unordered_map<std::string, std::uint64_t> df_;
  double avgdl_ = 0.0;
};

// The same ranking for one known query, fed documents one at a time: only
// the query's own tokens are counted, so a document costs one tokenization
// and nothing is kept of documents that share no token with the query.
// Results equal Bm25Index::build(docs).score(query_tokens, limit).
class Bm25QueryScorer {
 public:
  explicit Bm25QueryScorer(std::span<const std::string> query_tokens);
  // Not copyable: the term index points into the object's own strings.
  Bm25QueryScorer(const Bm25QueryScorer&) = delete;
  Bm25QueryScorer& operator=(const Bm25QueryScorer&) = delete;
  Bm25QueryScorer(Bm25QueryScorer&&) = default;
  Bm25QueryScorer& operator=(Bm25QueryScorer&&) = default;

  // Adds one document under an integer id (its id text is the decimal form).
  void add(std::int64_t id, std::string_view text);
  // Adds a document already counted: its length and, for each of terms() in
  // order, how often it holds the term.
  void add_counted(std::int64_t id, std::uint64_t length, std::span<const std::uint64_t> term_counts);
  // Adds `documents` documents holding no query token, of `total_length`
  // tokens together: they count for N and the mean length only.
  void add_unmatched(std::uint64_t documents, std::uint64_t total_length);

  // Adds every document `other` was fed; it must score the same query.
  void merge(const Bm25QueryScorer& other);

  // The distinct query tokens, in order of first appearance.
  const std::vector<std::string>& terms() const { return terms_; }

  struct Hit {
    std::int64_t id;
    double score;
  };
  // Best first, equal scores by decimal id text ascending; at most `limit`.
  std::vector<Hit> top(std::size_t limit) const;

  std::size_t size() const { return n_docs_; }

 private:
  int term_of(std::string_view token) const;

  std::vector<std::string> terms_;      // distinct query tokens
  std::vector<int> query_;              // query tokens as term numbers, repeats kept
  std::unordered_map<std::string_view, int> term_index_;  // used for long queries
  std::vector<std::uint64_t> df_;       // per term
  struct Matched {
    std::int64_t id;
    std::uint64_t length;
    std::size_t first;  // into counts_
    std::size_t size;
  };
  std::vector<Matched> matched_;  // documents holding a query token
  // (term, count) of the query terms each matched document holds.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> counts_;
  std::vector<std::uint64_t> scratch_;
  std::uint64_t n_docs_ = 0;
  std::uint64_t total_length_ = 0;
};

}  // namespace quorvane::store
