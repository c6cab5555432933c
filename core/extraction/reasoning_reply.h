// Reading the reasoning extractor's model reply: a JSON array of
// {"decision", "reasoning"} objects, possibly inside a code fence. The reply
// is outside input: anything that is not exactly such an array reads as no
// items, whatever its size or nesting. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::extraction {

// One decision the model found in an assistant text.
struct ExtractedDecision {
  std::string decision;   // what was decided
  std::string reasoning;  // why it matters

  friend bool operator==(const ExtractedDecision&, const ExtractedDecision&) = default;
};

// The reply without its code fences: leading "```json" repeats, then leading
// "```" repeats are removed, then strip_code_fences applies, then trailing
// "```" repeats go, then surrounding white space. Returns a view into `reply`.
std::string_view clean_reasoning_reply(std::string_view reply);

// The items of a cleaned reply, in reply order. The reply must be one JSON
// array (JSON white space around it) of objects, each with the string members
// "decision" and "reasoning" exactly once; other members, of any value, are
// ignored. Anything else (a lone object, text around the array, an item
// that lacks a member or has one of the wrong type or twice, nesting deeper
// than 128 levels) gives an empty list.
std::vector<ExtractedDecision> read_extracted_decisions(std::string_view reply);

}  // namespace quorvane::extraction
