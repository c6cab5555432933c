// The writes that the activation graph makes back into the store: the
// co-occurrence weights learned from recalls and the Q-values learned
// offline.
//
// Safe from any thread: each call checks out its own pooled connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "core/util/error.h"

namespace quorvane::store {

class CausalStore;

using ChunkPair = std::pair<std::string_view, std::string_view>;

// Adds one co-occurrence of each (from chunk, to chunk) pair: a new row of
// weight 0.2, or 0.05 more on an existing row (at most 1.0), updated_at now.
// One transaction on a pooled connection, under the pool's write gate; a
// pair whose write fails (a chunk that does not exist) is skipped and
// counted, the others are written. Returns how many were skipped; an error
// (checkout, begin, prepare or commit) means none was written.
Result<std::uint64_t> add_cooccurrences(const CausalStore& store, std::span<const ChunkPair> pairs);

using ChunkQValue = std::pair<std::string_view, float>;

// Writes each q to chunks.q_value of the chunk it names (ids that name no
// chunk match no row), on one pooled connection, without the write gate.
// Rows are written in batches of `batch`, each in one immediate transaction;
// when a batch fails it is written again row by row, so the outcome is that
// of one statement per row: the first failing row ends the write with its
// error and the rows before it stay written.
Status write_chunk_q_values(const CausalStore& store, std::span<const ChunkQValue> rows, std::size_t batch);

}  // namespace quorvane::store
