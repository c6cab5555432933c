// TermIndex: from a term to the chunk nodes whose text holds it, each node
// at most once, in the order the nodes were indexed. Terms are the distinct
// tokens of `tokenize` with camelCase splitting off. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/hippocampus/key_table.h"

namespace quorvane::hippocampus {

class TermIndex {
 public:
  TermIndex() : offsets_{0} {}

  // Adds node v under each distinct term of `text`.
  void add_text(std::string_view text, std::uint32_t v);

  // The nodes holding `term` (empty when none).
  std::span<const std::uint32_t> postings(std::string_view term) const;

  // Terms by id, 0 .. size() - 1, in order of first appearance.
  std::size_t size() const { return postings_.size(); }
  std::string_view term(std::size_t id) const {
    return std::string_view(blob_).substr(offsets_[id], offsets_[id + 1] - offsets_[id]);
  }
  std::span<const std::uint32_t> postings_at(std::size_t id) const { return postings_[id]; }

  std::size_t memory_bytes() const;

  // Room for the new terms of about `nodes` more texts, so that adding them
  // moves no table.
  void fit_for_appends(std::size_t nodes);

 private:
  std::uint32_t intern(std::string_view term);

  std::string blob_;  // terms end to end
  std::vector<std::uint64_t> offsets_;
  KeyTable table_;  // term -> id
  std::vector<std::vector<std::uint32_t>> postings_;
  std::vector<std::uint32_t> scratch_;
};

}  // namespace quorvane::hippocampus
