// Lexical seeds of the retrieval pipeline: the chunks and live facts of the
// token index that share the most distinct tokens with a query.
//
// Stateless; safe to call from any thread (one pooled connection per call).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::retrieval {

// A token held by more index rows than this is common (see lexical_seed_ids).
inline constexpr std::int64_t kCommonTokenRows = 2000;

// The ids ("fact:{id}" for facts, else chunk ids) of bm25_index holding the
// most distinct `tokens`, most first, ties by id in byte order, at most
// `limit`. Fact ids count only while the fact is live and, with a `scope`,
// of that scope; chunk ids always count.
//
// The plain form groups every index row of every token. When the token with
// the most rows is common (more than `common_rows`), its rows are not
// grouped: the other tokens' ids are counted, and the ids are then taken
// from the highest possible count down, each checked (live, held by the
// common token) only when it could still make the cut; the ids only the
// common token holds are read in id order from its index range. Same
// result, a fraction of the rows and seeks. Errors are the store's.
Result<std::vector<std::string>> lexical_seed_ids(const store::CausalStore& store,
                                                  const std::vector<std::string>& tokens,
                                                  const std::optional<std::string>& scope, std::int64_t limit,
                                                  std::int64_t common_rows = kCommonTokenRows);

}  // namespace quorvane::retrieval
