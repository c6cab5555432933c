// The polarity of an outcome, and the rule-based judge of it that readers
// fall back to when an edge has none stored. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace quorvane::store {

// Stored in causal_edges.outcome_polarity as "positive", "negative",
// "mixed" or "neutral".
enum class Polarity { kPositive, kNegative, kMixed, kNeutral };

std::string_view polarity_name(Polarity p);

// The polarity a stored or given text names, compared exactly (lower case);
// nullopt for any other text.
std::optional<Polarity> parse_polarity(std::string_view text);

// Positive, negative or neutral by signal words in the lower-cased text:
// failure markers ("fail", "error", "timeout", "失败", ...) anywhere read
// negative, but success markers win: "成功", "通过", "修复" anywhere, or a
// whole word "ok", "pass", "passed", "fixed", "resolved", "succeed",
// "succeeds", "succeeded" or one that begins with "success". Words are
// maximal runs of Unicode letters and digits.
Polarity signal_word_polarity(std::string_view text);

}  // namespace quorvane::store
