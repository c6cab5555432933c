/*
 * Ranks documents against a query with BM25 in two ways. Bm25Index tokenizes and keeps every token
 * of every document, then scores any query by walking all documents. Bm25QueryScorer is built for
 * one query. add, add_counted and add_unmatched feed it documents, and it keeps only the counts of
 * the query's own terms plus the totals for N and mean length. merge joins scorers fed on other
 * threads, and top ranks the result. Both rank through the same rank helper, so they order equal
 * scores the same way.
 */
#include "core/store/index/bm25.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text/tokenizer.h"

namespace quorvane::store {

// Positive whenever df ≤ n, since the ratio is then above 0 and 1 is added; e.g. n = 3, df = 1
// gives ln(2.5 / 1.5 + 1) = ln 2.667 ≈ 0.98.
double bm25_idf(double n, double df) { return std::log((n - df + 0.5) / (df + 0.5) + 1.0); }

double bm25_term(double idf, double tf, double dl, double avgdl) {
  // Documents longer than average are damped: with dl = avgdl the denominator is tf + k1, so tf =
  // 1 gives idf × 2.2 / 2.2 = idf.
  return idf * tf * (kBm25K1 + 1.0) / (tf + kBm25K1 * (1.0 - kBm25B + kBm25B * dl / avgdl));
}

namespace {

// Score descending, then id text ascending, then insertion order: a total
// order, so a partial sort gives the same first entries as a stable sort.
// Scores here are always > 0, never NaN.
template <class T, class IdText>
void rank(std::vector<T>& hits, std::size_t limit, IdText id_text) {
  auto better = [&](const T& a, const T& b) {
    if (a.score != b.score) return a.score > b.score;
    const std::string_view ia = id_text(a), ib = id_text(b);
    // Bytewise id text order: among integer ids "10" comes before "9", so both classes break ties
    // the same way whether ids are strings or numbers.
    if (ia != ib) return ia < ib;
    // pos is each hit's insertion index, distinct within one vector, so no two hits compare equal
    // and the result is fully determined.
    return a.pos < b.pos;
  };
  if (limit < hits.size()) {
    // Only the first limit entries are ordered, and the rest are cut off; a limit of 0 leaves an
    // empty result.
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(limit), hits.end(), better);
    hits.resize(limit);
  } else {
    std::sort(hits.begin(), hits.end(), better);
  }
}

}  // namespace

// ---- Bm25Index ----------------------------------------------------------------

Bm25Index Bm25Index::build(std::span<const std::pair<std::string, std::string>> documents) {
  Bm25Index index;
  index.docs_.reserve(documents.size());
  std::uint64_t total = 0;
  for (const auto& [id, text] : documents) {
    Doc doc;
    doc.id = id;
    for (std::string& token : tokenize(text, /*split_camel_case=*/true)) {
      // length counts every token, repeats included; tf counts the repeats of each distinct token.
      ++doc.length;
      ++doc.tf[std::move(token)];
    }
    // Each distinct token of the document raises df once, whatever its tf.
    for (const auto& [token, count] : doc.tf) ++index.df_[token];
    total += doc.length;
    index.docs_.push_back(std::move(doc));
  }
  // An empty corpus leaves avgdl at 0; score then finds no document, so it never divides by it.
  index.avgdl_ = index.docs_.empty() ? 0.0 : static_cast<double>(total) / static_cast<double>(index.docs_.size());
  return index;
}

std::vector<std::pair<std::string, double>> Bm25Index::score(std::span<const std::string> query_tokens,
                                                             std::size_t limit) const {
  struct Hit {
    const Doc* doc;
    double score;
    std::size_t pos;
  };
  const auto n = static_cast<double>(docs_.size());
  std::vector<Hit> hits;
  for (const Doc& doc : docs_) {
    double total = 0.0;
    for (const std::string& token : query_tokens) {
      // A query token given twice is looked up and added twice, so repeats weigh double.
      auto df = df_.find(token);
      auto tf = doc.tf.find(token);
      if (df == df_.end() || tf == doc.tf.end()) continue;
      total += bm25_term(bm25_idf(n, static_cast<double>(df->second)), static_cast<double>(tf->second),
                         static_cast<double>(doc.length), avgdl_);
    }
    // Documents sharing no query token are left out; the Doc pointer stays valid because docs_
    // does not change during the call.
    if (total > 0.0) hits.push_back({&doc, total, hits.size()});
  }
  rank(hits, limit, [](const Hit& h) -> std::string_view { return h.doc->id; });
  std::vector<std::pair<std::string, double>> out;
  out.reserve(hits.size());
  for (const Hit& h : hits) out.emplace_back(h.doc->id, h.score);
  return out;
}

// ---- Bm25QueryScorer ----------------------------------------------------------

Bm25QueryScorer::Bm25QueryScorer(std::span<const std::string> query_tokens) {
  for (const std::string& token : query_tokens) {
    // A linear dedupe keeps terms_ in order of first appearance, while query_ records each token's
    // term number with repeats kept, so top weighs repeats as Bm25Index::score does.
    auto it = std::find(terms_.begin(), terms_.end(), token);
    if (it == terms_.end()) {
      terms_.push_back(token);
      it = terms_.end() - 1;
    }
    query_.push_back(static_cast<int>(it - terms_.begin()));
  }
  // Short queries are matched by the linear scan in term_of; the hash index, keyed by views of
  // terms_, is only built above 8 terms.
  if (terms_.size() > 8) {
    for (std::size_t i = 0; i < terms_.size(); ++i) term_index_.emplace(terms_[i], static_cast<int>(i));
  }
  // df_ and scratch_ hold one slot per distinct term, indexed by term number.
  df_.assign(terms_.size(), 0);
  scratch_.assign(terms_.size(), 0);
}

