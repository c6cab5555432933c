// What a free-text memory query most likely asks for, judged from its wording
// (English and Chinese keywords). search_memory uses it to decide which layer
// of the memory (facts or causal lessons) answers. Pure; safe from any thread.
#pragma once

#include <string_view>

namespace quorvane::memory {

enum class QueryIntent {
  kCausal,     // why something happened: causal lessons first
  kFactual,    // what something is, or when: facts first
  kChain,      // how a chain of effects ran: causal lessons first
  kDirectory,  // a listing of recent decisions: both layers
  kGeneral,    // none of the above: both layers
};

// Lower-cases the query (full Unicode mapping) and tests keyword groups by
// substring, in order: causal, factual, directory, chain, then temporal cues
// (which count as factual; so does a query holding an ASCII digit together
// with "-", "/" or "年"). The first group with a match decides; general
// when none matches.
QueryIntent classify_query_intent(std::string_view query);

}  // namespace quorvane::memory
