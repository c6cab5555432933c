// Candidate causal edges for a free-text query without the activation graph:
// a semantic search over the stored edge vectors, raised for edges that name
// the query's entities, and the store's BM25 search over the edge texts.
//
// Both searches count as an access of every edge they return: the ids go into
// the store's access-bump set and are written at its next connection checkout.
// Safe to call from any thread; neither touches the activation graph.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/records.h"
#include "core/text/parsed_query.h"
#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::retrieval {

inline constexpr double kDefaultEntityBoost = 0.5;

// The entity boost factor: QUORVANE_ENTITY_BOOST from the process
// environment (never the configuration file), read at every call. A value
// that is not a decimal floating-point number as a whole ("", " 1", "abc")
// gives 0.5; a parsed value is used as it is, zero, negative, infinite or
// NaN included.
double entity_boost_factor();

// `text` read as a whole decimal floating-point number (optional sign,
// digits with an optional fraction, optional exponent; or inf, infinity,
// nan in any case); nothing otherwise. No blanks are skipped.
std::optional<double> parse_boost_factor(std::string_view text);

// How many of `query_terms` (repeats counted) equal one of `edge_terms`.
std::uint64_t entity_matches(std::span<const std::string> query_terms, std::span<const std::string> edge_terms);

// The live edges (of `task_tag`, when given) that have a stored vector,
// scored by (n x factor + 1) x cosine(query vector, edge vector), where n is
// the number of the query's entity terms (tokenize_query_terms) found among
// those of the edge's decision and outcome texts. Returns at most `k`
// (edge, score) pairs, highest score first; equal scores keep edge id
// order, and NaN scores come last. An edge
// whose vector has another dimension scores 0; one whose stored vector is
// not a whole number of floats is left out. Errors: the store's error for
// checkout, prepare or bind; "Query failed: {}" for a row that cannot be
// stepped or read (nothing is returned then, nothing queued).
Result<std::vector<std::pair<store::CausalEdge, double>>> search_edges_semantic(
    const store::CausalStore& store, std::span<const float> query_vector, std::string_view query_text,
    const std::optional<std::string>& task_tag, std::uint64_t k);
// The same with the query parsed already (its entity terms).
Result<std::vector<std::pair<store::CausalEdge, double>>> search_edges_semantic(
    const store::CausalStore& store, std::span<const float> query_vector, const ParsedQuery& query,
    const std::optional<std::string>& task_tag, std::uint64_t k);

// The store's BM25 search over live edges (of `task_tag`), at most `k`, in
// the store's order, scores dropped. Errors are the store's, unchanged.
Result<std::vector<store::CausalEdge>> search_edges_bm25(const store::CausalStore& store,
                                                         const std::optional<std::string>& task_tag,
                                                         std::string_view query_text, std::uint64_t k);
// The same with the query parsed already (its tokens).
Result<std::vector<store::CausalEdge>> search_edges_bm25(const store::CausalStore& store,
                                                         const std::optional<std::string>& task_tag,
                                                         const ParsedQuery& query, std::uint64_t k);

}  // namespace quorvane::retrieval
