/*
 * Builds a ParsedQuery by copying the query and running both tokenizers once.
 */
#include "core/text/parsed_query.h"

#include "core/text/tokenizer.h"

namespace quorvane {

ParsedQuery::ParsedQuery(std::string_view query)
    : text(query), tokens(tokenize(query, /*split_camel_case=*/true)), entity_terms(tokenize_query_terms(query)) {}

}  // namespace quorvane
