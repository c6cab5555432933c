// The two passes that run after a decision has been recorded as a causal
// edge: closing the ledger's predictions that waited for this decision, and
// retiring failed lessons of other decisions that a new success contradicts.
//
// Both take one pooled connection of their own for their whole run and write
// statement by statement (no transaction), so another writer may interleave.
// Neither reports errors: a failure ends the pass, and what it already wrote
// stays. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/store/store.h"

namespace quorvane::memory {

// Least cosine similarity at which a new success contradicts an old failure.
inline constexpr double kContradictionSimilarity = 0.85;

// The score of a resolved prediction: 1 when it was right, 0 when wrong,
// nullopt when it cannot be judged (verdict "no_difference", or a polarity
// other than "positive" and "negative"). `chosen` is "a" or "b". A verdict
// other than "prefer_a" prefers option b.
std::optional<std::int64_t> prediction_correct(std::string_view verdict, std::string_view chosen,
                                               std::string_view polarity);

// Resolves every unresolved prediction whose option_a or option_b is exactly
// `decision` (byte for byte): stores the option taken ("a" when option_a
// matches, else "b"), the outcome's `polarity`, the score and the time.
// Returns how many predictions this call resolved, counting only updates that
// changed a row (a prediction another caller resolved meanwhile is not
// counted). The first failure ends the pass; the count reached so far is
// returned and the rows already resolved stay resolved.
std::uint64_t resolve_pending_predictions(const store::CausalStore& store, std::string_view decision,
                                          std::string_view polarity);

// When `polarity` is "positive", closes (valid_to = now) every live embedded
// edge of another decision text whose outcome was negative (stored polarity
// "negative", or by signal words when none is stored) and whose vector lies
// at cosine >= 0.85 to `vector`. Rows with unusable vectors (a byte length
// not a multiple of 4, another dimension, a zero norm) are skipped. An edge
// closed meanwhile by someone else is left as it is. Returns how many edges
// it closed; the live graph is not touched.
std::uint64_t retire_contradicted_edges(const store::CausalStore& store, std::string_view decision,
                                        std::string_view polarity, std::span<const float> vector);

}  // namespace quorvane::memory
