/*
 * Maps each token of a text to the list of node indices whose text holds it. Terms are stored
 * once, end to end in a single string, and offsets gives each id its slice. A KeyTable finds the
 * id for a term by reading terms back through term(id). add_text interns each token, removes
 * repeated ids, and appends the node to each term's postings once, in call order.
 */
#include "core/hippocampus/term_index.h"

#include <algorithm>

#include "core/text/tokenizer.h"

namespace quorvane::hippocampus {

std::uint32_t TermIndex::intern(std::string_view t) {
  const auto id = static_cast<std::uint32_t>(postings_.size());
  // The table keeps ids only, and compares keys by reading them back through term().
  auto term_of = [this](std::uint32_t i) { return term(i); };
  if (auto found = table_.find(t, term_of)) return *found;
  // The term's bytes and end offset must be stored before assign, so that term(id) can be read
  // back during insertion.
  blob_ += t;
  offsets_.push_back(blob_.size());
  postings_.emplace_back();
  table_.assign(t, id, term_of);
  return id;
}

void TermIndex::add_text(std::string_view text, std::uint32_t v) {
  scratch_.clear();
  for (const auto& token : tokenize(text, false)) scratch_.push_back(intern(token));
  std::sort(scratch_.begin(), scratch_.end());
  // A term repeated in one text lists the node only once.
  scratch_.erase(std::unique(scratch_.begin(), scratch_.end()), scratch_.end());
  for (std::uint32_t id : scratch_) postings_[id].push_back(v);
}

std::span<const std::uint32_t> TermIndex::postings(std::string_view t) const {
  const auto id = table_.find(t, [this](std::uint32_t i) { return term(i); });
  if (!id) return {};
  return postings_[*id];
}

void TermIndex::fit_for_appends(std::size_t nodes) {
  // A new text brings a new term or so.
  const std::size_t terms = postings_.size() + nodes;
  if (postings_.capacity() < terms) postings_.reserve(terms);
  if (offsets_.capacity() < terms + 1) offsets_.reserve(terms + 1);
  // Each new node is budgeted one average term length plus 8 bytes. Example: a 100-byte blob with
  // 20 terms and 10 new nodes reserves 100 + 10 × (5 + 8) = 230.
  const std::size_t bytes = blob_.size() + nodes * (blob_.size() / std::max<std::size_t>(postings_.size(), 1) + 8);
  if (blob_.capacity() < bytes) blob_.reserve(bytes);
  table_.reserve(terms, [this](std::uint32_t i) { return term(i); });
}

std::size_t TermIndex::memory_bytes() const {
  // This is an estimate from capacities, not a measured size of the heap.
  std::size_t bytes = blob_.capacity() + offsets_.capacity() * sizeof(std::uint64_t) + table_.capacity_bytes() +
                      postings_.capacity() * sizeof(std::vector<std::uint32_t>) + scratch_.capacity() * 4;
  for (const auto& list : postings_) {
    // Each list is one heap block: 8 bytes of header, rounded up to 16.
    if (list.capacity() > 0) bytes += std::max<std::size_t>(32, (list.capacity() * 4 + 8 + 15) / 16 * 16);
  }
  return bytes;
}

}  // namespace quorvane::hippocampus