int Bm25QueryScorer::term_of(std::string_view token) const {
  if (!term_index_.empty()) {
    auto it = term_index_.find(token);
    return it == term_index_.end() ? -1 : it->second;
  }
  for (std::size_t i = 0; i < terms_.size(); ++i) {
    if (terms_[i] == token) return static_cast<int>(i);
  }
  return -1;
}

void Bm25QueryScorer::add(std::int64_t id, std::string_view text) {
  std::uint64_t length = 0;
  bool any = false;
  // length counts every token, query term or not, because the length normalization needs the
  // document's whole length.
  for_each_token(text, /*split_camel_case=*/true, [&](std::string_view token) {
    ++length;
    const int t = term_of(token);
    if (t < 0) return;
    ++scratch_[static_cast<std::size_t>(t)];
    any = true;
  });
  if (any) {
    // add_counted reads scratch_, which is then zeroed, so it is all zero at the start of each
    // add.
    add_counted(id, length, scratch_);
    std::fill(scratch_.begin(), scratch_.end(), 0);
  } else {
    // A document with no query term only raises N and the total length; nothing else is stored for
    // it.
    add_unmatched(1, length);
  }
}

void Bm25QueryScorer::add_counted(std::int64_t id, std::uint64_t length, std::span<const std::uint64_t> term_counts) {
  ++n_docs_;
  total_length_ += length;
  // The document's nonzero counts are appended as one contiguous run of counts_ starting here;
  // Matched records its start and size.
  const std::size_t first = counts_.size();
  for (std::size_t t = 0; t < terms_.size(); ++t) {
    // term_counts needs one entry per term of terms(); zero entries neither raise df nor take
    // space.
    if (term_counts[t] == 0) continue;
    ++df_[t];
    counts_.emplace_back(static_cast<std::uint32_t>(t), term_counts[t]);
  }
  matched_.push_back({id, length, first, counts_.size() - first});
}

void Bm25QueryScorer::add_unmatched(std::uint64_t documents, std::uint64_t total_length) {
  n_docs_ += documents;
  total_length_ += total_length;
}

void Bm25QueryScorer::merge(const Bm25QueryScorer& other) {
  n_docs_ += other.n_docs_;
  total_length_ += other.total_length_;
  // Term numbers are matched by position, which is why both scorers must come from the same query
  // tokens.
  for (std::size_t t = 0; t < df_.size(); ++t) df_[t] += other.df_[t];
  const std::size_t offset = counts_.size();
  counts_.insert(counts_.end(), other.counts_.begin(), other.counts_.end());
  // other's runs are shifted by the old size of counts_, so they still point at their own entries.
  for (const Matched& m : other.matched_) matched_.push_back({m.id, m.length, m.first + offset, m.size});
}

std::vector<Bm25QueryScorer::Hit> Bm25QueryScorer::top(std::size_t limit) const {
  const auto n = static_cast<double>(n_docs_);
  // N and the mean length include unmatched documents too, so the scores equal those of Bm25Index
  // over the same documents.
  const double avgdl = n_docs_ == 0 ? 0.0 : static_cast<double>(total_length_) / n;
  std::vector<double> idf(terms_.size());
  for (std::size_t t = 0; t < terms_.size(); ++t) idf[t] = bm25_idf(n, static_cast<double>(df_[t]));

  struct Scored {
    std::int64_t id;
    double score;
    std::size_t pos;
    char text[24];
    std::uint8_t text_len;
  };
  std::vector<Scored> hits;
  hits.reserve(matched_.size());
  std::vector<std::uint64_t> tf(terms_.size(), 0);
  for (const Matched& m : matched_) {
    // tf is a dense table over term numbers. Each matched document's run is scattered into it,
    // used, and then zeroed again below, so tf is all zero between documents.
    for (std::size_t k = m.first; k < m.first + m.size; ++k) tf[counts_[k].first] = counts_[k].second;
    double total = 0.0;
    for (int t : query_) {
      const std::uint64_t count = tf[static_cast<std::size_t>(t)];
      if (count == 0) continue;
      total += bm25_term(idf[static_cast<std::size_t>(t)], static_cast<double>(count), static_cast<double>(m.length),
                         avgdl);
    }
    for (std::size_t k = m.first; k < m.first + m.size; ++k) tf[counts_[k].first] = 0;
    // Written as !(total > 0.0), so a NaN score is dropped as well as a zero one.
    if (!(total > 0.0)) continue;
    Scored s{m.id, total, hits.size(), {}, 0};
    // The decimal id text is rendered once per hit for ranking; 24 bytes fit any int64, whose
    // longest form, sign included, takes 20.
    s.text_len = static_cast<std::uint8_t>(std::to_chars(s.text, s.text + sizeof s.text, m.id).ptr - s.text);
    hits.push_back(s);
  }
  rank(hits, limit, [](const Scored& s) { return std::string_view(s.text, s.text_len); });
  std::vector<Hit> out;
  out.reserve(hits.size());
  for (const Scored& s : hits) out.push_back({s.id, s.score});
  return out;
}

}  // namespace quorvane::store
